#!/usr/bin/env bash
# Installs what the tests need, builds flowlens and runs its tests.
#   scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
shift || true
"$root/scripts/install-deps.sh"
"$root/scripts/install-test-tools.sh"
"$root/scripts/build.sh" "$build" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export FLOWLENS_GLTF_VALIDATOR="$root/.tools/node_modules/gltf-validator"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
