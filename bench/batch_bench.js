#!/usr/bin/env node
// The batch dialog with many links in headless Chromium, measured with the browser's own counters
// (the Performance domain's script, style-recalculation and layout durations) and the page's clock:
//   - the first render of the list from the "batch:init" answer;
//   - one keystroke in the filter box (the list filtered and drawn again), typing "file-12" key by
//     key and then deleting it again;
//   - one click on a type chip.
// Usage: node bench/batch_bench.js [links]   (REPEATS=n, default 5; least, median and most of the runs;
// the first run is the browser's first page, with nothing compiled or cached yet)
'use strict';

const { startServer } = require('../tests/pages/support/serve');
const { launchBrowser } = require('../tests/pages/support/chromium');
const { installStandin } = require('../tests/pages/support/standin');
const { batchFixtures, linkItems } = require('../tests/pages/support/dialogs');

const COUNT = Number(process.argv[2]) || 5000;
const REPEATS = Number(process.env.REPEATS) || 5;
const TYPED = 'file-12';

async function counters(client) {
  const { metrics } = await client.send('Performance.getMetrics');
  const get = (name) => (metrics.find((m) => m.name === name) || { value: 0 }).value;
  return get('ScriptDuration') + get('RecalcStyleDuration') + get('LayoutDuration');
}

// Opens the page with the "batch:init" answer held back until `__release()`; its text is made
// beforehand, as the native side would send it.
async function openHeld(browser, server, initText) {
  const page = await browser.newPage();
  await page.setViewport({ width: 820, height: 600 });
  const fixtures = batchFixtures({ lang: 'en' });
  delete fixtures['batch:init'];
  await page.evaluateOnNewDocument(`(${installStandin})(${JSON.stringify(fixtures)}, null);`);
  await page.evaluateOnNewDocument((text) => {
    const post = window.chrome.webview.postMessage;
    window.chrome.webview.postMessage = (message) => {
      const m = JSON.parse(message);
      if (m.c !== 'batch:init') return post(message);
      window.__release = () => window.__standin.raw('F:{"r":' + m.i + ',"v":' + text + '}');
      return undefined;
    };
  }, initText);
  const client = await page.createCDPSession();
  await client.send('Performance.enable');
  await page.goto(server.url + '/renderer/batch.html?id=1' + (process.env.NO_EARLY_ENV ? '' : '&lang=en&theme=dark'), { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__release === 'function');
  return { page, client };
}

// Runs `act` in the page and returns the page's time from it to the next drawn frame, and the
// browser's script + style + layout time in between.
async function measure(page, client, act) {
  const before = await counters(client);
  const wall = await page.evaluate(`new Promise((done) => {
    const start = performance.now();
    (${act})();
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
  })`);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return { wall, work: (await counters(client)) - before };
}

const median = (values) => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)];
};

const row = (label, runs) => {
  const walls = runs.map((r) => r.wall);
  const work = Math.min(...runs.map((r) => r.work)) * 1000;
  console.log(`${label.padEnd(40)} to the next frame: least ${Math.min(...walls).toFixed(1)} ms, median ${median(walls).toFixed(1)} ms, most ${Math.max(...walls).toFixed(1)} ms   script+style+layout least ${work.toFixed(1)} ms`);
};

async function main() {
  const server = await startServer();
  const browser = await launchBrowser();
  const initText = JSON.stringify(batchFixtures({ lang: 'en', items: linkItems(COUNT) })['batch:init']);
  console.log(`batch dialog, ${COUNT} links, Chromium headless, 820×600; ${REPEATS} runs`);
  const renders = [];
  const keys = [];
  const chips = [];
  for (let r = 0; r < REPEATS; r++) {
    const { page, client } = await openHeld(browser, server, initText);
    renders.push(await measure(page, client, '() => window.__release()'));
    await page.waitForSelector('.b-row');
    for (const text of [...Array.from(TYPED, (_, i) => TYPED.slice(0, i + 1)), ...Array.from(TYPED, (_, i) => TYPED.slice(0, TYPED.length - 1 - i))]) {
      keys.push(await measure(page, client, `() => {
        const f = document.getElementById('filter');
        f.value = ${JSON.stringify(text)};
        f.dispatchEvent(new Event('input'));
      }`));
    }
    chips.push(await measure(page, client, "() => document.querySelector('.type-chip[data-type=\"music\"]').click()"));
    await page.close();
  }
  row('first render', renders);
  row(`filter keystroke (${keys.length} keys)`, keys);
  row('type chip', chips);
  await browser.close();
  await server.close();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
