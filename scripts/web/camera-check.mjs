// Checks what the tracker reported on the fake camera (page.json's camera record, each result
// named by the frame the picture was) against the poses the video was made with
// (make-camera-video.mjs):
//   - pictures with the marker whole in view: at least 95 % found and tracking, each pose within
//     1 % of the distance and 1 degree of the truth;
//   - the marker covered by a hand: tracking or paused, never another state (the poses found
//     there are printed: how well a covered marker is followed is the tracker's own matter);
//   - the marker gone: never found, paused (its last pose kept); then found again;
//   - the frames went on while the tracker worked: at least 2 (or the given number of) program
//     frames a result, and the
//     frame thread's own share of the tracking (handing pictures over, taking results) under
//     50 ms in all frames but one in a hundred (or the share given).
//   node camera-check.mjs page.json poses.json [frames per result, default 2]
//                         [share of frames over 50 ms allowed, default 0.01]
// poses.json: {frames: [{shown, covered, p, q}, ...]}, a result's tag its index (the frame of the
// fake camera's video, or the kind of the scripted AR device's camera picture).
import fs from 'node:fs';

const page = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const truth = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
// Program frames a result at least: 2 for a camera slower than the frames (the fake camera's 15
// pictures a second), 1 where each frame offers a picture (an AR session's camera).
const framesPerResult = Number(process.argv[4] || 2);
// The share of frames whose tracking work may be over 50 ms: a busy machine takes the page's
// thread away now and then, and the time it stood still counts as the frame's. In an AR session
// the picture's read-back (getBufferSubData) is a round trip to Chromium's GPU process, which
// SwiftShader keeps busy drawing the frames, so the AR session's check allows more.
const over50 = Number(process.argv[5] || 0.01);
const camera = page.camera;
const problems = [];
if (!camera || !camera.results.length) {
  console.error(`camera-check: the tracker gave no result; the camera: ` +
                `${camera ? camera.state + ' ' + camera.error : 'never asked for'}`);
  process.exit(1);
}

const dot = (a, b) => a.reduce((sum, v, i) => sum + v * b[i], 0);
function errors(pose, known) {
  const d = Math.hypot(...known.p);
  const e = Math.hypot(...pose.p.map((v, i) => v - known.p[i]));
  const angle = 2 * Math.acos(Math.min(1, Math.abs(dot(pose.q, known.q)))) * 180 / Math.PI;
  return { position: 100 * e / d, rotation: angle };
}
const percentile = (values, p) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
};

const whole = [];
const covered = [];
const gone = [];
let foundAgain = false;
let sawGone = false;
for (const result of camera.results) {
  const known = truth.frames[result.tag];
  const marker = result.markers[0];
  if (!known || !marker) continue;
  if (!known.shown) {
    // Gone before it was ever found, the marker reads stopped; after, paused.
    if (whole.some((w) => w.marker.found)) {
      gone.push(marker);
      sawGone = true;
    } else if (marker.state !== 'stopped' || marker.found) {
      gone.push(marker);
    }
  } else if (known.covered) {
    covered.push({ marker, known });
  } else {
    whole.push({ marker, known });
    if (sawGone && marker.found) foundAgain = true;
  }
}

const tracked = whole.filter(({ marker }) => marker.found && marker.state === 'tracking');
const share = tracked.length / Math.max(1, whole.length);
const wholeErrors = tracked.map(({ marker, known }) => errors(marker.pose, known));
const worst = (list, key) => Math.max(0, ...list.map((e) => e[key]));
console.log(`camera-check: ${camera.results.length} results, ${camera.frames} frames; marker ` +
            `whole in view: ${tracked.length} of ${whole.length} tracked ` +
            `(${(100 * share).toFixed(1)} %), position error median ` +
            `${percentile(wholeErrors.map((e) => e.position), 0.5).toFixed(3)} % max ` +
            `${worst(wholeErrors, 'position').toFixed(3)} %, rotation median ` +
            `${percentile(wholeErrors.map((e) => e.rotation), 0.5).toFixed(3)} deg max ` +
            `${worst(wholeErrors, 'rotation').toFixed(3)} deg`);
if (whole.length < 10) problems.push(`only ${whole.length} results with the marker whole in view`);
if (share < 0.95) problems.push(`${(100 * share).toFixed(1)} % of the whole marker's pictures tracked`);
if (worst(wholeErrors, 'position') > 1) problems.push('a position error above 1 % of the distance');
if (worst(wholeErrors, 'rotation') > 1) problems.push('a rotation error above 1 degree');

const coveredStates = covered.map(({ marker }) => marker.state);
const coveredErrors = covered.filter(({ marker }) => marker.found)
  .map(({ marker, known }) => errors(marker.pose, known));
console.log(`camera-check: covered: ${covered.length} results (${coveredStates.filter((s) => s === 'tracking').length} ` +
            `tracking), position error max ${worst(coveredErrors, 'position').toFixed(2)} %, ` +
            `rotation max ${worst(coveredErrors, 'rotation').toFixed(2)} deg`);
if (coveredStates.some((s) => s !== 'tracking' && s !== 'paused')) {
  problems.push(`covered, the marker read ${coveredStates.join(' ')}`);
}

console.log(`camera-check: gone: ${gone.length} results, states ${[...new Set(gone.map((m) => m.state))].join(', ')}`);
if (gone.length < 3) problems.push(`only ${gone.length} results while the marker was gone`);
if (gone.some((m) => m.found)) problems.push('a marker found while none was in view');
if (gone.some((m) => m.state !== 'paused')) problems.push('the marker gone did not read paused');
if (!foundAgain) problems.push('the marker was not found again after it had gone');

const trackerMs = camera.results.map((r) => r.trackMs).filter((v) => v !== undefined);
console.log(`camera-check: the worker's time a picture median ${percentile(camera.results.map((r) => r.ms), 0.5).toFixed(1)} ms ` +
            `(the tracker's ${percentile(trackerMs, 0.5).toFixed(1)} ms), picture to result median ` +
            `${percentile(camera.results.map((r) => r.latencyMs), 0.5).toFixed(0)} ms; the frame thread's ` +
            `share a frame at most ${camera.pageMsMax.toFixed(2)} ms (over 50 ms in ${camera.framesOver50} ` +
            `of ${camera.timedFrames} frames; in the camera's first second ` +
            `${camera.pageMsStart.toFixed(0)} ms); longest frame ` +
            `${camera.longestFrameMs.toFixed(0)} ms`);
if (camera.frames < framesPerResult * camera.results.length) {
  problems.push(`${camera.frames} frames for ${camera.results.length} results: the frames waited`);
}
if (camera.framesOver50 > over50 * camera.timedFrames) {
  problems.push(`the frame thread spent over 50 ms on tracking in ${camera.framesOver50} of ` +
                `${camera.timedFrames} frames`);
}

if (problems.length) {
  console.error('camera-check: ' + problems.join('; '));
  process.exit(1);
}
console.log('camera-check: passed');
