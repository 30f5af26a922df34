#!/usr/bin/env node
// The main window page with 10,000 downloads in headless Chromium, measured with the browser's own
// counters (the Performance domain's script, style-recalculation and layout durations):
//   - the first render of the list from the app:state answer;
//   - a dl:tick that updates 200 running downloads among 10,000 (per tick), with the rows the
//     program sends: each download's id and the values that changed;
//   - scrolling through the list (long tasks over 50 ms, and the cost per frame);
//   - the details drawer's canvases redrawn on every frame.
// Usage: [DENSITY=compact] node bench/pages_bench.js [downloads] [running]
'use strict';

const path = require('node:path');
const { startServer } = require('../tests/pages/support/serve');
const { launchBrowser } = require('../tests/pages/support/chromium');
const { appState, detailHandlers } = require('../tests/pages/support/fixtures');
const { installStandin } = require('../tests/pages/support/standin');
const { many } = require('../tests/pages/support/views');

const COUNT = Number(process.argv[2]) || 10000;
// The list's density: two-line rows ("comfortable", 64 px) or one-line rows ("compact", 32 px).
const DENSITY = process.env.DENSITY === 'compact' ? 'compact' : 'comfortable';
const RUNNING = Number(process.argv[3]) || 200;
const TICKS = 60;
const SCROLL_FRAMES = 300;
const DRAW_FRAMES = 120;

const ms = (seconds) => (seconds * 1000).toFixed(2);

async function counters(client) {
  const { metrics } = await client.send('Performance.getMetrics');
  const get = (name) => (metrics.find((m) => m.name === name) || { value: 0 }).value;
  return { script: get('ScriptDuration'), style: get('RecalcStyleDuration'), layout: get('LayoutDuration'), task: get('TaskDuration') };
}

function delta(a, b, n = 1) {
  return {
    script: (b.script - a.script) / n,
    style: (b.style - a.style) / n,
    layout: (b.layout - a.layout) / n,
    task: (b.task - a.task) / n,
  };
}

function show(label, d) {
  const sum = d.script + d.style + d.layout;
  console.log(`${label.padEnd(44)} script ${ms(d.script).padStart(8)} ms  style ${ms(d.style).padStart(7)} ms  layout ${ms(d.layout).padStart(7)} ms  = ${ms(sum).padStart(8)} ms  (all tasks ${ms(d.task)} ms)`);
}

const frames = (page, n) => page.evaluate((k) => new Promise((done) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
  step(k);
}), n);

const REPEATS = Number(process.env.REPEATS) || 5;

// The least of several measurements: on a shared machine the other processes only ever add time.
function least(runs) {
  const keys = ['script', 'style', 'layout', 'task'];
  const sum = (d) => d.script + d.style + d.layout;
  const best = runs.reduce((a, b) => (sum(b) < sum(a) ? b : a));
  return Object.fromEntries(keys.map((k) => [k, best[k]]));
}

// Opens the page with the app:state answer held back; its text is made beforehand, as the native
// side would send it.
async function openHeld(browser, server, stateText) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.evaluateOnNewDocument(`(${installStandin})({}, ${detailHandlers.toString()});`);
  await page.evaluateOnNewDocument((text) => {
    const post = window.chrome.webview.postMessage;
    window.chrome.webview.postMessage = (message) => {
      const m = JSON.parse(message);
      if (m.c !== 'app:state') return post(message);
      window.__standin.sent.push(message);
      window.__release = () => window.__standin.raw('F:{"r":' + m.i + ',"v":' + text + '}');
      return undefined;
    };
  }, stateText);
  const client = await page.createCDPSession();
  await client.send('Performance.enable');
  await page.goto(server.url + '/renderer/index.html', { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__release === 'function');
  await frames(page, 3);
  return { page, client };
}

async function firstRender(page, client) {
  const before = await counters(client);
  const wall = await page.evaluate(() => new Promise((done) => {
    const start = performance.now();
    setTimeout(() => window.__release(), 0);
    const wait = () => (document.querySelector('.row') ? requestAnimationFrame(() => done(performance.now() - start)) : requestAnimationFrame(wait));
    requestAnimationFrame(wait);
  }));
  await frames(page, 2);
  return Object.assign(delta(before, await counters(client)), { wall });
}

async function main() {
  const server = await startServer();
  const browser = await launchBrowser();
  const downloads = many(COUNT, RUNNING);
  const stateText = JSON.stringify(appState({ downloads, lang: 'fa', theme: 'dark', extra: { density: DENSITY } }));
  console.log(`${COUNT} downloads, ${RUNNING} running, ${DENSITY} rows, Chromium headless, viewport 1400×900; least of ${REPEATS} runs`);

  const renders = [];
  for (let r = 1; r < REPEATS; r++) {
    const held = await openHeld(browser, server, stateText);
    renders.push(await firstRender(held.page, held.client));
    await held.page.close();
  }
  const { page, client } = await openHeld(browser, server, stateText);
  renders.push(await firstRender(page, client));
  show('first render (answer to first frame)', least(renders));
  console.log(`${''.padEnd(44)} wall time to the first drawn frame: least ${Math.min(...renders.map((r) => r.wall)).toFixed(1)} ms`);
  let before;

  // Ticks: the updates are made as text beforehand, as the native side sends them: for each
  // running download its id and what changed since the previous tick.
  await page.evaluate((count, running) => {
    const views = [...window.FenwixMain.state.downloads.values()].filter((v) => v.status === 'downloading').slice(0, running);
    window.__ticks = [];
    for (let k = 0; k < 60; k++) {
      const updates = views.map((v) => ({ id: v.id, received: Math.min(v.size, v.received + k * 65536), speed: v.speed + (k % 5) * 4096, eta: Math.max(0, v.eta - k), elapsed: v.elapsed + k * 500 }));
      window.__ticks.push('F:' + JSON.stringify({ ev: 'dl:tick', v: { updates, speed: 12345678 + k } }));
    }
  }, COUNT, RUNNING);
  const tick = async (label, setup) => {
    if (setup) await setup();
    const runs = [];
    for (let r = 0; r < REPEATS; r++) {
      await frames(page, 3);
      before = await counters(client);
      for (let k = 0; k < TICKS / 2; k++) {
        await page.evaluate((i) => setTimeout(() => window.__standin.raw(window.__ticks[i]), 0), (r * 7 + k) % TICKS);
        await frames(page, 2);
      }
      runs.push(delta(before, await counters(client), TICKS / 2));
    }
    show(label, least(runs));
  };
  await tick(`dl:tick of ${RUNNING} among ${COUNT} (per tick)`);
  if (process.env.IDLE) {
    await page.evaluate(() => { window.FenwixMain.state.status = 'active'; window.FenwixMain.requestRender(); });
    await frames(page, 5);
    before = await counters(client);
    await frames(page, 120);
    show('idle frames, running rows in view (per frame)', delta(before, await counters(client), 120));
    await page.evaluate(() => { window.FenwixMain.state.status = 'all'; window.FenwixMain.requestRender(); });
  }
  await tick('… with only running rows in view', () => page.evaluate(() => {
    window.FenwixMain.state.status = 'active';
    window.FenwixMain.requestRender();
  }));
  await tick('… with the drawer open on a running download', () => page.evaluate(() => {
    const id = window.FenwixMain.state.order[0];
    window.FenwixMain.setSelection({ selected: new Set([id]), anchor: id, cursor: id });
    window.FenwixMain.setDetailsOpen(true);
  }));
  await page.evaluate(() => {
    window.FenwixMain.setSelection({ selected: new Set(), anchor: null, cursor: null });
    window.FenwixMain.clearFilters();
  });

  // Scrolling: 300 frames, three rows a frame down and back up, watching for long tasks.
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask' });
  });
  await frames(page, 3);
  before = await counters(client);
  const frameTimes = await page.evaluate((n) => new Promise((done) => {
    const rows = document.getElementById('rows');
    const times = [];
    let last = performance.now();
    let k = 0;
    const step = (now) => {
      times.push(now - last);
      last = now;
      rows.scrollTop += k < n / 2 ? 192 : -192;
      if (++k < n) requestAnimationFrame(step);
      else done(times);
    };
    requestAnimationFrame(step);
  }), SCROLL_FRAMES);
  show(`scrolling (per frame, ${SCROLL_FRAMES} frames)`, delta(before, await counters(client), SCROLL_FRAMES));
  const longTasks = await page.evaluate(() => window.__long);
  frameTimes.sort((a, b) => a - b);
  console.log(`${''.padEnd(44)} long tasks over 50 ms: ${longTasks.length}${longTasks.length ? ' (longest ' + Math.max(...longTasks).toFixed(0) + ' ms)' : ''}; frame interval median ${frameTimes[frameTimes.length >> 1].toFixed(1)} ms, 99th ${frameTimes[Math.floor(frameTimes.length * 0.99)].toFixed(1)} ms`);

  // The drawer's canvases on every frame.
  await page.evaluate(() => {
    const id = window.FenwixMain.state.order[0];
    window.__standin.details = { [id]: { segments: Array.from({ length: 32 }, (_, i) => ({ start: i * 1000, end: i * 1000 + 999, done: 500, active: i % 2 === 0 })), history: Array.from({ length: 90 }, (_, i) => 1e6 + i * 1e4) } };
    window.FenwixMain.setSelection({ selected: new Set([id]), anchor: id, cursor: id });
    window.FenwixMain.setDetailsOpen(true);
  });
  await new Promise((done) => setTimeout(done, 1000));
  before = await counters(client);
  await page.evaluate((n) => new Promise((done) => {
    let k = 0;
    const step = () => {
      window.dispatchEvent(new Event('resize'));
      if (++k < n) requestAnimationFrame(step);
      else requestAnimationFrame(done);
    };
    requestAnimationFrame(step);
  }), DRAW_FRAMES);
  show(`resize redraw with the drawer open (per frame)`, delta(before, await counters(client), DRAW_FRAMES));

  // For scale on this machine at this moment: a bare page of 10,000 divs whose text changes in
  // 200 of them per tick.
  const bare = await browser.newPage();
  await bare.setViewport({ width: 1400, height: 900 });
  await bare.setContent('<body style="margin:0;font:14px sans-serif"></body>');
  await bare.evaluate((count) => {
    const rows = [];
    for (let i = 0; i < count; i++) {
      const div = document.createElement('div');
      div.textContent = 'row ' + i + ' 0 MB/s';
      document.body.appendChild(div);
      rows.push(div);
    }
    window.__rows = rows;
  }, COUNT);
  const bareClient = await bare.createCDPSession();
  await bareClient.send('Performance.enable');
  await frames(bare, 3);
  before = await counters(bareClient);
  for (let k = 0; k < TICKS; k++) {
    await bare.evaluate((i, running) => setTimeout(() => {
      for (let j = 0; j < running; j++) window.__rows[j * 50].textContent = 'row ' + j + ' ' + i + ' MB/s';
    }, 0), k, RUNNING);
    await frames(bare, 2);
  }
  show(`bare page: ${RUNNING} of ${COUNT} divs change text (per tick)`, delta(before, await counters(bareClient), TICKS));

  await browser.close();
  await server.close();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
