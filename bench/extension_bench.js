#!/usr/bin/env node
// What the browser extension costs, measured in Debian's Chromium with the browser's own counters:
//
//   1. The page script on a page with 5,000 links (half of them to files): its CPU time and the
//      renderer's tasks over 50 ms while the page loads, against the same page without the
//      extension; then every link hovered in a task of its own: the time from the pointer event to
//      the button standing beside the link, the page script's CPU time, and the longest task.
//      CPU (thread) times come from a Chromium trace, so a busy machine does not inflate them.
//   2. The background worker's JavaScript heap after it has sniffed 1,000 media responses in one
//      tab, and after 1,000 more spread over 40 tabs, against the heap right after start.
//
//   bench/extension_bench.js [links=5000] [responses=1000]
//
// Runs itself in a network namespace of its own (tests/extension/support/private_net.sh) with the
// tests' stand-in program on the extension's first port. Prints a table; not run by CI.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '..');
const SUPPORT = path.join(ROOT, 'tests', 'extension', 'support');

if (process.env.FENWIX_PRIVATE_NET !== '1') {
  const run = spawnSync(path.join(SUPPORT, 'private_net.sh'), [process.execPath, __filename, ...process.argv.slice(2)], {
    stdio: 'inherit', env: { ...process.env, FENWIX_PRIVATE_NET: '1' },
  });
  process.exit(run.status === null ? 1 : run.status);
}

const { startStandin } = require(path.join(SUPPORT, 'program_standin'));
const { chromiumDriver } = require(path.join(SUPPORT, 'browsers'));

const LINKS = Number(process.argv[2] || 5000);
const RESPONSES = Number(process.argv[3] || 1000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'];

// CPU time (thread time, so a busy machine does not inflate it) from a trace: what the page
// script ran, and the renderer's tasks over 50 ms.
function traceFigures(trace) {
  const events = JSON.parse(Buffer.from(trace).toString('utf8')).traceEvents.filter((e) => e.ph === 'X' && typeof e.tdur === 'number');
  const fromPageScript = (e) => {
    const data = (e.args && (e.args.data || e.args.beginData)) || {};
    return String(data.url || '').endsWith('/content.js');
  };
  const ours = events.filter((e) => ['EvaluateScript', 'FunctionCall', 'v8.compile'].includes(e.name) && fromPageScript(e));
  const scriptUs = ours.reduce((sum, e) => sum + e.tdur, 0);
  const longestCall = Math.max(0, ...ours.map((e) => e.tdur)) / 1000;
  if (process.env.FENWIX_TRACE_DUMP) {
    const byName = {};
    for (const e of events.filter(fromPageScript)) byName[e.name] = (byName[e.name] || 0) + e.tdur;
    console.error('page script events (µs):', JSON.stringify(byName));
  }
  const tasks = events.filter((e) => e.name === 'RunTask').map((e) => e.tdur / 1000);
  return { scriptMs: scriptUs / 1000, longestCall, longTasks: tasks.filter((d) => d > 50).map((d) => Math.round(d)), longestTask: Math.max(0, ...tasks) };
}

async function traced(page, work) {
  await page.tracing.start({ categories: TRACE_CATEGORIES });
  const result = await work();
  const figures = traceFigures(await page.tracing.stop());
  return { ...result, ...figures };
}

function linkPage(count) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const href = i % 2 ? `/files/f${i}.zip` : `/pages/p${i}.html`;
    rows.push(`<li><a href="${href}">Link number ${i} with some words</a></li>`);
  }
  return `<!doctype html><html><head><meta charset="utf-8"><title>links</title>
<style>body{font:14px sans-serif;margin:20px}</style></head><body><ul>${rows.join('')}</ul></body></html>`;
}

// Media responses with a known size, cheap to serve: one byte of a large file.
function startServer() {
  const page = linkPage(LINKS);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/links.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(page);
    }
    if (url.pathname === '/blank.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end('<!doctype html><title>sniff</title>');
    }
    if (url.pathname.startsWith('/media/')) {
      res.writeHead(206, { 'Content-Type': 'video/mp4', 'Content-Range': 'bytes 0-0/50000000', 'Content-Length': 1, 'Cache-Control': 'no-store' });
      return res.end('x');
    }
    res.writeHead(404);
    return res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

async function loadFigures(page, url) {
  return traced(page, async () => {
    await page.goto(url, { waitUntil: 'load' });
    await sleep(1500);
    return {};
  });
}

// Every link gets a pointer-over event in a task of its own after a frame, where the page is; the time until the
// button is placed (its width measured, so its layout is included), measured in the page so that
// the driver's round trips do not count. For links in view the overlay must then stand beside
// the link for file links and nowhere near it for the others.
async function hoverSweep(page) {
  return page.evaluate(async () => {
    const links = [...document.querySelectorAll('a')];
    const times = [];
    let checked = 0;
    let wrong = 0;
    const nextTask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
    for (const a of links) {
      const r = a.getBoundingClientRect();
      const t0 = performance.now();
      a.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, composed: true, clientX: r.left + 2, clientY: r.top + 2 }));
      times.push(performance.now() - t0);
      if (r.bottom < innerHeight && r.right + 60 < innerWidth) {
        const probe = document.elementFromPoint(r.right + 30, r.top + r.height / 2);
        const shown = Boolean(probe && probe.localName === 'fenwix-overlay');
        checked++;
        if (shown !== a.pathname.endsWith('.zip')) wrong++;
      }
      // A scroll hides the button at once; then a frame goes by, as between real pointer events.
      window.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(() => r()));
      await nextTask();
    }
    await new Promise((r) => setTimeout(r, 200));
    times.sort((x, y) => x - y);
    return {
      links: links.length, checked, wrong, median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1],
    };
  });
}

async function workerHeap(driver) {
  const target = driver.browser.targets().find((t) => t.type() === 'service_worker' && t.url().endsWith('/background.js'));
  const cdp = await target.createCDPSession();
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}

async function sniff(page, origin, count, tag) {
  await page.evaluate(async (n, t) => {
    const batch = 50;
    for (let i = 0; i < n; i += batch) {
      await Promise.all(Array.from({ length: Math.min(batch, n - i) }, (_, k) => fetch(`/media/${t}-${i + k}.mp4`).then((r) => r.arrayBuffer())));
    }
  }, count, tag);
}

async function main() {
  const program = await startStandin({ firstPort: 58321 });
  const { server, origin } = await startServer();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-extension-bench-'));
  fs.cpSync(path.join(ROOT, 'embedded', 'extension'), folder, { recursive: true });
  const plain = await puppeteer.launch({
    executablePath: process.env.FENWIX_CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-bench-plain-')),
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const driver = await chromiumDriver({ extensionDir: folder });
  try {
    await program.until((log) => log.seen.length > 0, 20000);
    const rows = [];

    const plainPage = await plain.newPage();
    await plainPage.setViewport({ width: 1280, height: 860 });
    const without = await loadFigures(plainPage, `${origin}/links.html`);
    const page = await driver.newPage();
    const withExt = await loadFigures(page, `${origin}/links.html`);
    const ms = (v) => `${v.toFixed(1)} ms`;
    rows.push([`page load, ${LINKS} links: page script CPU`, `${ms(withExt.scriptMs)} (longest single run ${ms(withExt.longestCall)})`]);
    rows.push(['page load: longest task (CPU)', `${ms(without.longestTask)} without the extension, ${ms(withExt.longestTask)} with`]);
    rows.push(['page load: tasks over 50 ms (CPU)', `without [${without.longTasks.join(', ')}], with [${withExt.longTasks.join(', ')}]`]);
    const sweep = await traced(page, () => hoverSweep(page));
    rows.push([`link button, all ${sweep.links} links hovered`, `${sweep.checked} in view checked, ${sweep.wrong} wrong`]);
    rows.push(['pointer on a link → button placed (wall)', `median ${sweep.median.toFixed(2)} ms, p95 ${sweep.p95.toFixed(2)} ms, max ${sweep.max.toFixed(2)} ms`]);
    rows.push(['page script CPU while hovering', `${ms(sweep.scriptMs)} in all, ${(sweep.scriptMs * 1000 / sweep.links).toFixed(0)} µs a link, longest single run ${ms(sweep.longestCall)}`]);
    rows.push(['hovering: longest task (CPU)', `${ms(sweep.longestTask)}; tasks over 50 ms: [${sweep.longTasks.join(', ')}]`]);

    // A navigation wakes the worker if the browser stopped it meanwhile.
    const tab = await driver.newPage();
    await tab.goto(`${origin}/blank.html`);
    await driver.inExtension(() => true);
    const fresh = await workerHeap(driver);
    await sniff(tab, origin, RESPONSES, 'one');
    await sleep(1500);
    const oneTab = await workerHeap(driver);
    const tabs = [];
    for (let i = 0; i < 40; i++) {
      const p = await driver.newPage();
      await p.goto(`${origin}/blank.html`);
      tabs.push(p);
    }
    await Promise.all(tabs.map((p, i) => sniff(p, origin, Math.ceil(RESPONSES / 40), `t${i}`)));
    await sleep(2000);
    const manyTabs = await workerHeap(driver);
    const kb = (b) => `${(b / 1024).toFixed(0)} KB`;
    rows.push(['worker heap after start', kb(fresh)]);
    rows.push([`worker heap after ${RESPONSES} responses in one tab`, `${kb(oneTab)} (+${kb(oneTab - fresh)})`]);
    rows.push([`… and ${RESPONSES} more over 40 tabs`, `${kb(manyTabs)} (+${kb(manyTabs - fresh)} over the start)`]);

    const width = Math.max(...rows.map((r) => r[0].length));
    for (const [k, v] of rows) console.log(`${k.padEnd(width)}  ${v}`);
  } finally {
    await driver.close();
    await plain.close();
    server.close();
    await program.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
