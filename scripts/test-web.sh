#!/usr/bin/env bash
# The web build's tests: builds it (scripts/build-web.sh), serves it beside the demo's datasets
# on 127.0.0.1 (`flowlens demo --web`), and runs in headless Chromium (Debian's, driven by
# puppeteer-core; scripts/web/run-page.mjs):
#   - the demo tour, which must pass with the same expect lines as the native run, and whose
#     screenshots must match the native demo's within a mean absolute difference per channel of
#     FLOWLENS_WEB_TOLERANCE (default 1 of 255), FLOWLENS_WEB_TOLERANCE_PLAYING (default 4) for
#     the frames with the dataset's animation playing (docs/web.md says why);
#   - the store across a reload and a download cut off midway (scripts/web/store-*.txt), and
#     a stored bundle loaded by a page without workers (the page reads the store itself);
#   - touches on the plain page: a pinch and a tap through the browser's touch input
#     (touch-pinch.txt);
#   - the page turned from portrait to landscape mid-run (resize.txt), and the device inside the
#     AR session (xr-turn.txt);
#   - the browser's back as the app's back key, a quick Escape, and back from the menu leaving
#     the page (back.txt, back.json);
#   - every page's layout on ten phone and tablet screens, upright and turned, with notches
#     (layout.txt: expect-layout);
#   - the WebXR backend against a scripted device injected into the page (xr-*.txt), with
#     touches inside the session, and a second session that starts without tracking;
#   - marker mode on a fake camera (a video of the marker at known poses,
#     make-camera-video.mjs): the tracker's worker, its poses and states (camera-check.mjs);
#   - a phone's paths from the page opened plainly, by touch: with AR and camera access through
#     "Start AR", without WebXR on the camera, and without a camera (phone-*.json, phone-*.js).
#   scripts/test-web.sh [native flowlens] [native demo output]
# The native demo output (frames/ and datasets/) is made when it is not there yet. Everything
# it writes stays in the build folder (FLOWLENS_WEB_BUILD, default build-web/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flowlens=${1:-"$root/build/cli/flowlens"}
native=${2:-"$root/build/demo-output"}
build=${FLOWLENS_WEB_BUILD:-"$root/build-web"}
tolerance=${FLOWLENS_WEB_TOLERANCE:-1}
playing=${FLOWLENS_WEB_TOLERANCE_PLAYING:-4}
timeout_seconds=${FLOWLENS_WEB_TIMEOUT:-600}

if [[ ! -x "$flowlens" ]]; then
  echo "test-web: $flowlens is missing: build the native program first (scripts/build.sh)" >&2
  exit 2
fi
started=$(date +%s)
"$root/scripts/build-web.sh" "$build"
echo "test-web: built in $(( $(date +%s) - started )) s"

if [[ ! -d "$native/frames" ]] || ! compgen -G "$native/frames/*.png" >/dev/null; then
  echo "test-web: the native demo, for its screenshots"
  "$flowlens" demo --output "$native" >/dev/null
fi

out="$build/test-output"
rm -rf "$out" "$build/tests"
mkdir -p "$out" "$build/tests"
"$flowlens" demo --print-script >"$build/tests/tour.txt"
cp "$root"/scripts/web/store-*.txt "$root"/scripts/web/xr-*.txt "$root"/scripts/web/touch-*.txt \
  "$root"/scripts/web/camera-*.txt \
  "$root"/scripts/web/resize.txt "$root"/scripts/web/layout.txt "$root"/scripts/web/back.txt \
  "$root"/scripts/web/config.txt "$root"/scripts/web/offline-save.txt "$build/tests/"

# The server runs until its standard input closes: the descriptor `hold` is that input.
server_log="$out/server.log"
exec {hold}> >(exec "$flowlens" demo --output "$native" --web "$build" >"$server_log" 2>&1)
server_pid=$!
stop_server() {
  exec {hold}>&- 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
for _ in $(seq 1 600); do
  grep -q "the web build at" "$server_log" 2>/dev/null && break
  sleep 0.1
done
page=$(sed -n 's/^demo: the web build at \(.*\)$/\1/p' "$server_log")
if [[ -z "$page" ]]; then
  echo "test-web: the demo's server did not start:" >&2
  cat "$server_log" >&2
  exit 1
fi
base=${page%%\?*}
datasets=${page#*datasets=}
echo "test-web: serving $base"

run_page() { # output folder, pages...
  local folder=$1
  shift
  (cd "$root/scripts/web" && node run-page.mjs --timeout "$timeout_seconds" --out "$folder" "$@")
}

echo "== the demo tour in the browser"
run_page "$out/tour" "$base?script=tests/tour.txt&datasets=$datasets" | tee "$out/tour.txt"
# The page showed the program's bytes as they came (its loading progress), all of them.
node -e '
  const fs = require("fs");
  const page = JSON.parse(fs.readFileSync(process.argv[1]));
  const wasm = JSON.parse(fs.readFileSync(process.argv[2], "utf8")
    .match(/window\.flowlensFiles = (\{[^<]*\});/)[1])["flowlens.wasm"].size;
  if (!(page.loadedBytes >= wasm)) {
    console.error("test-web: the page counted " + page.loadedBytes + " bytes of the program, not " + wasm);
    process.exit(1);
  }
  console.log("test-web: the loading progress counted " + page.loadedBytes + " bytes");
' "$out/tour/1/page.json" "$build/index.html"
echo "== its screenshots against the native ones"
node "$root/scripts/web/compare-png.mjs" "$native/frames" "$out/tour/1" "$tolerance" \
  05-dataset-on-the-marker.png="$playing" 06-faster.png="$playing" \
  07-cutting-plane.png="$playing" 08-pinch-zoom.png="$playing" 10-placed.png="$playing"

echo "== the store: a download cut off midway, a reload, a complete download, a reload"
# The last page has no workers (so no store reader): the page reads the stored bundle itself.
run_page "$out/store" --throttle 1:1000 --no-workers 4 \
  "$base?script=tests/store-cut.txt&datasets=$datasets" \
  "$base?script=tests/store-after-cut.txt&datasets=$datasets" \
  "$base?script=tests/store-after-reload.txt&datasets=$datasets" \
  "$base?script=tests/store-after-reload.txt&datasets=$datasets"
# The browser's store itself: nothing of the cut download (no partial file anywhere, nothing
# left under ".incoming"), the complete one in place.
node -e '
  const fs = require("fs");
  const store = (n) => JSON.parse(fs.readFileSync(process.argv[1] + "/" + n + "/page.json")).store;
  const [cut, after] = [store(1), store(3)];
  const bad = cut.filter((f) => !f.endsWith(".json") || f.startsWith(".incoming/"));
  if (bad.length) { console.error("test-web: the cut download left " + bad.join(", ")); process.exit(1); }
  if (!after.includes("flowlens/assetbundles/flow_past_cylinder.glb")) {
    console.error("test-web: the stored dataset is not in the browser store: " + after.join(", "));
    process.exit(1);
  }
  console.log("test-web: browser store after the cut: " + (cut.join(", ") || "(empty)"));
  console.log("test-web: browser store at the end: " + after.join(", "));
' "$out/store"

echo "== the WebXR backend against a scripted device (scripts/web/fake-webxr.js)"
compare="$root/scripts/web/compare-png.mjs"
run_page "$out/xr-marker" --fake-xr "$root/scripts/web/fake-webxr.js" --click "#start-ar" \
  "$base?script=tests/xr-marker.txt&xr=1&datasets=$datasets"
shots="$out/xr-marker/1"
# Paused and lost hide the dataset on the marker; found again shows it as before.
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-paused.png" --at-least 2
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-lost.png" --at-least 2
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-found-again.png" --at-most 1.5
grep -qE 'images[^[]*\[0\.2' "$shots/page.json" || {
  echo "test-web: the session was not asked to track the marker database's images" >&2
  exit 1
}
no_images="$out/fake-webxr-no-images.js"
{ echo "window.flowlensFakeXrNoImages = true;"; cat "$root/scripts/web/fake-webxr.js"; } >"$no_images"
run_page "$out/xr-overlap" --fake-xr "$no_images" --click "#start-ar" \
  "$base?script=tests/xr-overlap.txt&xr=1&datasets=$datasets"
grep -q "This browser offers no image tracking" "$out/xr-overlap/1/page.json" || {
  echo "test-web: the page does not say that the browser offers no image tracking" >&2
  exit 1
}
node "$compare" --pair "$out/xr-overlap/1/xr-point-markers.png" "$out/xr-overlap/1/xr-placed.png" \
  --at-least 2
# Image tracking that scores the marker's picture "untrackable": said in the log and the hint.
untrackable="$out/fake-webxr-untrackable.js"
{ echo "window.flowlensFakeXrUntrackable = true;"; cat "$root/scripts/web/fake-webxr.js"; } >"$untrackable"
run_page "$out/xr-untrackable" --fake-xr "$untrackable" --click "#start-ar" \
  "$base?script=tests/xr-untrackable.txt&xr=1&datasets=$datasets"
grep -q "This browser cannot track marker images" "$out/xr-untrackable/1/page.json" || {
  echo "test-web: the page's hint does not say that the marker cannot be tracked" >&2
  exit 1
}

web="$root/scripts/web"
echo "== an AR session with raw camera access: the app's tracker on the session's camera picture"
camera_xr="$out/fake-webxr-camera.js"
{ echo "window.flowlensFakeXrCamera = true;"; cat "$web/fake-webxr.js"; } >"$camera_xr"
run_page "$out/xr-camera" --fake-xr "$camera_xr" --click "#start-ar" \
  "$base?script=tests/xr-camera.txt&xr=1&datasets=$datasets" | tee "$out/xr-camera.txt"
grep -qF "in the AR session's camera picture (camera-access) with the app's own tracker." \
  "$out/xr-camera.txt" || {
  echo "test-web: the information page does not say how marker mode finds the marker" >&2
  exit 1
}
shots="$out/xr-camera/1"
# The dataset where the image tracking run showed it on the marker's true pose; covered and gone
# it is hidden, found again it is back.
node "$compare" --pair "$out/xr-marker/1/xr-tracked.png" "$shots/xr-tracked.png" --at-most 1.5
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-paused.png" --at-least 2
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-lost.png" --at-least 2
node "$compare" --pair "$shots/xr-tracked.png" "$shots/xr-found-again.png" --at-most 1.5
# The tracker's camera-relative poses against the device's truth (the picture's kind its tag).
node -e '
  const fs = require("fs");
  const page = JSON.parse(fs.readFileSync(process.argv[1] + "/page.json"));
  const t = page.fakeXrCameraTruth;
  fs.writeFileSync(process.argv[2], JSON.stringify({ frames: [
    { shown: true, covered: false, p: t.p, q: t.q }, { shown: true, covered: true, p: t.p, q: t.q },
    { shown: false } ] }));
' "$shots" "$out/xr-camera-truth.json"
node "$web/camera-check.mjs" "$shots/page.json" "$out/xr-camera-truth.json" 1 0.03
grep -q "in the AR session's camera picture (camera-access)" "$shots/log.txt" || {
  echo "test-web: the log does not say that marker mode tracks the session's camera picture" >&2
  exit 1
}

echo "== touches on the plain page: a pinch zooms as the script's own pinch does, a tap presses"
run_page "$out/touch-pinch" --touches "$web/touch-pinch.json" \
  "$base?script=tests/touch-pinch.txt&datasets=$datasets"
shots="$out/touch-pinch/1"
node "$compare" --pair "$shots/touch-pinched.png" "$shots/scripted-pinched.png" --at-most 0.5
node "$compare" --pair "$shots/touch-pinched.png" "$shots/scripted-unpinched.png" --at-least 2
# Marker mode keeps the phone's screen on.
grep -q '"screenAwake": true' "$shots/page.json" || {
  echo "test-web: the page did not keep the screen awake in marker mode" >&2
  exit 1
}

echo "== the page turned to landscape mid-run: the frame, the Screen and the UI follow"
run_page "$out/resize" --touches "$web/resize.json" "$base?script=tests/resize.txt&datasets=$datasets"
shots="$out/resize/1"
node "$web/screen-sizes.mjs" "$shots" "540x960 960x540" portrait-menu.png=540x960 \
  landscape-simulations.png=960x540
# The landscape main menu as a native run on a landscape screen draws it.
"$flowlens" run --headless --phone --size 960x540 --datasets "$datasets" \
  --script "$web/resize-native.txt" --frames "$out/resize-native" >"$out/resize-native.txt"
node "$compare" --pair "$out/resize-native/landscape-menu.png" "$shots/landscape-menu.png" \
  --at-most "$tolerance"

echo "== the browser's back is the app's back key; a quick Escape counts; from the menu it leaves"
run_page "$out/back" --touches "$web/back.json" --back-after 1 \
  "$base?script=tests/back.txt&datasets=$datasets"
node -e '
  const page = JSON.parse(require("fs").readFileSync(process.argv[1]));
  if (page.afterBack !== "about:blank") {
    console.error("test-web: back from the menu did not leave the page: " + page.afterBack);
    process.exit(1);
  }
  console.log("test-web: back from the menu left the page for " + page.afterBack);
' "$out/back/1/page.json"

echo "== the page's settings: a dataset directory relative to it, links from its config file"
# Relative to the page, given in the address; then relative to the config file beside the page,
# which also sets the explanation page's links.
run_page "$out/relative" "$base?script=tests/config.txt&datasets=../3d-tests/"
config="$build/flowlens-config.json"
trap 'rm -f "$config"; stop_server' EXIT
printf '{"datasets": "../3d-tests/", "researchGroup": "https://group.example/flow/",\n "institution": "https://www.example.edu/"}\n' >"$config"
run_page "$out/config" --inject "$web/record-opened.js" "$base?script=tests/config.txt"
rm -f "$config"
node -e '
  const page = JSON.parse(require("fs").readFileSync(process.argv[1]));
  const want = ["https://group.example/flow/", "https://www.example.edu/"];
  if (JSON.stringify(page.opened) !== JSON.stringify(want)) {
    console.error("test-web: the links opened " + JSON.stringify(page.opened) + ", not " +
                  JSON.stringify(want));
    process.exit(1);
  }
  console.log("test-web: the config file set the datasets and the links " + page.opened.join(", "));
' "$out/config/1/page.json"

echo "== starts offline: with no server at all, the service worker's build starts and the store shows"
# A server of its own, which the test stops: online, a visit saves a dataset (the browser is asked
# to keep the store) while the service worker keeps the build; then, with the server gone, a new
# visit in the same profile starts, shows the menu and loads the stored dataset, and nothing it
# asked for came from the network.
offline_log="$out/offline-server.log"
exec {offline_hold}> >(exec "$flowlens" demo --output "$native" --web "$build" >"$offline_log" 2>&1)
offline_pid=$!
for _ in $(seq 1 600); do
  grep -q "the web build at" "$offline_log" 2>/dev/null && break
  sleep 0.1
done
offline_page=$(sed -n 's/^demo: the web build at \(.*\)$/\1/p' "$offline_log")
offline_base=${offline_page%%\?*}
offline_datasets=${offline_page#*datasets=}
profile="$out/offline-profile"
rm -rf "$profile"
run_page "$out/offline-online" --profile "$profile" \
  --until "1:window.flowlens.serviceWorker === 'ready' && window.flowlens.storePersist !== undefined" \
  "$offline_base?script=tests/offline-save.txt&sw=1&datasets=$offline_datasets"
exec {offline_hold}>&-
wait "$offline_pid" 2>/dev/null || true
offline_script=$(node -e 'const fs = require("fs");
  process.stdout.write(encodeURIComponent("data:text/plain;base64," +
    fs.readFileSync(process.argv[1]).toString("base64")));' "$web/offline-start.txt")
run_page "$out/offline" --profile "$profile" \
  "$offline_base?script=$offline_script&sw=1&datasets=$offline_datasets"
node -e '
  const fs = require("fs");
  const online = JSON.parse(fs.readFileSync(process.argv[1] + "/offline-online/1/page.json"));
  const offline = JSON.parse(fs.readFileSync(process.argv[1] + "/offline/1/page.json"));
  if (offline.networkResponses !== 0) {
    console.error("test-web: offline, " + offline.networkResponses + " answers came from the network");
    process.exit(1);
  }
  console.log("test-web: offline start: menu and stored dataset, 0 answers from the network; the " +
              "store " + (online.storePersist ? "kept persistently" : "not granted persistence") +
              " after the first save");
' "$out"

echo "== every page's layout on phones and tablets, upright and turned, with notches"
# WxH in CSS pixels : device pixels per CSS pixel : the safe-area insets L,T,R,B (CSS pixels).
screens=(411x731:2.625 360x640:3 412x915:2.625:0,24,0,16 390x844:3:0,47,0,34 360x800:3:0,30,0,16
         768x1024:2 915x412:2.625:24,0,0,16 844x390:3:47,0,47,21 640x360:2 1024x768:2)
layout_args=()
for i in "${!screens[@]}"; do
  layout_args+=(--viewport "$((i + 1)):${screens[$i]}" "$base?script=tests/layout.txt&datasets=$datasets")
done
run_page "$out/layout" "${layout_args[@]}" >"$out/layout.txt" || {
  cat "$out/layout.txt" >&2
  exit 1
}
node -e '
  const fs = require("fs");
  const sizes = process.argv.slice(2).map((n) => {
    const page = JSON.parse(fs.readFileSync(process.argv[1] + "/" + n + "/page.json"));
    return page.screenSizes[page.screenSizes.length - 1];
  });
  console.log("test-web: the layout holds on " + sizes.join(", "));
' "$out/layout" $(seq 1 "${#screens[@]}")

echo "== the page opened as a phone opens it: the menu before a session, AR from its button"
# No script and no xr=1: the browser offers AR (the scripted device), so the page offers "Start
# AR" while the app runs on the page; a tap on "Marker mode" there enters marker mode before any
# session (the button's notice bar above the app moves the menu down: "Marker mode" is at 440 px),
# and the button then starts the session the app goes on in.
run_page "$out/xr-before" --fake-xr "$root/scripts/web/fake-webxr.js" \
  --touches "$web/xr-before-session.json" \
  --until "1:window.flowlens.xr === 'running' && window.flowlensFakeXr.log.some((l) => l.startsWith('session {'))" \
  "$base?datasets=$datasets"

echo "== touches in the AR session: a tap on a menu button; the session left and started again"
with_gestures() { # gestures file, output file
  cat "$1" "$web/fake-webxr.js" >"$2"
}
with_gestures "$web/xr-touch-gestures.js" "$out/fake-webxr-touch.js"
run_page "$out/xr-touch" --fake-xr "$out/fake-webxr-touch.js" --click "#start-ar" \
  "$base?script=tests/xr-touch.txt&xr=1&datasets=$datasets"
node -e '
  const log = JSON.parse(require("fs").readFileSync(process.argv[1])).fakeXr;
  const sessions = log.filter((l) => l.startsWith("session {")).length;
  if (sessions !== 2 || !log.includes("session ended")) {
    console.error("test-web: expected a session, its end and a second session: " + log.join("; "));
    process.exit(1);
  }
  if (!log.some((l) => l.startsWith("hit-test-transient generic-touchscreen"))) {
    console.error("test-web: no hit test source for touches was asked for");
    process.exit(1);
  }
' "$out/xr-touch/1/page.json"

echo "== a second session that starts without tracking, the marker moved meanwhile"
with_gestures "$web/xr-again-gestures.js" "$out/fake-webxr-again.js"
run_page "$out/xr-again" --fake-xr "$out/fake-webxr-again.js" --click "#start-ar" \
  "$base?script=tests/xr-again.txt&xr=1&datasets=$datasets"
# The dataset on the marker where the second session found it, not where the first one saw it.
node "$compare" --pair "$out/xr-again/1/xr-first-session.png" \
  "$out/xr-again/1/xr-second-session.png" --at-least 2

echo "== two fingers in the AR session: a pinch zooms as the script's own pinch does"
with_gestures "$web/xr-pinch-gestures.js" "$out/fake-webxr-pinch.js"
run_page "$out/xr-pinch" --fake-xr "$out/fake-webxr-pinch.js" --click "#start-ar" \
  "$base?script=tests/xr-pinch.txt&xr=1&datasets=$datasets"
shots="$out/xr-pinch/1"
node "$compare" --pair "$shots/xr-touch-pinched.png" "$shots/xr-scripted-pinched.png" --at-most 0.5
node "$compare" --pair "$shots/xr-touch-pinched.png" "$shots/xr-scripted-unpinched.png" \
  --at-least 2

echo "== the phone turned to landscape in the AR session: the frame, the Screen and the UI follow"
with_gestures "$web/xr-turn-gestures.js" "$out/fake-webxr-turn.js"
run_page "$out/xr-turn" --fake-xr "$out/fake-webxr-turn.js" --click "#start-ar" \
  "$base?script=tests/xr-turn.txt&xr=1&datasets=$datasets"
node "$web/screen-sizes.mjs" "$out/xr-turn/1" "540x960 960x540" xr-portrait.png=540x960 \
  xr-landscape.png=960x540
grep -q "turned to landscape" "$out/xr-turn/1/page.json" || {
  echo "test-web: the scripted device was not turned" >&2
  exit 1
}

echo "== overlap mode by touch: the dataset placed between two touched hits"
with_gestures "$web/xr-touch-overlap-gestures.js" "$out/fake-webxr-touch-overlap.js"
run_page "$out/xr-touch-overlap" --fake-xr "$out/fake-webxr-touch-overlap.js" --click "#start-ar" \
  "$base?script=tests/xr-touch-overlap.txt&xr=1&datasets=$datasets"
# Placed where the device's two hits placed it (its animation playing, on the session's clock).
node "$compare" --pair "$out/xr-overlap/1/xr-placed.png" \
  "$out/xr-touch-overlap/1/xr-touch-placed.png" --at-most "$playing"
node "$compare" --pair "$out/xr-touch-overlap/1/xr-touch-nothing.png" \
  "$out/xr-touch-overlap/1/xr-touch-placed.png" --at-least 2

echo "== marker mode on a fake camera: the tracker in its worker, the poses against the video's"
# The built-in room's marker 0 seen at known poses, played as the browser's camera.
"$flowlens" marker --out "$out/camera-marker.png" --dpi 40 >/dev/null
node "$web/make-camera-video.mjs" "$out/camera-marker.png" 0.2 "$out/camera.y4m" "$out/camera.json"
run_page "$out/camera" --camera "$out/camera.y4m" --inject "$web/camera-tag.js" \
  "$base?script=tests/camera-marker.txt&camera=1&datasets=$datasets" | tee "$out/camera.txt"
grep -qF "in the camera picture (getUserMedia) with the app's own tracker." "$out/camera.txt" || {
  echo "test-web: the information page does not say how marker mode finds the marker" >&2
  exit 1
}
node "$web/camera-check.mjs" "$out/camera/1/page.json" "$out/camera.json"
grep -q "Marker mode finds the marker in the camera picture" "$out/camera/1/log.txt" || {
  echo "test-web: the page does not say how marker mode tracks the marker" >&2
  exit 1
}

echo "== a phone's paths from the page opened plainly: to a dataset shown on the printed marker"
# No script and no parameter but the datasets: a person opening the page on a phone taps
# "Marker mode", and the dataset list, its entry "lid driven cavity" and "View once" once the
# marker is tracked; the page ends when the dataset's points are drawn.
# With immersive-ar and camera-access: "Start AR", and the marker found by the app's tracker in
# the session's camera picture (the fingers in the session: phone-ar-gestures.js).
{ echo "window.flowlensFakeXrCamera = true;"; cat "$web/phone-ar-gestures.js" "$web/fake-webxr.js"; } \
  >"$out/fake-webxr-phone.js"
run_page "$out/phone-ar" --fake-xr "$out/fake-webxr-phone.js" --touches "$web/xr-before-session.json" \
  --until "1:window.flowlens.firstPointsFrameMs !== null" "$base?datasets=$datasets"
# Without WebXR (an iPhone): the camera asked for in marker mode, the marker found in its picture.
run_page "$out/phone-camera" --camera "$out/camera.y4m" --inject "$web/no-xr.js" \
  --touches "$web/phone-camera.json" --until "1:window.flowlens.firstPointsFrameMs !== null" \
  "$base?datasets=$datasets"
# Without WebXR and without a camera: marker mode says so.
run_page "$out/phone-no-camera" --inject "$web/no-xr.js" --inject "$web/no-camera.js" \
  --touches "$web/phone-menu-tap.json" \
  --until "1:/This browser gives no camera picture/.test(window.flowlens.hint)" "$base?datasets=$datasets"
node -e '
  const fs = require("fs");
  const read = (name) => ({ page: JSON.parse(fs.readFileSync(`${process.argv[1]}/${name}/1/page.json`)),
                            log: fs.readFileSync(`${process.argv[1]}/${name}/1/log.txt`, "utf8") });
  const expect = (name, shown, path) => {
    const { page, log } = read(name);
    const tracked = page.camera && page.camera.results.some((r) => r.markers && r.markers.length > 0);
    if (!tracked || !(page.firstPointsFrameMs > 0) || !log.includes(path)) {
      console.error(`test-web: ${name}: tracked ${!!tracked}, points drawn ${page.firstPointsFrameMs}, ` +
                    `log ${JSON.stringify(log.split("\n").slice(0, 3))}`);
      process.exit(1);
    }
    console.log(`test-web: ${name}: ${shown} shown at ${(page.firstPointsFrameMs / 1000).toFixed(1)} s`);
  };
  expect("phone-ar", "the dataset, tracked in the session\x27s camera picture,",
         "in the AR session\x27s camera picture (camera-access)");
  expect("phone-camera", "the dataset, tracked in the camera picture,", "in the camera picture (getUserMedia)");
  const none = read("phone-no-camera").page;
  if (!/This browser gives no camera picture/.test(none.hint)) {
    console.error(`test-web: phone-no-camera: the hint says "${none.hint}"`);
    process.exit(1);
  }
' "$out"

rm -f "$out/camera.y4m"
# A browser without a camera: said in the log and the hint, and the app goes on.
run_page "$out/camera-none" --inject "$web/no-camera.js" \
  "$base?script=tests/camera-none.txt&camera=1&datasets=$datasets"
grep -q "This browser gives no camera picture" "$out/camera-none/1/page.json" || {
  echo "test-web: the page's hint does not say that there is no camera" >&2
  exit 1
}
# A browser without workers: the tracker cannot run, and the page says so.
run_page "$out/camera-no-worker" --no-workers 1 \
  "$base?script=tests/camera-no-worker.txt&camera=1&datasets=$datasets"
grep -q "This browser cannot run the marker tracker" "$out/camera-no-worker/1/page.json" || {
  echo "test-web: the page's hint does not say that the tracker cannot run" >&2
  exit 1
}
# The marker full-screen, for a second device to show.
run_page "$out/marker" "$base?marker=1"
grep -q '"markerShown": true' "$out/marker/1/page.json" || {
  echo "test-web: the page did not show the marker" >&2
  exit 1
}

echo "test-web: passed in $(( $(date +%s) - started )) s"
