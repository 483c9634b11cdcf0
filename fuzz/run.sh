#!/usr/bin/env bash
# Runs every libFuzzer target for a share of the given seconds, each from its seed corpus:
#   fuzz/run.sh BUILD_FUZZ_DIR [SECONDS]      (default 90 in all: a minute for the input readers,
#                                              half a minute for the server's request reader)
# The corpora go to BUILD_FUZZ_DIR/corpus/<target>/ (made afresh): the bundles of fuzz_glb_seeds,
# the seeds of fuzz_input_seeds, the repository's index pages and scripts, a request. A crash
# stops the run with the target's report and a non-zero exit; each target's totals are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz/run.sh BUILD_FUZZ_DIR [SECONDS]}
seconds=${2:-90}
bin="$build/fuzz"
corpus="$build/corpus"
rm -rf "$corpus" && mkdir -p "$corpus"
"$bin/fuzz_glb_seeds" "$corpus/glb_reader" >/dev/null
"$bin/fuzz_input_seeds" "$corpus" >/dev/null
cp "$root"/tests/fixtures/index_pages/*.html "$corpus/listing/"
cp "$root"/e2e/scripts/*.flowlens "$corpus/script/"
mkdir -p "$corpus/http_head"
printf 'GET /3d-tests/a.glb HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n\r\n' \
  >"$corpus/http_head/get"

# Shares of the time: the bundle targets' inputs reach the most code; the request reader has
# half as much as all the input readers together.
targets=(glb_reader:3 bundle_assets:3 ply_reader:1 vtk_checks:2 description:1 listing:1 script:1
  http_head:6)
weights=0
for entry in "${targets[@]}"; do
  weights=$((weights + ${entry#*:}))
done
for entry in "${targets[@]}"; do
  name=${entry%%:*}
  share=$((seconds * ${entry#*:} / weights))
  ((share >= 1)) || share=1
  echo "== fuzz_$name for $share s"
  options=()
  if [[ $name == http_head ]]; then
    options=(-dict="$root/fuzz/http.dict")
  else
    # The larger seeds (bundles of thousands of points) are fuzzed whole.
    options=(-max_len=262144)
  fi
  "$bin/fuzz_$name" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 "${options[@]}" \
    -print_final_stats=1 "$corpus/$name" >"$build/fuzz_$name.log" 2>&1 || {
    echo "fuzz_$name failed:" >&2
    tail -n 60 "$build/fuzz_$name.log" >&2
    exit 1
  }
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$build/fuzz_$name.log" || true
done
