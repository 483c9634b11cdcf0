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
jobs=${FLOWLENS_JOBS:-$(nproc 2>/dev/null || echo 2)}
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Read by a ThreadSanitizer build only (FLOWLENS_SANITIZE_THREADS): the libraries not built with
# it, whose internals it cannot follow.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export FLOWLENS_GLTF_VALIDATOR="$root/.tools/node_modules/gltf-validator"
export FLOWLENS_GLTFPACK="$root/.tools/node_modules/gltfpack"
runner=()
# Without a display the window tests would skip; a virtual one lets them run.
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null 2>&1; then
  runner=(xvfb-run -a)
fi
"${runner[@]}" ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
