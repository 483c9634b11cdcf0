// Opens pages of the web build in Debian's Chromium, headless, and waits for their scripted runs.
//
//   node run-page.mjs --out DIR [--timeout SECONDS] [--fake-xr FILE] [--throttle N:KBPS]
//                     [--no-workers N] [--click SELECTOR] [--touches FILE] [--cpu-profile]
//                     [--viewport N:WxH:DPR[:L,T,R,B]] [--back-after N] [--until N:EXPRESSION]
//                     [--profile DIR]
//                     [--camera VIDEO.y4m] [--inject FILE] URL...
//
// The pages open one after the other in one browser profile (a fresh folder), so that a later
// page sees the store an earlier one left (a reload). For each page it prints what the program
// printed, writes its screenshots into DIR/<n>/ and its timings into DIR/<n>/page.json, and it
// exits with the first exit code that is not 0 (3 when a page never finished). --throttle limits
// the download rate of page N (from 1) to KBPS kilobytes a second; its run ends when the
// script ends, so a download still running then is cut off as a closed tab cuts it.
// --no-workers N takes Web Workers away from page N, as a browser without them would be (the
// store's reader is one; the page then reads the store itself).
// --click clicks the element whenever it shows (a user gesture, as the AR session's button
// needs; it shows again when a session ends).
// --touches plays gestures on the touch screen (the browser's own touch input, as a phone's):
// a JSON list of { after: 'printed line', tap: [x, y] } and
// { after: 'printed line', pinch: { centre: [x, y], from: PIXELS, to: PIXELS, steps: N } }
// and { after: 'printed line', viewport: [width, height] } (the page resized, as a phone turned)
// (CSS pixels of the page), and { after: 'printed line', key: 'Escape' } (a key pressed and let
// go at once, as a quick press) and { after: 'printed line', back: true } (the browser's back, as
// Android's back gesture), each once the program has printed its line, in their order.
// A gesture may wait for the page instead of a printed line: { when: 'EXPRESSION', ... } plays
// once the expression, evaluated in the page, is true; { when: ..., click: 'SELECTOR' } clicks
// an element of the page then (a user gesture).
// --until N:EXPRESSION ends page N once the expression is true (and its script's run, if it has
// one, is over: a script that fails still fails the page), for what the page does besides its
// script (a service worker ready) or a page that runs none, as a user opens it.
// --profile DIR keeps the browser's profile in DIR (made when missing, and kept), so that a later
// run sees what this one left: the store, the service worker and its cache.
// --back-after N goes back in the browser's history once page N has finished, as a user who
// leaves the page, and writes where that led into page.json ("afterBack").
// --viewport N:WxH:DPR[:L,T,R,B] opens page N as a phone's screen of W x H CSS pixels at DPR
// device pixels each, touch and mobile, with the browser's safe-area insets L, T, R, B (CSS
// pixels; a notch, the gesture bar).
// --cpu-profile records each page's run with Chromium's sampling profiler (every 50 us) into
// DIR/<n>/page.cpuprofile (open it in DevTools; scripts/web/profile-summary.mjs sums it up); a
// build linked with --profiling-funcs names the WebAssembly functions in it.
// --camera gives the browser a fake camera that plays the video (looping), its use allowed
// without asking; --inject runs the file's script in each page before the page's own (as
// --fake-xr does). page.json then has the camera path's record (window.flowlens.camera).
// page.json also lists the files in the page's Origin Private File System when the run ended,
// and whether the page held the screen awake then (the Screen Wake Lock).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = process.argv.slice(2);
let out = 'web-output';
let timeoutSeconds = 600;
let fakeXr = null;
const throttle = {};
const noWorkers = new Set();
const viewports = {};
let click = null;
let touches = [];
let cpuProfile = false;
const backAfter = new Set();
const until = {};
let camera = null;
const injected = [];
const urls = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--out') out = args[++i];
  else if (args[i] === '--timeout') timeoutSeconds = Number(args[++i]);
  else if (args[i] === '--fake-xr') fakeXr = fs.readFileSync(args[++i], 'utf8');
  else if (args[i] === '--click') click = args[++i];
  else if (args[i] === '--cpu-profile') cpuProfile = true;
  else if (args[i] === '--back-after') backAfter.add(Number(args[++i]));
  else if (args[i] === '--profile') ++i;
  else if (args[i] === '--until') {
    const text = args[++i];
    until[Number(text.slice(0, text.indexOf(':')))] = text.slice(text.indexOf(':') + 1);
  }
  else if (args[i] === '--camera') camera = path.resolve(args[++i]);
  else if (args[i] === '--inject') injected.push(fs.readFileSync(args[++i], 'utf8'));
  else if (args[i] === '--no-workers') noWorkers.add(Number(args[++i]));
  else if (args[i] === '--touches') touches = JSON.parse(fs.readFileSync(args[++i], 'utf8'));
  else if (args[i] === '--viewport') {
    const [n, size, dpr, insets] = args[++i].split(':');
    const [width, height] = size.split('x').map(Number);
    const [left, top, right, bottom] = (insets || '0,0,0,0').split(',').map(Number);
    viewports[Number(n)] = { width, height, dpr: Number(dpr), insets: { left, top, right, bottom } };
  }
  else if (args[i] === '--throttle') {
    const [n, kbps] = args[++i].split(':').map(Number);
    throttle[n] = kbps;
  }
  else urls.push(args[i]);
}
if (urls.length === 0) {
  console.error('run-page: no page given');
  process.exit(2);
}

let keptProfile = null;
for (let i = 0; i < args.length; ++i) if (args[i] === '--profile') keptProfile = args[i + 1];
if (keptProfile) fs.mkdirSync(keptProfile, { recursive: true });
const profile = keptProfile || fs.mkdtempSync(path.join(os.tmpdir(), 'flowlens-chromium-'));
const chromiumArgs = [
  '--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`, '--window-size=540,960',
  '--disable-gpu-vsync', '--disable-frame-rate-limit',
];
if (process.getuid && process.getuid() === 0) chromiumArgs.push('--no-sandbox');
if (camera) {
  chromiumArgs.push('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
                    `--use-file-for-fake-video-capture=${camera}`);
}

const browser = await puppeteer.launch({
  executablePath: process.env.FLOWLENS_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: chromiumArgs,
  defaultViewport: { width: 540, height: 960, deviceScaleFactor: 1 },
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// One gesture through the browser's touch input. Every change is held a little, so that the
// program's frames see each one (a press, each step of a pinch, a lift).
async function play(client, gesture, page) {
  const touch = (type, points) => client.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  const hold = 150;
  if (gesture.click) {
    await page.click(gesture.click);
  } else if (gesture.key) {
    await page.keyboard.press(gesture.key);
  } else if (gesture.back) {
    await page.evaluate(() => history.back());
  } else if (gesture.viewport) {
    const [width, height] = gesture.viewport;
    await page.setViewport({ width, height, deviceScaleFactor: 1 });
  } else if (gesture.tap) {
    await touch('touchStart', [gesture.tap]);
    await sleep(hold);
    await touch('touchEnd', []);
  } else if (gesture.pinch) {
    const { centre: [x, y], from, to, steps } = gesture.pinch;
    const fingers = (d) => [[x - d / 2, y], [x + d / 2, y]];
    await touch('touchStart', fingers(from));
    await sleep(hold);
    for (let i = 1; i <= steps; ++i) {
      await touch('touchMove', fingers(from + (to - from) * (i / steps)));
      await sleep(hold);
    }
    await touch('touchEnd', []);
  }
  await sleep(hold);
}

let exitCode = 0;
try {
  for (const [index, url] of urls.entries()) {
    const folder = path.join(out, String(index + 1));
    fs.mkdirSync(folder, { recursive: true });
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error(`run-page: page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error' || process.env.FLOWLENS_WEB_VERBOSE) {
        console.error(`run-page: console: ${m.text()}`);
      }
    });
    if (fakeXr) await page.evaluateOnNewDocument(fakeXr);
    for (const script of injected) await page.evaluateOnNewDocument(script);
    if (noWorkers.has(index + 1)) await page.evaluateOnNewDocument(() => { delete window.Worker; });
    if (throttle[index + 1]) {
      await page.emulateNetworkConditions({
        download: throttle[index + 1] * 1024, upload: throttle[index + 1] * 1024, latency: 0,
      });
    }
    const client = await page.target().createCDPSession();
    const viewport = viewports[index + 1];
    if (viewport) {
      await page.setViewport({ width: viewport.width, height: viewport.height,
                               deviceScaleFactor: viewport.dpr, isMobile: true, hasTouch: true });
      await client.send('Emulation.setSafeAreaInsetsOverride', { insets: viewport.insets });
    }
    if (cpuProfile) {
      await client.send('Profiler.enable');
      await client.send('Profiler.setSamplingInterval', { interval: 50 });
      await client.send('Profiler.start');
    }
    // Answers that came from the network, not from the service worker (nor data: or blob:).
    let networkResponses = 0;
    page.on('response', (response) => {
      if (/^https?:/.test(response.url()) && !response.fromServiceWorker()) ++networkResponses;
    });
    const opened = Date.now();
    await page.goto(url, { waitUntil: 'load' });
    let finished = false;
    const pending = touches.slice();
    const deadline = Date.now() + timeoutSeconds * 1000;
    while (Date.now() < deadline) {
      const state = await page.evaluate((end, when) => {
        const s = window.flowlens;
        // eslint-disable-next-line no-eval
        const holds = (expression) => { try { return !!(0, eval)(expression); } catch (e) { return false; } };
        const over = s && (s.exitCode !== null || !!s.error);
        const scripted = new URLSearchParams(location.search).has('script');
        return s ? { done: end === null ? over : (holds(end) && (over || !scripted)) ||
                                           (scripted && over && s.exitCode !== 0),
                     output: s.output, when: when !== null && holds(when) } : null;
      }, until[index + 1] || null, pending.length && pending[0].when ? pending[0].when : null);
      if (state && state.done) {
        finished = true;
        break;
      }
      if (click) {
        const button = await page.$(click);
        if (button && await button.isVisible()) await button.click();
      }
      if (state && pending.length && pending[0].when ? state.when
                                                      : state && pending.length &&
                                                        state.output.includes(pending[0].after)) {
        await play(client, pending.shift(), page);
        continue;
      }
      await sleep(200);
    }
    if (!finished) console.error(`run-page: ${url} did not finish within ${timeoutSeconds} s`);
    if (cpuProfile) {
      const { profile: recorded } = await client.send('Profiler.stop');
      fs.writeFileSync(path.join(folder, 'page.cpuprofile'), JSON.stringify(recorded));
    }
    const result = await page.evaluate(async () => {
      const s = window.flowlens;
      await s.storeIdle();
      const store = [];
      const walk = async (dir, prefix) => {
        for await (const [name, handle] of dir.entries()) {
          if (handle.kind === 'directory') await walk(handle, prefix + name + '/');
          else store.push(prefix + name);
        }
      };
      await walk(await navigator.storage.getDirectory(), '');
      const shots = {};
      for (const [name, bytes] of Object.entries(s.screenshots)) {
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        shots[name] = btoa(text);
      }
      return { output: s.output, log: s.log, exitCode: s.exitCode, error: s.error,
               firstMenuFrameMs: s.firstMenuFrameMs, firstPointsFrameMs: s.firstPointsFrameMs,
               storeRestoreMs: s.storeRestoreMs,
               timings: s.timings || null, store: store.sort(), shots,
               screenSizes: s.screenSizes || [],
               fakeXr: window.flowlensFakeXr ? window.flowlensFakeXr.log : null,
               fakeXrCameraTruth: window.flowlensFakeXr ? window.flowlensFakeXr.cameraTruth : null,
               screenAwake: !!(window.Module && Module.flowlensWakeLock &&
                               typeof Module.flowlensWakeLock.lock === 'object' &&
                               Module.flowlensWakeLock.lock),
               xrStatus: (document.getElementById('xr-status') || {}).textContent || '',
               hint: s.hint || '', camera: s.camera || null,
               markerShown: !!s.markerShown, opened: window.flowlensOpened || null,
               serviceWorker: s.serviceWorker || null, loadedBytes: s.loadedBytes || 0,
               storePersist: s.storePersist === undefined ? null : s.storePersist };
    });
    if (backAfter.has(index + 1)) {
      // A page that kept an entry of its own in the history stays where it is.
      await page.goBack({ timeout: 5000 }).catch(() => null);
      await sleep(500);
      result.afterBack = page.url();
    }
    for (const line of result.output) console.log(line);
    for (const [name, data] of Object.entries(result.shots)) {
      fs.writeFileSync(path.join(folder, name), Buffer.from(data, 'base64'));
    }
    fs.writeFileSync(path.join(folder, 'log.txt'), result.log.join('\n') + '\n');
    fs.writeFileSync(path.join(folder, 'page.json'), JSON.stringify({
      url, seconds: (Date.now() - opened) / 1000, exitCode: result.exitCode, error: result.error,
      firstMenuFrameMs: result.firstMenuFrameMs, firstPointsFrameMs: result.firstPointsFrameMs,
      storeRestoreMs: result.storeRestoreMs,
      timings: result.timings, store: result.store, screenshots: Object.keys(result.shots),
      fakeXr: result.fakeXr, fakeXrCameraTruth: result.fakeXrCameraTruth, xrStatus: result.xrStatus, screenAwake: result.screenAwake,
      screenSizes: result.screenSizes, hint: result.hint, camera: result.camera,
      markerShown: result.markerShown, afterBack: result.afterBack || null,
      opened: result.opened, networkResponses,
      serviceWorker: result.serviceWorker, storePersist: result.storePersist,
      loadedBytes: result.loadedBytes,
    }, null, 2) + '\n');
    if (result.error) console.error(`run-page: ${result.error}`);
    const code = !finished ? 3 : result.error ? 1 : result.exitCode === null ? 0 : result.exitCode;
    if (code !== 0 && exitCode === 0) exitCode = code;
    await page.close();
  }
} finally {
  await browser.close();
  if (!keptProfile) fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(exitCode);
