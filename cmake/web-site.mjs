// Makes the web build's folder what a server sends, after the program is linked:
//
//   node web-site.mjs PAGE_SOURCES BUILD_FOLDER
//
//   - the program (flowlens.js, .wasm, .data) and the page's script under content-hashed names,
//     NAME.HASH.EXT (the first 16 hexadecimal digits of the file's SHA-256): a server may keep
//     them for a year, since a new build writes new names (docs/web.md, "Names, compression and
//     caching"), and each with its precompressed siblings NAME.HASH.EXT.gz and .br;
//   - index.html, which names those files (window.flowlensFiles) and loads the hashed script;
//   - the service worker flowlens-sw.js, which keeps exactly this build's files (its version is
//     their names), the web app manifest flowlens.webmanifest and its icons;
//   - site-files.txt, the list of what to copy to a server;
// and removes the hashed files of earlier builds. Files that are loaded by their fixed names
// (index.html, the worker, the manifest, the icons, the tracker's module) keep them.
//
// Only Node's own modules: it runs where the build runs (Debian's nodejs, which emscripten
// needs anyway).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [pageSources, build] = process.argv.slice(2);
if (!pageSources || !build) {
  console.error('usage: node web-site.mjs PAGE_SOURCES BUILD_FOLDER');
  process.exit(2);
}

const read = (file) => fs.readFileSync(file);
const hashOf = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);
const hashed = /^(flowlens|flowlens-page)\.[0-9a-f]{16}\.(js|wasm|data)(\.gz|\.br)?$/;

// Writes a file only when its bytes change, so that its time stays that of its content (a
// server's validators, and a sibling is never older than its file).
function write(name, bytes) {
  const file = path.join(build, name);
  if (fs.existsSync(file) && Buffer.compare(fs.readFileSync(file), bytes) === 0) return;
  fs.writeFileSync(file, bytes);
}

function withSiblings(name, bytes) {
  write(name, bytes);
  write(name + '.gz', zlib.gzipSync(bytes, { level: 9 }));
  write(name + '.br', zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }));
}

// The program and the page's script, by the names the page asks for.
const files = {};
const sources = {
  'flowlens.js': path.join(build, 'flowlens.js'),
  'flowlens.wasm': path.join(build, 'flowlens.wasm'),
  'flowlens.data': path.join(build, 'flowlens.data'),
  'flowlens-page.js': path.join(pageSources, 'flowlens-page.js'),
};
for (const [plain, source] of Object.entries(sources)) {
  const bytes = read(source);
  const dot = plain.lastIndexOf('.');
  const name = `${plain.slice(0, dot)}.${hashOf(bytes)}${plain.slice(dot)}`;
  withSiblings(name, bytes);
  files[plain] = { name, size: bytes.length };
}

// The page, naming them.
const pageScript = '<script src="flowlens-page.js"></script>';
let page = read(path.join(pageSources, 'index.html')).toString();
if (!page.includes(pageScript)) {
  console.error(`web-site: ${pageSources}/index.html does not load flowlens-page.js`);
  process.exit(1);
}
page = page.replace(pageScript,
  `<script>window.flowlensFiles = ${JSON.stringify(files)};</script>\n` +
  `<script src="${files['flowlens-page.js'].name}"></script>`);
// The program's files are asked for as soon as the page's head is read, side by side, instead
// of each after the script that names it has run (the page's script, then the program's, then
// its .wasm and .data): three round trips fewer before the program's bytes flow. Each hint
// matches the request that takes it up: the script element's (no CORS), the page's fetch of the
// .wasm and the program's XMLHttpRequest of the .data (CORS, same-origin credentials).
const preloads =
  `<link rel="preload" href="${files['flowlens.js'].name}" as="script">\n` +
  `<link rel="preload" href="${files['flowlens.wasm'].name}" as="fetch" crossorigin>\n` +
  `<link rel="preload" href="${files['flowlens.data'].name}" as="fetch" crossorigin>\n`;
if (!page.includes('</head>')) {
  console.error(`web-site: ${pageSources}/index.html has no </head>`);
  process.exit(1);
}
page = page.replace('</head>', preloads + '</head>');
write('index.html', Buffer.from(page));

// The manifest and its icons.
write('flowlens.webmanifest', read(path.join(pageSources, 'flowlens.webmanifest')));
const icons = [192, 512].map((size) => {
  const name = `flowlens-icon-${size}.png`;
  write(name, icon(size));
  return name;
});

// The tracker's module is the page's too, loaded by its fixed name when marker mode first needs
// it (where the build has one): 4 MB that a first visit need not fetch, kept once it is used.
const fixed = ['index.html', 'flowlens.webmanifest', ...icons];
const onUse = ['flowlens-tracker.js', 'flowlens-tracker.wasm']
  .filter((name) => fs.existsSync(path.join(build, name)));

// The service worker, holding this build: its version is the hashed names (and the tracker's
// bytes, which keep their name).
const kept = [...fixed, ...Object.values(files).map((f) => f.name)];
const version = hashOf(Buffer.concat([Buffer.from(kept.join('\n')),
  ...onUse.map((name) => read(path.join(build, name)))]));
let worker = read(path.join(pageSources, 'flowlens-sw.js')).toString();
worker = worker.replace("'__FLOWLENS_VERSION__'", JSON.stringify(version))
  .replace("'__FLOWLENS_FILES__'", JSON.stringify(kept))
  .replace("'__FLOWLENS_ON_USE__'", JSON.stringify(onUse));
write('flowlens-sw.js', Buffer.from(worker));

// What earlier builds left.
const current = new Set(Object.values(files).flatMap((f) => [f.name, f.name + '.gz', f.name + '.br']));
for (const name of fs.readdirSync(build)) {
  if (hashed.test(name) && !current.has(name)) fs.rmSync(path.join(build, name));
}

const list = ['flowlens-sw.js', ...kept, ...onUse, ...Object.values(files).flatMap((f) => [f.name + '.gz', f.name + '.br'])];
write('site-files.txt', Buffer.from(list.sort().join('\n') + '\n'));

// A square icon: the flow's colours on the app's dark blue, a band of streamlines bending round
// a cylinder (the sample's vortex street), drawn at `size` pixels.
function icon(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const background = [13, 18, 28];
  const cold = [59, 76, 192];
  const warm = [180, 4, 38];
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const u = x / size - 0.5;
      const v = y / size - 0.5;
      let colour = background;
      const r = Math.hypot(u + 0.18, v);
      if (r < 0.09) {
        colour = [235, 235, 240];
      } else {
        // Streamlines: lines of constant stream function of a flow past a cylinder, waved
        // behind it.
        const psi = v * (1 - (0.09 * 0.09) / (r * r)) + 0.03 * Math.sin((u + 0.18) * 22) *
          Math.max(0, u + 0.18) * 4;
        const line = Math.abs(((psi * 18) % 1 + 1) % 1 - 0.5);
        if (Math.abs(v) < 0.34 && Math.abs(u) < 0.42 && line < 0.12) {
          const t = Math.min(1, Math.max(0, (u + 0.42) / 0.84));
          colour = cold.map((c, i) => Math.round(c + (warm[i] - c) * t));
        }
      }
      const at = (y * size + x) * 4;
      rgba[at] = colour[0];
      rgba[at + 1] = colour[1];
      rgba[at + 2] = colour[2];
      rgba[at + 3] = 255;
    }
  }
  return png(size, size, rgba);
}

// An RGBA8 PNG.
function png(width, height, rgba) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    rows[y * (width * 4 + 1)] = 0;
    rgba.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}
