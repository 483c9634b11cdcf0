// The browser's first frames, from the navigation's start, in Debian's Chromium headless on
// 127.0.0.1, each load in a fresh profile (nothing cached, nothing compiled before):
//   - the app: the first frame drawn with the menu, and the first frame drawn with a dataset's
//     points (a script goes to marker mode, picks entry INDEX of the list and views it once, as
//     a user does; the page's window.flowlens.firstMenuFrameMs and firstPointsFrameMs);
//   - the baseline: a plain WebGL 2 page (bench/web/plain-points.html) that fetches the same
//     bundle, decodes it with meshoptimizer's own decoder and draws its first step's points
//     (window.plain.firstPointsFrameMs).
// The loads take turns, app and plain page, so that load on the machine weighs on both alike.
//
//   node first-frames.mjs --app PAGE_URL --datasets URL --dataset INDEX --plain PLAIN_URL
//                         [--runs N] [--out FILE]
// Prints the medians and the ratios to the plain page's, and writes every load's figures to
// FILE (JSON).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const appUrl = option('--app');
const datasets = option('--datasets');
const datasetIndex = Number(option('--dataset', '1'));
const plainUrl = option('--plain');
const runs = Number(option('--runs', '5'));
const out = option('--out', null);
if (!appUrl || !datasets || !plainUrl) {
  console.error('first-frames: --app URL, --datasets URL and --plain URL are needed');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens `url` in a browser with a fresh profile and waits until `expression` (evaluated in the
// page) gives a value; that value, or an error naming what the page said.
async function load(url, expression, seconds) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flowlens-first-'));
  const browserArgs = [
    '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`, '--window-size=540,960',
  ];
  if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.FLOWLENS_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: browserArgs, defaultViewport: { width: 540, height: 960, deviceScaleFactor: 1 },
  });
  try {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    const deadline = Date.now() + seconds * 1000;
    while (Date.now() < deadline) {
      const value = await page.evaluate(expression).catch(() => null);
      if (value && value.error) throw new Error(`${url}: ${value.error}`);
      if (value) return value;
      await sleep(20);
    }
    throw new Error(`${url}: nothing drawn within ${seconds} s`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const script = [
  'scene Simulations', 'frames 1', 'wait-until statusText "Marker found" 100000',
  `select dropdownObject ${datasetIndex}`, 'click downloadNoButton',
  'wait-until statusText "Downloading successful" 100000',
  // The dataset is shown a while after the status says so (its description comes after the
  // bundle), and a scripted page draws a frame only every 16 ms: enough frames for that.
  'frames 3000',
].join('\n');
const scriptUrl = 'data:text/plain;base64,' + Buffer.from(script).toString('base64');
const app = `${appUrl}?script=${encodeURIComponent(scriptUrl)}&datasets=${encodeURIComponent(datasets)}`;
const appDrawn = `(() => {
  const s = window.flowlens;
  if (!s) return null;
  if (s.error) return { error: s.error };
  if (s.exitCode !== null && s.exitCode !== 0) return { error: 'exit code ' + s.exitCode };
  if (s.exitCode === 0 && s.firstPointsFrameMs === null) return { error: 'no points drawn' };
  return s.firstPointsFrameMs !== null &&
         { menu: s.firstMenuFrameMs, points: s.firstPointsFrameMs };
})()`;
const plainDrawn = `(() => {
  const s = window.plain;
  if (!s) return null;
  if (s.error) return { error: s.error };
  return s.firstPointsFrameMs !== null && { points: s.firstPointsFrameMs, count: s.points };
})()`;

const results = { app: [], plain: [] };
for (let run = 0; run < runs; ++run) {
  results.app.push(await load(app, appDrawn, 120));
  results.plain.push(await load(plainUrl, plainDrawn, 60));
}

const median = (values) => {
  const v = values.slice().sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
const each = (values) => values.map((v) => v.toFixed(0)).join(', ');
const menu = results.app.map((r) => r.menu);
const points = results.app.map((r) => r.points);
const plain = results.plain.map((r) => r.points);
const line = (what, values) => {
  const ratio = median(values) / median(plain);
  console.log(`${what}: ${median(values).toFixed(0)} ms (${each(values)}), ` +
              `${ratio.toFixed(2)} x the plain page (target <= 1.5) ${ratio <= 1.5 ? 'ok' : 'MISSED'}`);
};
console.log(`first frames from the navigation, median of ${runs} fresh loads; load average ` +
            `${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
console.log(`  the plain WebGL 2 page, its ${results.plain[0].count} points drawn: ` +
            `${median(plain).toFixed(0)} ms (${each(plain)})`);
line('  the app, the menu drawn', menu);
line('  the app, the dataset drawn', points);
if (out) fs.writeFileSync(out, JSON.stringify(results, null, 2) + '\n');
