#!/usr/bin/env bash
# The web build's benchmarks, against native baselines measured in the same run:
#   - frame time of "Simulations" with a dataset of 100,000 points a time step shown (the
#     engine's frame: hooks, deferred work, anchors; frames run back to back), browser / native,
#     target at most 3;
#   - loading the sample "lid_driven_cavity" (13 MB of points, 0.75 MB as packed) from the store
#     (open and build its templates), browser / native, target at most 2;
#   - the longest frame while a 16 MB bundle loads from the store as the app loads it (the
#     browser loads it on the page's one thread, in slices), target at most 50 ms;
#   - first frame after the page starts loading on 127.0.0.1 (median of 3 fresh loads), target
#     at most 1.5 s;
#   - the browser's first frames from the navigation (scripts/web/first-frames.mjs): the menu
#     drawn, and "points_100k" viewed once and drawn, against a plain WebGL 2 page that fetches
#     the same bundle, decodes it with meshoptimizer's own decoder and draws its first step
#     (bench/web/plain-points.html), target at most 1.5 x;
#   - flowlens.wasm + flowlens.js, raw (target at most 6 MB) and gzip -9 (at most 2 MB);
#   - the start on a slow phone, served by `flowlens demo --web` and by nginx with the guide's
#     block (scripts/bench-web-start.sh): first frame cold <= 5 s, warm <= 1 s, offline with no
#     answer from the network, the sample dataset shown cold <= 8 s;
#   - the marker tracker in its worker against native on the same pictures (the fake camera's
#     video of the marker, scripts/web/make-camera-video.mjs): a picture with a full detection,
#     browser / native, target at most 2.5; a picture only followed, at most 2; the worker's
#     module, gzip -9, at most 1.5 MB.
#   scripts/bench-web.sh [native flowlens] [native demo output]
# FLOWLENS_WEB_CPU_PROFILE=1 records the browser's run with Chromium's profiler
# (build-web/bench-output/web/1/page.cpuprofile) and sums up where the timed frames' time goes;
# a build linked with --profiling-funcs names the WebAssembly functions (docs/web.md).
# Builds the web build (scripts/build-web.sh) with the browser bench's program and page
# (flowlens-bench.js, bench.html: bench/web), and the native baseline into build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flowlens=${1:-"$root/build/cli/flowlens"}
native=${2:-"$root/build/demo-output"}
build=${FLOWLENS_WEB_BUILD:-"$root/build-web"}
bench_build="$root/build-bench"

"$root/scripts/build-web.sh" "$build" >/dev/null
(export NODE_PATH=/usr/share/nodejs PATH="/usr/bin:$PATH" &&
  cmake --build "$build" -j"${FLOWLENS_JOBS:-6}" --target flowlens_web_bench >/dev/null)
cmake -S "$root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLOWLENS_BUILD_BENCH=ON -DFLOWLENS_BUILD_TESTS=OFF >/dev/null
cmake --build "$bench_build" -j"${FLOWLENS_JOBS:-6}" --target flowlens_web_baseline_bench \
  flowlens_tracker_baseline_bench >/dev/null
if [[ ! -d "$native/datasets/3d-tests" ]]; then
  "$flowlens" demo --output "$native" >/dev/null
fi
out="$build/bench-output"
rm -rf "$out"
mkdir -p "$out" "$build/tests"
cp "$root/scripts/web/bench.txt" "$build/tests/"
# The large bundle: 10 time steps of 270000 scattered points, packed (meshopt) to about 16 MB;
# served beside the page (bench-data/), stored and loaded by both sides.
large="$build/bench-data/bench_large"
if [[ ! -f "$large" ]]; then
  node "$root/scripts/web/make-bench-ply.mjs" "$out/ply" 10 270000
  "$flowlens" pack --name bench_large --out "$build/bench-data" "$out"/ply/*.ply >/dev/null
  rm -rf "$out/ply"
fi

# The bench's dataset directory: the sample "lid_driven_cavity" (loaded from the store) and
# "points_100k", 10 time steps of 100000 scattered points (shown while the frames are timed).
# Served by the demo's server beside the page, and read by the native baseline too.
bench_demo="$build/bench-data/demo"
bench_datasets="$bench_demo/datasets/3d-tests"
if [[ ! -f "$bench_datasets/points_100k.json" ]]; then
  rm -rf "$bench_demo"
  mkdir -p "$bench_datasets"
  cp "$native/datasets/3d-tests/lid_driven_cavity" "$native/datasets/3d-tests/lid_driven_cavity.json" \
    "$bench_datasets/"
  node "$root/scripts/web/make-bench-ply.mjs" "$out/ply100k" 10 100000
  "$flowlens" pack --name points_100k --out "$bench_datasets" "$out"/ply100k/*.ply >/dev/null
  rm -rf "$out/ply100k"
fi

# The native baseline runs before and after the browser, and its frame and load figures are the
# mean of the two runs' medians: load on the machine that comes or goes while the browser runs
# weighs on both sides alike.
native_run() {
  "$bench_build/bench/web/flowlens_web_baseline_bench" "$bench_datasets" \
    "$root/scripts/web/bench.txt" "$out/native-store" "$large" | tee "$1"
}
echo "== native, before the browser"
native_run "$out/native.json"

exec {hold}> >(exec "$flowlens" demo --output "$bench_demo" --web "$build" >"$out/server.log" 2>&1)
server_pid=$!
trap 'exec {hold}>&- 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  grep -q "the web build at" "$out/server.log" 2>/dev/null && break
  sleep 0.1
done
page=$(sed -n 's/^demo: the web build at \(.*\)$/\1/p' "$out/server.log")
base=${page%%\?*}
datasets=${page#*datasets=}

echo "== browser"
profile=()
[[ -n "${FLOWLENS_WEB_CPU_PROFILE:-}" ]] && profile=(--cpu-profile)
(cd "$root/scripts/web" && node run-page.mjs --out "$out/web" "${profile[@]}" \
  "${base%/*}/bench.html?script=tests/bench.txt&datasets=$datasets" >/dev/null)
if [[ -n "${FLOWLENS_WEB_CPU_PROFILE:-}" ]]; then
  node "$root/scripts/web/profile-summary.mjs" "$out/web/1/page.cpuprofile" --within timeFrames \
    --top 25
fi
echo "== native, after the browser"
native_run "$out/native-after.json"
echo "== first frame, three fresh loads"
for i in 1 2 3; do
  (cd "$root/scripts/web" && node run-page.mjs --out "$out/first-$i" --timeout 20 \
    "$base?datasets=$datasets" >/dev/null 2>&1) || true
done

# The first frames against the plain page, on the bench's own list ("Select dataset",
# "lid driven cavity", "points 100k").
echo "== first frames against a plain WebGL 2 page"
(cd "$root/scripts/web" && node first-frames.mjs --app "$base" --datasets "$datasets" \
  --dataset 2 --plain "${base%/*}/plain-points.html?bundle=${datasets%/}/points_100k" \
  --runs "${FLOWLENS_FIRST_FRAME_RUNS:-5}" --out "$out/first-frames.json")

node - "$out" "$build" <<'JS'
const fs = require('fs');
const zlib = require('zlib');
const [out, build] = process.argv.slice(2);
const native = JSON.parse(fs.readFileSync(`${out}/native.json`, 'utf8'));
const after = JSON.parse(fs.readFileSync(`${out}/native-after.json`, 'utf8'));
const nativeRuns = { frames: [native.frames.median, after.frames.median],
                     load: [native.load.median, after.load.median] };
native.frames.median = (native.frames.median + after.frames.median) / 2;
native.load.median = (native.load.median + after.load.median) / 2;
const web = JSON.parse(fs.readFileSync(`${out}/web/1/page.json`, 'utf8'));
const t = web.timings;
const firsts = [1, 2, 3].map((i) => {
  try { return JSON.parse(fs.readFileSync(`${out}/first-${i}/1/page.json`, 'utf8')).firstMenuFrameMs; }
  catch (e) { return null; }
}).filter((v) => v !== null).sort((a, b) => a - b);
const size = (names) => names.reduce((n, f) => n + fs.statSync(`${build}/${f}`).size, 0);
const gz = (names) => names.reduce(
  (n, f) => n + zlib.gzipSync(fs.readFileSync(`${build}/${f}`), { level: 9 }).length, 0);
const code = ['flowlens.wasm', 'flowlens.js'];
const mb = (b) => (b / 1048576).toFixed(2) + ' MB';
const line = (what, value, target, ok) =>
  console.log(`${what}: ${value} (target ${target}) ${ok ? 'ok' : 'MISSED'}`);
const frameRatio = t.frames.median / native.frames.median;
const loadRatio = t.load.median / native.load.median;
const runs = (v) => v.map((x) => x.toFixed(4)).join(' and ');
console.log(`frame time, median of ${t.frames.count} rounds of ${web.timings.framesPerRound} ` +
            `frames: browser ${t.frames.median.toFixed(4)} ms, native ` +
            `${native.frames.median.toFixed(4)} ms (${runs(nativeRuns.frames)}, before and after); ` +
            `the browser's drawing of a shown frame ${t.render.median.toFixed(1)} ms besides ` +
            `(median, CPU side)`);
line('  frame time, browser / native', frameRatio.toFixed(2), '<= 3', frameRatio <= 3);
console.log(`bundle load from the store, median of ${t.load.count}: browser ` +
            `${t.load.median.toFixed(2)} ms, native ${native.load.median.toFixed(2)} ms ` +
            `(${runs(nativeRuns.load)}); the page's ` +
            `store restore ${(web.storeRestoreMs || 0).toFixed(0)} ms`);
const phase = (p) => `read ${p.read.toFixed(2)}, checks ${p.checks.toFixed(2)}, ` +
                     `meshopt ${p.meshopt.toFixed(2)}, rest ${p.rest.toFixed(2)}, ` +
                     `templates ${p.templates.toFixed(2)} ms`;
console.log(`  its phases, medians one by one: browser ${phase(t.phases)}; native ${phase(native.phases)}`);
line('  bundle load, browser / native', loadRatio.toFixed(2), '<= 2', loadRatio <= 2);
// The frame thread's share of it in the browser (the read from OPFS runs in the browser's own
// process while the frames go on), against the whole native load.
const work = (p) => p.checks + p.meshopt + p.rest + p.templates;
console.log(`  the browser's decoding alone (its phases but the read), against the whole native load: ` +
            `${work(t.phases).toFixed(2)} ms, ${(work(t.phases) / native.load.median).toFixed(2)} x`);
const big = (l) => `${l.longest.toFixed(1)} ms (${l.frames} frames, ${l.total.toFixed(0)} ms in all` +
                   `${l.ok ? '' : ', NOT LOADED'}; without a load ${l.without.toFixed(1)} ms)`;
console.log(`${mb(fs.statSync(`${build}/bench-data/bench_large`).size)} bundle loaded from the store ` +
            `while frames run, the longest frame: browser, frames not drawn ${big(t.large)}; ` +
            `browser, frames drawn ${big(t.largeDrawn)}; native (a worker thread, not drawn) ` +
            `${big(native.large)}`);
line('  the longest frame while it loads, browser, not drawn', `${t.large.longest.toFixed(1)} ms`,
     '<= 50 ms', t.large.ok && t.large.longest <= 50);
const first = firsts.length ? firsts[Math.floor(firsts.length / 2)] : NaN;
line(`first frame, median of ${firsts.length} loads (${firsts.map((v) => v.toFixed(0)).join(', ')} ms)`,
     `${(first / 1000).toFixed(2)} s`, '<= 1.5 s', first <= 1500);
line('flowlens.wasm + flowlens.js', mb(size(code)), '<= 6 MB', size(code) <= 6 * 1048576);
line('  gzip -9', mb(gz(code)), '<= 2 MB', gz(code) <= 2 * 1048576);
console.log(`flowlens.data (the UI font): ${mb(size(['flowlens.data']))}, gzip -9 ` +
            `${mb(gz(['flowlens.data']))}`);
JS

echo "== the marker tracker: its worker in the browser against native, on the same pictures"
tracker_data="$build/bench-data"
"$flowlens" marker --out "$tracker_data/tracker-marker.png" --dpi 30 >/dev/null
if [[ ! -f "$tracker_data/tracker.y4m" ]]; then
  node "$root/scripts/web/make-camera-video.mjs" "$tracker_data/tracker-marker.png" 0.2 \
    "$tracker_data/tracker.y4m" "$out/tracker-poses.json" >/dev/null
fi
# The default camera of the video (make-camera-video.mjs): 45 degrees down 640 x 480.
k=$(node -e 'const f = 240 / Math.tan(22.5 * Math.PI / 180); console.log([f, f, 319.5, 239.5].join(" "))')
rounds=${FLOWLENS_TRACKER_ROUNDS:-3}
tracker_native() {
  # shellcheck disable=SC2086
  "$bench_build/bench/web/flowlens_tracker_baseline_bench" "$tracker_data/tracker-marker.png" 0.2 \
    "$tracker_data/tracker.y4m" $k "$rounds" >"$1"
}
tracker_native "$out/tracker-native.json"
(cd "$root/scripts/web" && node tracker-bench.mjs \
  "${base%/*}/tracker-bench.html?video=bench-data/tracker.y4m&marker=bench-data/tracker-marker.png&width=0.2&k=${k// /,}&rounds=$rounds") \
  >"$out/tracker-web.json"
tracker_native "$out/tracker-native-after.json"
node - "$out" "$build" <<'JS'
const fs = require('fs');
const zlib = require('zlib');
const [out, build] = process.argv.slice(2);
const read = (f) => JSON.parse(fs.readFileSync(`${out}/${f}`, 'utf8'));
const [before, web, after] = ['tracker-native.json', 'tracker-web.json', 'tracker-native-after.json'].map(read);
const line = (what, value, target, ok) =>
  console.log(`${what}: ${value} (target ${target}) ${ok ? 'ok' : 'MISSED'}`);
for (const kind of ['detection', 'following']) {
  const native = (before[kind].median + after[kind].median) / 2;
  const ratio = web[kind].median / native;
  console.log(`tracker, a picture with ${kind === 'detection' ? 'a full detection' : 'the marker followed'}: ` +
              `browser ${web[kind].median.toFixed(2)} ms (${web[kind].count} pictures), native ` +
              `${native.toFixed(2)} ms (${before[kind].median.toFixed(2)} and ${after[kind].median.toFixed(2)}, ` +
              `before and after; ${before[kind].count} pictures)`);
  const target = kind === 'detection' ? 2.5 : 2;
  line(`  ${kind}, browser / native`, ratio.toFixed(2), `<= ${target}`, ratio <= target);
}
const names = ['flowlens-tracker.wasm', 'flowlens-tracker.js'];
const raw = names.reduce((n, f) => n + fs.statSync(`${build}/${f}`).size, 0);
const gz = names.reduce((n, f) => n + zlib.gzipSync(fs.readFileSync(`${build}/${f}`), { level: 9 }).length, 0);
line(`the tracker's worker module, flowlens-tracker.wasm + .js ${(raw / 1048576).toFixed(2)} MB, gzip -9`,
     `${(gz / 1048576).toFixed(2)} MB`, '<= 1.5 MB', gz <= 1.5 * 1048576);
JS

"$root/scripts/bench-web-start.sh" "$flowlens" "$native"
