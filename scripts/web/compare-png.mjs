// Compares the screenshots of a web run with the native ones of the same names.
//
//   node compare-png.mjs NATIVE_DIR WEB_DIR TOLERANCE
//   node compare-png.mjs --pair A.png B.png --at-most N | --at-least N
//
// The figure per pair is the mean absolute difference per channel (R, G, B; 0 to 255) over all
// pixels. Prints one line per pair and fails when a pair differs in size, a native frame has no
// web twin, or a figure is above TOLERANCE.
import fs from 'node:fs';
import path from 'node:path';
import { PNG } from 'pngjs';

// The mean absolute difference per channel of two pictures of one size; null otherwise.
function difference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return null;
  let sum = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    sum += Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) +
           Math.abs(a.data[i + 2] - b.data[i + 2]);
  }
  return sum / (a.width * a.height * 3);
}

if (process.argv[2] === '--pair') {
  // Two frames of one run that must look alike (--at-most) or differ (--at-least).
  const [, , , first, second, bound, limitText] = process.argv;
  const limit = Number(limitText);
  const mean = difference(PNG.sync.read(fs.readFileSync(first)),
                          PNG.sync.read(fs.readFileSync(second)));
  const ok = mean !== null && (bound === '--at-most' ? mean <= limit : mean >= limit);
  console.log(`${path.basename(first)} against ${path.basename(second)}: ` +
              `${mean === null ? 'sizes differ' : mean.toFixed(2)} (${bound.slice(2)} ${limit})` +
              (ok ? '' : ': FAILED'));
  process.exit(ok ? 0 : 1);
}

const [nativeDir, webDir, toleranceText] = process.argv.slice(2);
const tolerance = Number(toleranceText);
const names = fs.readdirSync(nativeDir).filter((n) => n.endsWith('.png')).sort();
let failed = false;
let worst = 0;
for (const name of names) {
  const webPath = path.join(webDir, name);
  if (!fs.existsSync(webPath)) {
    console.log(`${name}: no web screenshot`);
    failed = true;
    continue;
  }
  const a = PNG.sync.read(fs.readFileSync(path.join(nativeDir, name)));
  const b = PNG.sync.read(fs.readFileSync(webPath));
  const mean = difference(a, b);
  if (mean === null) {
    console.log(`${name}: native ${a.width}x${a.height}, web ${b.width}x${b.height}`);
    failed = true;
    continue;
  }
  worst = Math.max(worst, mean);
  const ok = mean <= tolerance;
  if (!ok) failed = true;
  console.log(`${name}: mean absolute difference ${mean.toFixed(2)} per channel` +
              (ok ? '' : ` (above ${tolerance})`));
}
if (names.length === 0) {
  console.log(`no native screenshots in ${nativeDir}`);
  failed = true;
}
console.log(`screenshots: ${names.length} compared, the largest difference ${worst.toFixed(2)}, ` +
            `tolerance ${tolerance}`);
process.exit(failed ? 1 : 0);
