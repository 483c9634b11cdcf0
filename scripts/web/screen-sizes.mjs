// Checks the sizes a run's screen had: the sizes the page reported in order (page.json's
// screenSizes) and the sizes of screenshots taken along the way.
//   node screen-sizes.mjs FOLDER "540x960 960x540" shot.png=540x960 shot2.png=960x540 ...
import fs from 'node:fs';
import path from 'node:path';

const [folder, expected, ...shots] = process.argv.slice(2);
const page = JSON.parse(fs.readFileSync(path.join(folder, 'page.json'), 'utf8'));
const reported = (page.screenSizes || []).join(' ');
const problems = [];
if (reported !== expected) problems.push(`the screen was ${reported || '(never reported)'}`);
for (const shot of shots) {
  const [file, size] = shot.split('=');
  // A PNG's width and height are the first two fields of its header chunk.
  const bytes = fs.readFileSync(path.join(folder, file));
  const actual = `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
  if (actual !== size) problems.push(`${file} is ${actual}`);
}
console.log(`screen sizes: ${reported}; ${shots.join(', ')}`);
if (problems.length) {
  console.error(`screen-sizes: expected ${expected} and ${shots.join(', ')}: ${problems.join('; ')}`);
  process.exit(1);
}
