// Opens the tracker's bench page (bench/web/tracker-bench.html) in Debian's Chromium, headless,
// and prints its result as JSON.
//   node tracker-bench.mjs URL
import puppeteer from 'puppeteer-core';

const url = process.argv[2];
const args = ['--headless=new', '--disable-background-networking', '--disable-component-update',
              '--no-first-run'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: process.env.FLOWLENS_CHROMIUM || '/usr/bin/chromium', headless: true, args,
});
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`tracker-bench: page error: ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.trackerBench && window.trackerBench.done,
                             { timeout: 600000, polling: 500 });
  const result = await page.evaluate(() => window.trackerBench);
  if (result.error) {
    console.error(`tracker-bench: ${result.error}`);
    process.exitCode = 1;
  }
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
