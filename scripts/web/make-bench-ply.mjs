// Writes the time steps of a synthetic point dataset as binary PLY files, for the web bench's
// large bundle (scripts/bench-web.sh packs them with `flowlens pack`): points scattered through
// a unit cube with a scalar that varies with place and time. The scatter is pseudo-random with a
// fixed seed, so every run makes the same files, and compresses little, as measured data does.
//
//   node make-bench-ply.mjs FOLDER STEPS POINTS_PER_STEP
import fs from 'node:fs';
import path from 'node:path';

const [folder, steps, points] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
fs.mkdirSync(folder, { recursive: true });
let seed = 12345;
const random = () => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed / 4294967296;
};
for (let s = 0; s < steps; ++s) {
  const header = 'ply\nformat binary_little_endian 1.0\n' +
    `element vertex ${points}\nproperty float x\nproperty float y\nproperty float z\n` +
    'property float speed\nend_header\n';
  const body = Buffer.alloc(points * 16);
  for (let i = 0; i < points; ++i) {
    const x = random(), y = random(), z = random();
    body.writeFloatLE(x, i * 16);
    body.writeFloatLE(y, i * 16 + 4);
    body.writeFloatLE(z, i * 16 + 8);
    body.writeFloatLE(Math.sin(6 * x + s * 0.3) * Math.cos(5 * y) + z + random() * 0.1, i * 16 + 12);
  }
  const name = path.join(folder, `step-${String(s).padStart(3, '0')}.ply`);
  fs.writeFileSync(name, Buffer.concat([Buffer.from(header, 'ascii'), body]));
}
