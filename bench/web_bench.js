#!/usr/bin/env node
// The web interface in headless Chromium against a real fenwixd on loopback, with a list of
// 10,000 downloads:
//   - the first render: from the main page's app:state request over the WebSocket to the first
//     frame with rows drawn (and, for scale, from the start of the navigation);
//   - a dl:tick of 200 running downloads (started now, beside the limit, from a loopback server
//     that trickles their bytes): the tab's script time per tick (the Performance domain's
//     ScriptDuration over a spell, divided by the ticks that came) and the time the tick's message
//     handler runs;
//   - the daemon's CPU per connected browser tab while nothing downloads: fenwixd's CPU time
//     (/proc/PID/stat) over a quiet spell with no tab, then with several signed-in tabs open.
//
//   node bench/web_bench.js BUILD_DIR [downloads] [running] [tabs] [seconds]
//   (a Release build: cmake -DCMAKE_BUILD_TYPE=Release, target fenwixd)
'use strict';

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser } = require('../tests/pages/support/chromium');

const BUILD = process.argv[2];
const COUNT = Number(process.argv[3]) || 10000;
const RUNNING = Number(process.argv[4]) || 200;
const TABS = Number(process.argv[5]) || 5;
const SECONDS = Number(process.argv[6]) || 30;
const REPEATS = Number(process.env.REPEATS) || 5;
const TOKEN = 'web-bench-token';
const TICKS = Number(process.env.TICKS) || 40; // ticks measured (500 ms apart)

if (!BUILD) {
  console.error('usage: node bench/web_bench.js BUILD_DIR [downloads] [running] [tabs] [seconds]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The CPU time of the process, in seconds: user and system time of /proc/PID/stat, which keeps
// the time of threads that ended (a download's threads end when it is paused), in 10 ms steps.
const CLK_TCK = 100; // Linux's USER_HZ
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLK_TCK;
}

// /trickle-N.bin: SIZE bytes, 4 KiB every 250 ms, so a download runs for the whole benchmark.
async function trickleServer(size) {
  const chunk = Buffer.alloc(4096, 7);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
    if (req.method === 'HEAD') return res.end();
    const timer = setInterval(() => res.write(chunk), 250);
    res.on('close', () => clearInterval(timer));
    return undefined;
  });
  server.keepAliveTimeout = 0;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (n) => `http://127.0.0.1:${server.address().port}/trickle-${n}.bin`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A list of `count` downloads in the download list's own form: the first `running` paused at
// zero on the trickling server (to be started), the rest paused half way or finished, as a
// long-used list is.
function makeList(count, running, server, downloads) {
  const records = [];
  for (let i = 0; i < count; i++) {
    const live = i < running;
    const done = !live && i % 3 === 0;
    records.push({
      id: crypto.randomUUID(), url: live ? server.url(i) : `https://downloads.example.com/files/${i}/archive-${i}.zip`,
      finalUrl: null, type: 'http', filename: live ? `trickle-${i}.bin` : `archive-${i}.zip`,
      dir: live ? downloads : '/nonexistent/bench', category: 'compressed', size: live ? 8 << 20 : 50000000 + i,
      sizeEstimated: false, resumable: true, mime: 'application/zip', status: done ? 'completed' : 'paused', error: null,
      addedAt: 1700000000000 + i, completedAt: done ? 1700000100000 + i : null, queuedAt: 0,
      downloaded: live ? 0 : done ? 50000000 + i : 20000000,
      headers: { referrer: `https://example.com/page/${i}`, userAgent: '' }, cookies: '', connections: live ? 1 : 0, description: '',
      segments: live || done ? null : [{ start: 0, end: 24999999, written: 10000000 }, { start: 25000000, end: 50000000 + i - 1, written: 10000000 }],
      hls: null,
    });
  }
  return { downloads: records };
}

async function startDaemon(dir, list) {
  const data = path.join(dir, 'data');
  const downloads = path.join(dir, 'downloads');
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(downloads, { recursive: true });
  fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify({
    language: 'en', theme: 'dark', downloadDir: downloads, categoryFolders: false, connections: 1, extensionCardSeen: true,
    resumeOnStartup: false,
  }));
  if (list) fs.writeFileSync(path.join(data, 'downloads.json'), JSON.stringify(list(downloads)));
  const child = spawn(path.join(BUILD, 'daemon', 'fenwixd'), [`--data=${data}`, '--rpc-listen-port=0', `--rpc-secret=${TOKEN}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`fenwixd exited with ${code}: ${text}`)));
  });
  child.stderr.resume();
  return {
    port, pid: child.pid, link: `http://127.0.0.1:${port}/#token=${TOKEN}`,
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// In the page, before its scripts: when the app:state request goes out, and how long each
// dl:tick message's handlers run (with the number of rows it carried).
function instrument() {
  window.__bench = { asked: 0, drawn: 0, ticks: [] };
  // The frame after the one in which rows first exist has them on the screen.
  const look = () => {
    if (document.querySelector('.row')) requestAnimationFrame(() => { window.__bench.drawn = performance.now(); });
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (text) {
    if (!window.__bench.asked && typeof text === 'string' && text.includes('"c":"app:state"')) window.__bench.asked = performance.now();
    return send.call(this, text);
  };
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, fn, options) {
    if (type !== 'message') return add.call(this, type, fn, options);
    return add.call(this, type, (event) => {
      if (typeof event.data !== 'string' || !event.data.startsWith('F:{"ev":"dl:tick"')) return fn(event);
      const start = performance.now();
      fn(event);
      const took = performance.now() - start;
      window.__bench.ticks.push({ took, rows: JSON.parse(event.data.slice(2)).v.updates.length });
      return undefined;
    }, options);
  };
}

async function openMain(browser, daemon) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.evaluateOnNewDocument(instrument);
  await page.goto(daemon.link, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__bench.drawn > 0, { timeout: 60000 });
  return page;
}

async function scriptSeconds(client) {
  const { metrics } = await client.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ScriptDuration').value;
}

const least = (xs) => Math.min(...xs);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function firstRenders(browser, daemon) {
  const fromAsk = [];
  const fromStart = [];
  for (let r = 0; r < REPEATS; r++) {
    const page = await openMain(browser, daemon);
    const b = await page.evaluate(() => ({ asked: window.__bench.asked, drawn: window.__bench.drawn, rows: window.FenwixMain.state.downloads.size }));
    if (b.rows !== COUNT) throw new Error(`the page holds ${b.rows} downloads, not ${COUNT}`);
    fromAsk.push(b.drawn - b.asked);
    fromStart.push(b.drawn);
    await page.close();
  }
  return { fromAsk, fromStart };
}

async function ticks(browser, daemon) {
  const page = await openMain(browser, daemon);
  const ids = await page.evaluate((n) => [...window.FenwixMain.state.downloads.values()]
    .filter((v) => v.url.includes('/trickle-')).slice(0, n).map((v) => v.id), RUNNING);
  // One at a time: the bridge answers "busy" to a page with too many requests under way.
  await page.evaluate(async (list) => { for (const id of list) await window.fenwix.invoke('dl:startNow', id); }, ids);
  const started = Date.now();
  while ((await page.evaluate(() => [...window.FenwixMain.state.downloads.values()].filter((v) => v.status === 'downloading' && v.received > 0).length)) < RUNNING) {
    if (Date.now() - started > 60000) throw new Error('the downloads did not all start');
    await sleep(250);
  }
  await sleep(1500);
  const client = await page.createCDPSession();
  await client.send('Performance.enable');
  await page.evaluate(() => { window.__bench.ticks = []; });
  const before = await scriptSeconds(client);
  await page.waitForFunction((n) => window.__bench.ticks.length >= n, { timeout: 120000, polling: 1000 }, TICKS);
  const after = await scriptSeconds(client);
  const seen = await page.evaluate(() => window.__bench.ticks);
  await page.evaluate((list) => window.fenwix.invoke('dl:pause', list), ids);
  await page.close();
  return { perTick: ((after - before) * 1000) / seen.length, seen };
}

async function idleCost(browser, daemon) {
  const spell = async () => {
    const before = cpuSeconds(daemon.pid);
    await sleep(SECONDS * 1000);
    return (cpuSeconds(daemon.pid) - before) / SECONDS;
  };
  await sleep(5000); // the paused downloads' threads gone, the last events sent
  const alone = await spell();
  const pages = [];
  for (let i = 0; i < TABS; i++) pages.push(await openMain(browser, daemon));
  await sleep(2000);
  const withTabs = await spell();
  for (const p of pages) await p.close();
  return { alone, withTabs };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-web-bench-'));
  const server = await trickleServer(8 << 20);
  const browser = await launchBrowser();
  const daemon = await startDaemon(dir, (downloads) => makeList(COUNT, RUNNING, server, downloads));
  try {
    console.log(`fenwixd (${BUILD}) on loopback, ${COUNT} downloads, Chromium headless, viewport 1400×900, ${os.cpus().length} cores`);
    const r = await firstRenders(browser, daemon);
    console.log(`first render, app:state asked over the WebSocket → first frame with rows: least ${least(r.fromAsk).toFixed(1)} ms, median ${median(r.fromAsk).toFixed(1)} ms (${REPEATS} tabs)`);
    console.log(`${''.padEnd(4)}navigation start → first frame with rows:                  least ${least(r.fromStart).toFixed(1)} ms, median ${median(r.fromStart).toFixed(1)} ms`);

    const t = await ticks(browser, daemon);
    const rows = t.seen.map((x) => x.rows);
    console.log(`dl:tick of ${RUNNING} running among ${COUNT}: script ${t.perTick.toFixed(2)} ms per tick (${t.seen.length} ticks, ${least(rows)}–${Math.max(...rows)} rows each);` +
      ` message handler median ${median(t.seen.map((x) => x.took)).toFixed(2)} ms, most ${Math.max(...t.seen.map((x) => x.took)).toFixed(2)} ms`);

    const idle = await idleCost(browser, daemon);
    console.log(`fenwixd idle over ${SECONDS} s: ${(idle.alone * 100).toFixed(3)} % of a core without a tab, ${(idle.withTabs * 100).toFixed(3)} % with ${TABS} signed-in tabs` +
      ` → ${(((idle.withTabs - idle.alone) / TABS) * 100).toFixed(3)} % of a core per tab`);
  } finally {
    await daemon.stop();
    await browser.close();
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
