#!/usr/bin/env bash
# Builds the web version of flowlens with Debian's emscripten into a build folder (default
# build-web/): flowlens.js, flowlens.wasm, flowlens.data (the UI font), index.html,
# flowlens-page.js and the marker tracker's worker (flowlens-tracker.js and .wasm), ready to be
# copied next to the datasets (README, "Hosting flowlens on your dataset server"). Installs what it needs first (scripts/install-web-deps.sh).
#   scripts/build-web.sh [build folder] [extra CMake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-web"}
[[ $# -gt 0 ]] && shift
mkdir -p "$build"
build=$(cd "$build" && pwd)

"$root/scripts/install-web-deps.sh" "$build/third_party"

# Debian's emscripten needs Debian's own Node modules (its optimizer uses acorn from there) and
# Debian's own python3 first on PATH (another Python breaks its tools). Its prebuilt system
# libraries are read from /usr/share/emscripten/cache and never rebuilt (FROZEN_CACHE).
export NODE_PATH=/usr/share/nodejs
export PATH="/usr/bin:$PATH"

jobs=${FLOWLENS_JOBS:-6}
# OpenCV for the tracker's worker, built once and kept in the build folder.
FLOWLENS_JOBS=$jobs "$root/scripts/build-web-opencv.sh" "$build/third_party" "$build/opencv-wasm"
emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFLOWLENS_BUILD_TESTS=OFF \
  -DFLOWLENS_WEB_THIRD_PARTY="$build/third_party" "$@" >/dev/null
cmake --build "$build" -j"$jobs"
echo "build-web: $(cd "$build" && ls -1 flowlens.js flowlens.wasm flowlens.data index.html flowlens-tracker.js flowlens-tracker.wasm | tr '\n' ' ')in $build"
