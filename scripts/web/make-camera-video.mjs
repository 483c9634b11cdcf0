// Makes the fake camera's video for the camera path's test: a printed marker on a table, seen
// by a 640 x 480 camera at known poses, as a Y4M file that Chromium plays as its camera
// (--use-file-for-fake-video-capture), and the poses as JSON.
//
//   node make-camera-video.mjs MARKER.png WIDTH_METRES OUT.y4m OUT.json
//
// The camera is the app's estimate for a camera without a calibration (45 degrees down the
// 640 x 480 picture, centred), so the true poses are the ones the tracker should report. Each
// frame carries its number in a strip of 16 blocks along its bottom edge (black is a 1, the
// lowest bit on the left), which the page's test hook reads (camera-tag.js).
//
// The frames, at 15 a second: 0-89 the marker moving (a slow sweep of distance and tilt),
// 90-104 the marker partly covered (a hand across a third of it), 105-124 no marker (the
// camera looks away), 125-149 the marker again. The poses are the marker's relative to the
// camera in the engine's axes (camera at the origin looking along +z, y up; the marker's
// printed side its +y, its picture's top edge its +z), rotations as [w, x, y, z].
import fs from 'node:fs';
import { PNG } from 'pngjs';

const [markerFile, widthArg, videoFile, posesFile] = process.argv.slice(2);
if (!posesFile) {
  console.error('usage: node make-camera-video.mjs MARKER.png WIDTH_METRES OUT.y4m OUT.json');
  process.exit(2);
}
const marker = PNG.sync.read(fs.readFileSync(markerFile));
const markerWidth = Number(widthArg);
const markerHeight = markerWidth * marker.height / marker.width;
const W = 640;
const H = 480;
const fps = 15;
const focal = (H / 2) / Math.tan((45 / 2) * Math.PI / 180);
const cx = W / 2 - 0.5;
const cy = H / 2 - 0.5;
const frames = 150;
const covered = [90, 105];
const away = [105, 125];

// The marker picture's grey at (u, v) in its pixels (bilinear), white paper around it.
const paper = 235;
function markerGrey(u, v) {
  const x = u - 0.5;
  const y = v - 0.5;
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const at = (px, py) => {
    if (px < 0 || py < 0 || px >= marker.width || py >= marker.height) return paper;
    const i = (py * marker.width + px) * 4;
    return 0.299 * marker.data[i] + 0.587 * marker.data[i + 1] + 0.114 * marker.data[i + 2];
  };
  const fx = x - x0;
  const fy = y - y0;
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Quaternions [w, x, y, z].
const mul = (a, b) => [
  a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
  a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
  a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
  a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0],
];
const axisAngle = (axis, degrees) => {
  const h = degrees * Math.PI / 360;
  return [Math.cos(h), axis[0] * Math.sin(h), axis[1] * Math.sin(h), axis[2] * Math.sin(h)];
};
function rotate(q, v) {
  const p = mul(mul(q, [0, v[0], v[1], v[2]]), [q[0], -q[1], -q[2], -q[3]]);
  return [p[1], p[2], p[3]];
}

// The marker's pose at frame n: facing the camera (its +y towards -z, its top up), turned and
// moved slowly, the same at the video's end as at its start (the browser plays it in a loop,
// and a jump there would be a motion no camera makes).
function poseAt(n) {
  const a = 2 * Math.PI * n / frames;
  const facing = axisAngle([1, 0, 0], -90);
  const tilt = mul(axisAngle([0, 1, 0], 25 * Math.sin(a)),
                   axisAngle([1, 0, 0], -30 + 12 * Math.sin(2 * a)));
  const q = mul(tilt, facing);
  const p = [0.05 * Math.sin(a), 0.03 * Math.cos(a), 0.6 + 0.15 * Math.sin(a)];
  return { p, q };
}

// A table: a dim grey with a soft, fixed grain, so that the picture is not flat.
function table(u, v) {
  return 90 + 18 * Math.sin(u * 0.05 + v * 0.031) * Math.cos(v * 0.043 - u * 0.017);
}

const header = `YUV4MPEG2 W${W} H${H} F${fps}:1 Ip A1:1 C420jpeg\n`;
const out = fs.openSync(videoFile, 'w');
fs.writeSync(out, header);
const luma = new Uint8Array(W * H);
const chroma = new Uint8Array((W / 2) * (H / 2)).fill(128);
const truth = [];
const samples = [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];
for (let n = 0; n < frames; ++n) {
  const { p, q } = poseAt(n);
  const shown = !(n >= away[0] && n < away[1]);
  // The marker's axes in the camera's frame: its x (the picture's right), its z (the picture's
  // top) and its normal y.
  const ax = rotate(q, [1, 0, 0]);
  const az = rotate(q, [0, 0, 1]);
  const ay = rotate(q, [0, 1, 0]);
  for (let v = 0; v < H; ++v) {
    for (let u = 0; u < W; ++u) {
      let sum = 0;
      for (const [su, sv] of samples) {
        // The ray through the pixel's sample, met with the marker's plane.
        const d = [(u - 0.5 + su - cx) / focal, -(v - 0.5 + sv - cy) / focal, 1];
        let grey = table(u, v);
        if (shown) {
          const denom = d[0] * ay[0] + d[1] * ay[1] + d[2] * ay[2];
          const s = (p[0] * ay[0] + p[1] * ay[1] + p[2] * ay[2]) / denom;
          if (s > 0) {
            const hit = [d[0] * s - p[0], d[1] * s - p[1], d[2] * s - p[2]];
            const mx = hit[0] * ax[0] + hit[1] * ax[1] + hit[2] * ax[2];
            const mz = hit[0] * az[0] + hit[1] * az[1] + hit[2] * az[2];
            // A sheet of paper a little larger than the picture.
            if (Math.abs(mx) < markerWidth * 0.62 && Math.abs(mz) < markerHeight * 0.62) {
              const mu = (mx / markerWidth + 0.5) * marker.width;
              const mv = (0.5 - mz / markerHeight) * marker.height;
              grey = markerGrey(mu, mv);
              // A hand across the right third of the picture.
              if (n >= covered[0] && n < covered[1] && mx > markerWidth * 0.17) grey = 150;
            }
          }
        }
        sum += grey;
      }
      luma[v * W + u] = Math.max(0, Math.min(255, Math.round(sum / samples.length)));
    }
  }
  // The frame's number along the bottom edge.
  for (let bit = 0; bit < 16; ++bit) {
    const value = (n >> bit) & 1 ? 0 : 255;
    for (let v = H - 12; v < H; ++v) luma.fill(value, v * W + bit * 40, v * W + bit * 40 + 40);
  }
  fs.writeSync(out, 'FRAME\n');
  fs.writeSync(out, luma);
  fs.writeSync(out, chroma);
  fs.writeSync(out, chroma);
  truth.push({ frame: n, shown, covered: n >= covered[0] && n < covered[1], p, q });
}
fs.closeSync(out);
fs.writeFileSync(posesFile, JSON.stringify({ fps, width: W, height: H, focal, covered, away,
                                             frames: truth }, null, 1) + '\n');
console.log(`make-camera-video: ${frames} frames of ${W}x${H} in ${videoFile}`);
