#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy on the project's sources (not the tests,
# benchmarks, fuzz targets or examples), in parallel, from a build folder's compile database.
# Fails when clang-tidy reports any warning or error.
#   scripts/tidy.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?"usage: scripts/tidy.sh BUILD_DIR (a configured build with compile_commands.json)"}
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "tidy: $build/compile_commands.json is missing; configure the build first" >&2
  exit 2
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -z "$tidy" ]]; then
  echo "tidy: run-clang-tidy is missing (Debian package clang-tidy)" >&2
  exit 2
fi
jobs=${FLOWLENS_TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}
modules='platform|render|description|animation|catalogue|marker|overlap|controls|app|cli'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Without colours, so that the diagnostics can be read back.
"$tidy" -quiet -j "$jobs" -p "$build" "^$root/($modules)/.*\.cpp$" 2>&1 |
  sed 's/\x1b\[[0-9;]*m//g' >"$log" || true
# Diagnostics of the project's own files; the summary lines of clang-tidy are not findings.
findings=$(grep -E "^$root/[^ ]+:[0-9]+:[0-9]+: (warning|error):" "$log" | sort -u || true)
if [[ -n "$findings" ]]; then
  grep -E -A3 "^$root/[^ ]+:[0-9]+:[0-9]+: (warning|error):" "$log" | head -n 200
  echo "tidy: $(echo "$findings" | wc -l) finding(s)"
  exit 1
fi
echo "tidy: no findings"
