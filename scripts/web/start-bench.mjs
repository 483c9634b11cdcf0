// How fast the page starts on a slow phone, in Debian's Chromium headless: 4 x CPU slowdown,
// 1.6 Mbit/s down and 0.75 up with 150 ms round trips (the page and its service worker alike),
// a 412 x 915 screen at 2.625, touch.
//
//   node start-bench.mjs --page URL --datasets URL --dataset INDEX [--runs N] [--out DIR]
//
//   - cold: a fresh profile opens the page as a phone user does (no script): the first frame
//     drawn with the menu, counted from the navigation's start; then, in the same profile once
//     the service worker is ready, warm: the first frame of a second visit; and offline: a
//     third visit with the network off, whose first frame and whose answers from the network
//     (none may come) are counted;
//   - the dataset shown, cold: a fresh profile opens the page with a script that goes to marker
//     mode, picks entry INDEX of the list and views it once: the time until it is shown.
// Prints one line per figure (the median of N runs, each run's figure beside it) and writes
// them to DIR/start.json.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const pageUrl = option('--page');
const datasets = option('--datasets');
const datasetIndex = Number(option('--dataset', '1'));
const runs = Number(option('--runs', '3'));
const out = option('--out', 'start-bench');
// --waterfall: the requests of the first run that shows the dataset, each with when it was
// sent, answered and finished (seconds since the navigation) and the bytes on the wire.
const waterfall = args.includes('--waterfall');
// --dataset-only: the dataset shown, cold, alone (a baseline beside another server's run).
const datasetOnly = args.includes('--dataset-only');
if (!pageUrl || !datasets) {
  console.error('start-bench: --page URL and --datasets URL are needed');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const slowNetwork = {
  offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8,
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A browser with a fresh profile of its own; every page and service worker it makes is a slow
// phone's.
async function slowPhone() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flowlens-start-'));
  const browserArgs = [
    '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`,
  ];
  if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.FLOWLENS_CHROMIUM || '/usr/bin/chromium', headless: true,
    args: browserArgs, defaultViewport: null,
  });
  const network = { conditions: slowNetwork };
  const sessions = [];
  const throttle = async (session) => {
    sessions.push(session);
    await session.send('Network.enable');
    await session.send('Network.emulateNetworkConditions', network.conditions);
  };
  browser.on('targetcreated', async (target) => {
    if (target.type() === 'service_worker') {
      try { await throttle(await target.createCDPSession()); } catch (e) { /* gone already */ }
    }
  });
  const open = async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 412, height: 915, deviceScaleFactor: 2.625, isMobile: true,
                             hasTouch: true });
    const client = await page.target().createCDPSession();
    await throttle(client);
    await client.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    let fromNetwork = 0;
    page.on('response', (r) => {
      if (/^https?:/.test(r.url()) && !r.fromServiceWorker()) ++fromNetwork;
    });
    return { page, client, fromNetwork: () => fromNetwork };
  };
  const setOffline = async (offline) => {
    network.conditions = { ...slowNetwork, offline };
    for (const s of sessions) {
      try { await s.send('Network.emulateNetworkConditions', network.conditions); } catch (e) {}
    }
  };
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { open, setOffline, close };
}

// Waits until `expression` holds in the page; its value, or null after `seconds`.
async function until(page, expression, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    const value = await page.evaluate(expression).catch(() => null);
    if (value !== null && value !== undefined && value !== false) return value;
    await sleep(100);
  }
  return null;
}

const firstFrame = '(window.flowlens && window.flowlens.firstMenuFrameMs) || null';
const results = { cold: [], warm: [], offline: [], offlineFromNetwork: [], dataset: [] };
const interactive = `${pageUrl}?datasets=${encodeURIComponent(datasets)}`;
for (let run = 0; run < (datasetOnly ? 0 : runs); ++run) {
  const phone = await slowPhone();
  try {
    const first = await phone.open();
    await first.page.goto(interactive, { waitUntil: 'domcontentloaded' });
    results.cold.push(await until(first.page, firstFrame, 120));
    await until(first.page, "window.flowlens && window.flowlens.serviceWorker === 'ready'", 120);
    // The service worker has its cache once it is ready; the next visits come from it.
    await first.page.close();
    const second = await phone.open();
    await second.page.goto(interactive, { waitUntil: 'domcontentloaded' });
    results.warm.push(await until(second.page, firstFrame, 60));
    await second.page.close();
    await phone.setOffline(true);
    const third = await phone.open();
    await third.page.goto(interactive, { waitUntil: 'domcontentloaded' }).catch(() => {});
    results.offline.push(await until(third.page, firstFrame, 60));
    results.offlineFromNetwork.push(third.fromNetwork());
  } finally {
    await phone.close();
  }
}

const script = [
  'scene Simulations', 'frames 1', 'wait-until statusText "Marker found" 100000',
  `select dropdownObject ${datasetIndex}`, 'click downloadNoButton',
  'wait-until statusText "Downloading successful" 100000',
].join('\n');
const scriptUrl = 'data:text/plain;base64,' + Buffer.from(script).toString('base64');
for (let run = 0; run < runs; ++run) {
  const phone = await slowPhone();
  try {
    const { page, client } = await phone.open();
    const requests = new Map();
    let navigationStart = null;
    if (waterfall && run === 0) {
      client.on('Network.requestWillBeSent', (e) => {
        if (navigationStart === null) navigationStart = e.timestamp;
        requests.set(e.requestId, { url: e.request.url, method: e.request.method, sent: e.timestamp });
      });
      client.on('Network.responseReceived', (e) => {
        const r = requests.get(e.requestId);
        if (r) {
          r.answered = e.timestamp;
          r.status = e.response.status;
          r.encoding = (e.response.headers['content-encoding'] || e.response.headers['Content-Encoding'] || '');
        }
      });
      client.on('Network.loadingFinished', (e) => {
        const r = requests.get(e.requestId);
        if (r) { r.finished = e.timestamp; r.bytes = e.encodedDataLength; }
      });
    }
    await page.goto(`${pageUrl}?script=${encodeURIComponent(scriptUrl)}` +
                    `&datasets=${encodeURIComponent(datasets)}`, { waitUntil: 'domcontentloaded' });
    const done = await until(page, 'window.flowlens && window.flowlens.exitCode !== null && ' +
                                   '[window.flowlens.exitCode, window.flowlens.runFinishedMs]', 300);
    results.dataset.push(done && done[0] === 0 ? done[1] : null);
    if (waterfall && run === 0) {
      const at = (t) => (t === undefined ? '    -' : (t - navigationStart).toFixed(2).padStart(5));
      console.log('  waterfall of the first dataset run (s since the first request: sent, answered, ' +
                  'finished; bytes on the wire):');
      for (const r of requests.values()) {
        const name = r.url.startsWith('data:') ? 'data:...' : r.url.replace(/^https?:\/\/[^/]+/, '');
        console.log(`    ${at(r.sent)} ${at(r.answered)} ${at(r.finished)} ${String(r.bytes ?? '-').padStart(8)} ` +
                    `${r.method} ${r.status ?? '-'} ${r.encoding || '-'} ${name}`);
      }
      const marks = await page.evaluate(() => ({
        menu: window.flowlens.firstMenuFrameMs,
        points: window.flowlens.firstPointsFrameMs,
        log: window.flowlens.log.map((line, i) => [window.flowlens.logTimes[i], line]),
      })).catch(() => null);
      if (marks) {
        const seconds = (ms) => (ms === null || ms === undefined ? '-' : (ms / 1000).toFixed(2));
        console.log(`    first frame with the menu at ${seconds(marks.menu)} s, with the points at ` +
                    `${seconds(marks.points)} s (since the navigation)`);
        for (const [t, line] of marks.log) console.log(`    ${(t / 1000).toFixed(2)} s log: ${line.slice(0, 100)}`);
      }
    }
    if (!done || done[0] !== 0) {
      const said = await page.evaluate(() => window.flowlens &&
        { output: window.flowlens.output, log: window.flowlens.log.slice(-20) }).catch(() => null);
      console.error('start-bench: the dataset run did not end well: ' + JSON.stringify(said));
    }
  } finally {
    await phone.close();
  }
}

const median = (values) => {
  const v = values.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return v.length === values.length && v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s';
const each = (values) => values.map((v) => (typeof v === 'number' ? (v / 1000).toFixed(2) : 'none'))
  .join(', ');
const line = (what, values, target) => {
  const m = median(values);
  console.log(`${what}: ${seconds(m)} (${each(values)}; target <= ${seconds(target)}) ` +
              `${m <= target ? 'ok' : 'MISSED'}`);
};
if (!datasetOnly) {
  line('  first frame, cold', results.cold, 5000);
  line('  first frame, warm (the service worker)', results.warm, 1000);
  line('  first frame, offline', results.offline, 5000);
  const offlineAnswers = Math.max(...results.offlineFromNetwork);
  console.log(`  answers from the network offline: ${results.offlineFromNetwork.join(', ')} ` +
              `(target 0) ${offlineAnswers === 0 ? 'ok' : 'MISSED'}`);
}
line('  the sample dataset shown, cold', results.dataset, 8000);
fs.writeFileSync(path.join(out, 'start.json'), JSON.stringify(results, null, 2) + '\n');
