#!/usr/bin/env bash
# Installs what flowlens needs, builds it and runs the demo headless.
#   scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"
if [[ -x "$build/cli/flowlens" ]]; then
  exec "$build/cli/flowlens" demo --output "$root/demo-output"
fi
exec "$build/examples/flowlens_frame_loop_tour"
