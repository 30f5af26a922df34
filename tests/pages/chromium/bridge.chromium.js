// The page script every page gets from the native side, in headless Chromium with a stand-in for
// the native side's message channel.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { startServer } = require('../support/serve');
const { launchBrowser, openPage, sent, push, waitSent, frames } = require('../support/chromium');

const FIXTURE = path.join(__dirname, '..', 'fixtures', 'bridge.html');
let browser;
let server;
let regionsServer;

before(async () => {
  const pages = { '/renderer/index.html': FIXTURE, '/renderer/popup.html': FIXTURE };
  server = await startServer({ pages });
  regionsServer = await startServer({ pages, nativeRegions: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
  await regionsServer.close();
});

const main = (options) => openPage(browser, server.url + '/renderer/index.html', options);
const popup = (options) => openPage(browser, server.url + '/renderer/popup.html', options);

async function pressAt(page, selector, clickCount = 1) {
  const box = await (await page.$(selector)).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { count: clickCount });
}

test('requests are numbered, answered with their value or rejected with the error', async () => {
  const page = await main({ fixtures: { 'app:state': { version: '1.2' }, 'dl:pause': null, 'add:probe': { __error: 'boom' } } });
  const results = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ v: v === undefined ? '(no value)' : v }), (e) => ({ e: e.message, isError: e instanceof Error }));
    return Promise.all([
      settle(window.fenwix.invoke('app:state')),
      settle(window.fenwix.invoke('dl:pause', ['a', 'b'], 3)),
      settle(window.fenwix.invoke('add:probe')),
      settle(window.fenwix.invoke('no:such')),
    ]);
  });
  assert.deepStrictEqual(results, [
    { v: { version: '1.2' } },
    { v: '(no value)' },
    { e: 'boom', isError: true },
    { e: 'blocked channel no:such', isError: true },
  ]);
  assert.deepStrictEqual((await sent(page)).filter((m) => m.i), [
    { i: 1, c: 'app:state', a: [] },
    { i: 2, c: 'dl:pause', a: [['a', 'b'], 3] },
    { i: 3, c: 'add:probe', a: [] },
    { i: 4, c: 'no:such', a: [] },
  ]);
  const api = await page.evaluate(() => ({ shell: window.fenwix.shell, frozen: Object.isFrozen(window.fenwix) }));
  assert.deepStrictEqual(api, { shell: 'native', frozen: true });
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('replies nobody waits for and texts that are not messages are ignored', async () => {
  const page = await main({ handlers: (standin) => ({ 'slow:echo': (x) => new Promise((done) => { standin.release = () => done(x); }) }) });
  const value = await page.evaluate(async () => {
    const pendingReply = window.fenwix.invoke('slow:echo', 'late');
    const seen = [];
    window.fenwix.on('ping', (v) => seen.push(v));
    for (const text of ['F:{"r":7,"v":"stray"}', 'F:{"r":1,"v":"forged"', 'F:not json', '{"ev":"ping","v":1}', 'F:"ev"', 'F:null', 'hello']) {
      window.__standin.raw(text);
    }
    window.__standin.raw(42);
    window.__standin.push('ping', 2);
    window.__standin.release();
    return { reply: await pendingReply, seen };
  });
  assert.deepStrictEqual(value, { reply: 'late', seen: [2] });
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('events reach every listener even when one throws; a removed listener hears nothing', async () => {
  const page = await main();
  const heard = await page.evaluate(() => {
    const log = [];
    window.fenwix.on('dl:changed', () => { throw new Error('first listener fails'); });
    window.fenwix.on('dl:changed', (v) => log.push(['second', v]));
    const off = window.fenwix.on('dl:changed', (v) => log.push(['third', v]));
    window.fenwix.on('dl:removed', (v) => log.push(['removed', v]));
    window.__standin.push('dl:changed', { id: 'x' });
    off();
    window.__standin.push('dl:changed', { id: 'y' });
    window.__standin.push('dl:removed', ['x']);
    return log;
  });
  assert.deepStrictEqual(heard, [['second', { id: 'x' }], ['third', { id: 'x' }], ['second', { id: 'y' }], ['removed', ['x']]]);
  assert.strictEqual(page.errors.length, 2, 'each throw is written to the console');
  assert.match(page.errors[0].message, /dl:changed/);
  await page.close();
});

test('a heartbeat is answered at once with exactly {"c":"hb"}, and not handed to listeners', async () => {
  const page = await main();
  const texts = await page.evaluate(() => {
    let heard = false;
    window.fenwix.on('hb', () => { heard = true; });
    window.__standin.sent.length = 0;
    window.__standin.push('hb');
    return { sent: window.__standin.sent.slice(), heard };
  });
  assert.deepStrictEqual(texts, { sent: ['{"c":"hb"}'], heard: false });
  await page.close();
});

test('win:maximized sets the root class, hides the edge grips and still reaches listeners', async () => {
  const page = await main();
  const state = () => page.evaluate(() => ({
    maximized: document.documentElement.classList.contains('maximized'),
    grips: [...document.querySelectorAll('.fenwix-edge')].filter((g) => g.getBoundingClientRect().width > 0).length,
  }));
  assert.deepStrictEqual(await state(), { maximized: false, grips: 8 });
  await page.evaluate(() => { window.heard = []; window.fenwix.on('win:maximized', (v) => window.heard.push(v)); });
  await push(page, 'win:maximized', true);
  assert.deepStrictEqual(await state(), { maximized: true, grips: 0 });
  await push(page, 'win:maximized', false);
  assert.deepStrictEqual(await state(), { maximized: false, grips: 8 });
  assert.deepStrictEqual(await page.evaluate(() => window.heard), [true, false]);
  await page.close();
});

test('title bar: a press drags, a double press on a resizable window toggles maximise, controls do not', async () => {
  const page = await main();
  const classes = await page.evaluate(() => document.documentElement.className);
  assert.match(classes, /native-shell/);
  assert.match(classes, /custom-caption/);
  await pressAt(page, '#logo');
  await pressAt(page, '#head-text');
  await pressAt(page, '#gap', 2);
  for (const control of ['#btn', '#no-drag', '#head-label', '#content']) await pressAt(page, control);
  await page.mouse.click(200, 20, { button: 'right' });
  const chrome = (await sent(page)).filter((m) => m.c.startsWith('win:'));
  assert.deepStrictEqual(chrome, [
    { c: 'win:drag' }, { c: 'win:drag' }, { c: 'win:drag' }, { c: 'win:toggleMax' },
  ]);
  const prevented = await page.evaluate(() => {
    const down = new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true });
    document.getElementById('logo').dispatchEvent(down);
    return down.defaultPrevented;
  });
  assert.strictEqual(prevented, true);
  await page.close();
});

test('caption buttons minimise, toggle maximise and close the main window', async () => {
  const page = await main();
  for (const cap of ['min', 'max', 'close']) await pressAt(page, `[data-cap="${cap}"]`);
  const chrome = (await sent(page)).filter((m) => m.c.startsWith('win:'));
  assert.deepStrictEqual(chrome, [{ c: 'win:minimize' }, { c: 'win:toggleMax' }, { c: 'win:close' }]);
  await page.close();
});

test('a window that is not resizable drags on every press and has no grips, caption wiring or bands', async () => {
  const page = await popup();
  await pressAt(page, '#logo', 2);
  await pressAt(page, '[data-cap="close"]');
  await frames(page, 3);
  const state = await page.evaluate(() => ({
    grips: document.querySelectorAll('.fenwix-edge').length,
    classes: document.documentElement.className,
  }));
  assert.deepStrictEqual(state, { grips: 0, classes: 'native-shell' });
  assert.deepStrictEqual((await sent(page)).map((m) => m.c), ['win:drag', 'win:drag']);
  await page.close();
});

test('with native title-bar regions the page sends no drag of its own', async () => {
  const page = await openPage(browser, regionsServer.url + '/renderer/index.html');
  await pressAt(page, '#logo', 2);
  assert.deepStrictEqual((await sent(page)).filter((m) => m.c === 'win:drag' || m.c === 'win:toggleMax'), []);
  await page.close();
});

test('eight edge grips sit on top of everything and start a resize from their edge', async () => {
  const width = 800;
  const height = 600;
  const page = await main({ viewport: { width, height } });
  const S = 5;
  const want = {
    n: [S, 0, width - 2 * S, S, 'ns-resize'],
    s: [S, height - S, width - 2 * S, S, 'ns-resize'],
    w: [0, S, S, height - 2 * S, 'ew-resize'],
    e: [width - S, S, S, height - 2 * S, 'ew-resize'],
    nw: [0, 0, 2 * S, 2 * S, 'nwse-resize'],
    ne: [width - 2 * S, 0, 2 * S, 2 * S, 'nesw-resize'],
    sw: [0, height - 2 * S, 2 * S, 2 * S, 'nesw-resize'],
    se: [width - 2 * S, height - 2 * S, 2 * S, 2 * S, 'nwse-resize'],
  };
  const grips = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.fenwix-edge')].map((g) => {
    const r = g.getBoundingClientRect();
    const style = getComputedStyle(g);
    return [g.dataset.edge, [r.x, r.y, r.width, r.height, style.cursor, style.zIndex, style.position]];
  })));
  for (const [edge, [x, y, w, h, cursor]] of Object.entries(want)) {
    assert.deepStrictEqual(grips[edge], [x, y, w, h, cursor, '2147483647', 'fixed'], edge);
  }
  const points = { n: [400, 2], s: [400, height - 2], w: [2, 300], e: [width - 2, 300], nw: [7, 7], ne: [width - 7, 2], sw: [2, height - 7], se: [width - 2, height - 2] };
  for (const [x, y] of Object.values(points)) await page.mouse.click(x, y);
  const resizes = await sent(page, 'win:resize');
  assert.deepStrictEqual(resizes.map((m) => m.a), Object.keys(points).map((edge) => [edge]));
  assert.deepStrictEqual(await sent(page, 'win:drag'), [], 'a grip over the title bar starts no drag');
  await page.close();
});

test('bands: the free space around each mark, sorted by top, sent again only when it changes', async () => {
  const page = await main({ viewport: { width: 1000, height: 600 } });
  let bands = await waitSent(page, 'bands');
  assert.deepStrictEqual(bands.at(-1).a, [[0, 40, 100, 830], [50, 80, 120, 140]]);
  await page.setViewport({ width: 1200, height: 600 });
  bands = await waitSent(page, 'bands', 2);
  assert.deepStrictEqual(bands.at(-1).a, [[0, 40, 100, 1030], [50, 80, 120, 140]]);

  await page.evaluate(() => window.fenwix.stillSplits(() => [[300.4, 599.6, 20.2, 40.7], 'junk']));
  bands = await waitSent(page, 'bands', 3);
  assert.deepStrictEqual(bands.at(-1).a, [[0, 40, 100, 1030], [50, 80, 120, 140], [300, 600, 20, 41]]);

  await page.evaluate(() => window.fenwix.stillSplits(() => { throw new Error('no bands'); }));
  bands = await waitSent(page, 'bands', 4);
  assert.deepStrictEqual(bands.at(-1).a, [[0, 40, 100, 1030], [50, 80, 120, 140]]);

  await page.evaluate(() => { document.getElementById('btn').style.width = '150px'; });
  bands = await waitSent(page, 'bands', 5);
  assert.deepStrictEqual(bands.at(-1).a[0], [0, 40, 100, 930], 'a bar whose items change size reports again');

  await page.evaluate(() => { document.documentElement.dir = 'rtl'; });
  bands = await waitSent(page, 'bands', 6);
  assert.deepStrictEqual(bands.at(-1).a, [[0, 40, 270, 1100], [50, 80, 1060, 1080]]);

  await page.evaluate(() => window.fenwix.stillSplits());
  await frames(page, 4);
  assert.strictEqual((await sent(page, 'bands')).length, 6, 'an unchanged list is not sent again');
  const raw = await page.evaluate(() => window.__standin.sent.filter((t) => t.includes('bands')).at(-1));
  assert.ok(raw.startsWith('{"c":"bands","a":['), raw);
  await page.close();
});

test('frame: answered two frames after the page has its announced size, or after half a second', async () => {
  const page = await main({ viewport: { width: 900, height: 500 } });
  const timing = await page.evaluate(() => new Promise((done) => {
    const start = performance.now();
    const sentBefore = window.__standin.sent.length;
    window.__standin.push('frame', [900, 500]);
    const sentAtOnce = window.__standin.sent.slice(sentBefore);
    const poll = () => {
      const got = window.__standin.sent.slice(sentBefore).filter((t) => t === '{"c":"frame"}');
      if (got.length) done({ sentAtOnce, ms: performance.now() - start });
      else requestAnimationFrame(poll);
    };
    poll();
  }));
  assert.deepStrictEqual(timing.sentAtOnce, []);
  assert.ok(timing.ms < 400, `answered after ${timing.ms} ms`);

  const late = await page.evaluate(() => new Promise((done) => {
    const start = performance.now();
    const sentBefore = window.__standin.sent.length;
    window.__standin.push('frame', [1400, 900]);
    const poll = () => {
      if (window.__standin.sent.slice(sentBefore).includes('{"c":"frame"}')) done(performance.now() - start);
      else setTimeout(poll, 10);
    };
    poll();
  }));
  assert.ok(late >= 500 && late < 1500, `a size never reached is answered after ${late} ms`);
  await page.close();
});

test('dropping something on a page never navigates; no channel or an existing fenwix leaves the page alone', async () => {
  const page = await main();
  const prevented = await page.evaluate(() => ['dragover', 'drop'].map((type) => {
    const event = new Event(type, { bubbles: true, cancelable: true });
    document.getElementById('content').dispatchEvent(event);
    return event.defaultPrevented;
  }));
  assert.deepStrictEqual(prevented, [true, true]);
  await page.close();

  const bare = await main({ standin: false });
  assert.deepStrictEqual(await bare.evaluate(() => [typeof window.fenwix, document.querySelectorAll('.fenwix-edge').length]), ['undefined', 0]);
  await bare.close();

  const taken = await browser.newPage();
  await taken.evaluateOnNewDocument(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage() {}, addEventListener() {} };
    window.fenwix = { shell: 'other' };
  });
  await taken.goto(server.url + '/renderer/index.html');
  assert.deepStrictEqual(await taken.evaluate(() => [window.fenwix.shell, document.documentElement.className]), ['other', '']);
  await taken.close();
});
