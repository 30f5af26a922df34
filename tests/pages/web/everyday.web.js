// The main window's pages in headless Chromium against the real fenwixd over the web interface's
// WebSocket, as a person uses them: a link added in the add layer downloads from a loopback server
// to a finished file, which comes back into the browser byte for byte (and in byte ranges); a
// running download is paused and resumed; links from a text file go through the batch layer; the
// folder field completes inside the settings' folders only; a finished or failed download is told
// in the page's notices and, while the tab is hidden, by the browser's notifications; and a second
// tab sees the first one's changes at once.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser } = require('../support/chromium');
const { fileServer, startDaemon, openSignedIn, views, waitView, dialogFrame } = require('../support/daemon');

let browser;
let daemon;
let files;

before(async () => {
  files = await fileServer();
  daemon = await startDaemon();
  browser = await launchBrowser();
});

after(async () => {
  await browser.close();
  await daemon.stop();
  await files.close();
});

// Types a link into the add layer the toolbar's Add button opens, waits for its probe and starts it.
async function addThroughLayer(page, url) {
  await page.click('#btn-add');
  const frame = await dialogFrame(page, 'add');
  await frame.type('#url', url);
  await frame.waitForFunction(() => {
    const st = window.FenwixAddPage && window.FenwixAddPage.state;
    return st && !st.probing && document.getElementById('filename').value && !document.getElementById('start').disabled;
  }, { timeout: 15000 });
  await frame.click('#start');
  await page.waitForFunction(() => !document.querySelector('.fenwix-layer'), { timeout: 10000 });
}

async function waitForFile(file, size, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (!(fs.existsSync(file) && fs.statSync(file).size === size)) {
    if (Date.now() > deadline) throw new Error(`${file} did not arrive`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a link added in the add layer downloads to a finished file that comes back into the browser byte for byte', async () => {
  const page = await openSignedIn(browser, daemon);
  const size = 300 * 1024 + 17;
  const url = files.url(`/file-3-${size}.bin`);
  await addThroughLayer(page, url);
  const done = await waitView(page, (v) => v.status === 'completed');
  assert.strictEqual(done.url, url);
  assert.strictEqual(done.filename, `file-3-${size}.bin`);
  const expected = files.bytes(3, size);
  assert.ok(fs.readFileSync(path.join(daemon.downloads, done.filename)).equals(expected), 'the file on the server');

  // Opening the finished row downloads it from the program into the browser.
  const into = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-web-browser-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: into, eventsEnabled: true });
  const row = await page.$(`.row[data-id="${done.id}"]`);
  const box = await row.boundingBox();
  await page.mouse.click(box.x + 60, box.y + box.height / 2, { count: 2 });
  const arrived = path.join(into, done.filename);
  await waitForFile(arrived, size);
  assert.ok(fs.readFileSync(arrived).equals(expected), 'the file in the browser, byte for byte, under its name');

  // A range, as a browser resuming the download asks for it.
  const part = await page.evaluate(async (id) => {
    const answer = await fetch('/files/' + encodeURIComponent(id), { headers: { Range: 'bytes=1000-1099' } });
    return { status: answer.status, range: answer.headers.get('content-range'), bytes: [...new Uint8Array(await answer.arrayBuffer())] };
  }, done.id);
  assert.strictEqual(part.status, 206);
  assert.strictEqual(part.range, `bytes 1000-1099/${size}`);
  assert.deepStrictEqual(part.bytes, [...expected.subarray(1000, 1100)]);
  assert.deepStrictEqual(page.errors, []);
  fs.rmSync(into, { recursive: true, force: true });
  await page.close();
});

test('a running download pauses and resumes from the toolbar, and finishes whole', async () => {
  const page = await openSignedIn(browser, daemon);
  const size = 2 * 1024 * 1024;
  const url = files.url(`/slow-5-${size}.bin`);
  await addThroughLayer(page, url);
  const running = await waitView(page, (v) => v.url.includes('/slow-5-') && v.status === 'downloading' && v.received > 0);
  await page.click(`.row[data-id="${running.id}"]`);
  await page.click('#btn-pause');
  const paused = await waitView(page, (v) => v.url.includes('/slow-5-') && v.status === 'paused');
  assert.ok(paused.received > 0 && paused.received < size, `part of it is kept (${paused.received})`);
  await new Promise((r) => setTimeout(r, 400));
  const still = (await views(page)).find((v) => v.id === running.id);
  assert.strictEqual(still.received, paused.received, 'nothing arrives while paused');
  await page.click('#btn-resume');
  const done = await waitView(page, (v) => v.url.includes('/slow-5-') && v.status === 'completed', null, 60000);
  assert.ok(fs.readFileSync(path.join(daemon.downloads, done.filename)).equals(files.bytes(5, size)));
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('links of a text file chosen in the browser go through the batch layer into the list', async () => {
  const page = await openSignedIn(browser, daemon);
  const list = path.join(daemon.dir, 'links.txt');
  const links = [files.url('/file-7-4096.bin'), files.url('/file-8-8192.bin')];
  fs.writeFileSync(list, `my links\n${links[0]}\n\n${links[1]}\n`);
  await page.click('#btn-add-more');
  await page.waitForSelector('.menu');
  const [chooser] = await Promise.all([
    page.waitForFileChooser(),
    page.evaluate(() => [...document.querySelectorAll('.menu-item')][1].click()),
  ]);
  await chooser.accept([list]);
  const frame = await dialogFrame(page, 'batch');
  await frame.waitForSelector('#go:not([disabled])');
  await frame.click('#go');
  for (const link of links) await waitView(page, (v, url) => v.status === 'completed' && v.url === url, link);
  assert.strictEqual(await page.$('.fenwix-layer'), null, 'the layer closed itself');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('the folder field of the add layer completes the existing folders inside the settings\' folders only', async () => {
  fs.mkdirSync(path.join(daemon.downloads, 'Movies', 'Old'), { recursive: true });
  fs.mkdirSync(path.join(daemon.downloads, 'Music'));
  fs.symlinkSync('/etc', path.join(daemon.downloads, 'Mirror'));
  const page = await openSignedIn(browser, daemon);
  await page.click('#btn-add');
  const frame = await dialogFrame(page, 'add');
  assert.strictEqual(await frame.$eval('#browse', (b) => getComputedStyle(b).display), 'none', 'no picker in a tab');
  // The field's suggestions once the program answered what was typed (or, when none is expected,
  // once it had the time to).
  const suggestions = async (typed, expectSome) => {
    await frame.$eval('#folder', (input) => { input.value = ''; });
    await frame.type('#folder', typed);
    if (expectSome) {
      await frame.waitForFunction((t) => [...document.querySelectorAll('#recent-dirs option')].some((o) => o.value.startsWith(t)), { timeout: 5000 }, typed);
    } else {
      await new Promise((r) => setTimeout(r, 600));
    }
    return frame.$$eval('#recent-dirs option', (options) => options.map((o) => o.value));
  };
  const inside = await suggestions(daemon.downloads + '/M', true);
  assert.deepStrictEqual(inside.filter((d) => d.startsWith(daemon.downloads + '/')).sort(),
    [path.join(daemon.downloads, 'Movies'), path.join(daemon.downloads, 'Music')], 'a link out of the folder is not offered');
  const outside = await suggestions('/et', false);
  assert.deepStrictEqual(outside.filter((d) => d.startsWith('/et')), [], 'nothing outside the settings\' folders');
  const climbing = await suggestions(daemon.downloads + '/../../', false);
  assert.deepStrictEqual(climbing.filter((d) => !d.startsWith(daemon.downloads)), [], 'climbing out finds nothing');
  await frame.click('#close');
  await page.waitForFunction(() => !document.querySelector('.fenwix-layer'));
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

// The browser's notifications as a stand-in that records what the page shows (granted, so the page
// may use them), and the tab's visibility as the test sets it.
function recordNotifications(page) {
  return page.evaluateOnNewDocument(() => {
    window.__notified = [];
    class RecordedNotification {
      constructor(title, options) {
        window.__notified.push({ title, body: options.body, tag: options.tag });
      }
    }
    RecordedNotification.permission = 'granted';
    RecordedNotification.requestPermission = async () => 'granted';
    window.Notification = RecordedNotification;
    Object.defineProperty(document, 'hidden', { get: () => window.__hidden === true });
  });
}

test('a finished or failed download is told in the page, and by a notification while the tab is hidden', async () => {
  const page = await openSignedIn(browser, daemon, { prepare: recordNotifications });
  const toasts = () => page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent.replace(/[\u2066-\u2069]/g, '')));
  const rpc = (method, params) => page.evaluate(async (m, p, token) => (await fetch('/jsonrpc', {
    method: 'POST', body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: m, params: ['token:' + token, ...p] }),
  })).json(), method, params, daemon.token);

  await rpc('aria2.addUri', [[files.url('/file-11-3000.bin')]]);
  await page.waitForFunction(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes('file-11-3000.bin')), { timeout: 20000 });
  assert.ok((await toasts()).some((t) => /file-11-3000\.bin/.test(t) && /finished/i.test(t)), JSON.stringify(await toasts()));
  assert.deepStrictEqual(await page.evaluate(() => window.__notified), [], 'no notification while the tab is in sight');

  await page.evaluate(() => { window.__hidden = true; });
  await rpc('aria2.addUri', [[files.url('/file-12-5000.bin')]]);
  await rpc('aria2.addUri', [[files.url('/no-such-file.bin')]]);
  await page.waitForFunction(() => window.__notified.length >= 2, { timeout: 20000 });
  const notified = await page.evaluate(() => window.__notified);
  const bodies = notified.map((n) => n.body.replace(/[\u2066-\u2069]/g, ''));
  assert.ok(bodies.some((b) => b.includes('file-12-5000.bin')), JSON.stringify(bodies));
  assert.ok(bodies.some((b) => b.includes('no-such-file.bin')), JSON.stringify(bodies));
  assert.ok(notified.every((n) => n.title === 'Fenwix' && typeof n.tag === 'string' && n.tag.length > 0), JSON.stringify(notified));
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('a second tab sees the first tab\'s settings and downloads at once', async () => {
  const first = await openSignedIn(browser, daemon);
  const second = await openSignedIn(browser, daemon);
  assert.strictEqual(await second.evaluate(() => document.documentElement.dataset.theme), 'dark');
  // The second tab stays behind the first: it draws nothing, but it hears everything.
  await first.bringToFront();
  await first.click('#btn-settings');
  await first.waitForSelector('.settings .seg[data-path="theme"]');
  // The pane is drawn again when the settings it shows change (each choice comes back to every tab),
  // so a button is found and pressed in one step, never through a handle the next drawing detaches.
  const press = (selector) => first.evaluate((sel) => document.querySelector(sel).click(), selector);
  await press('.settings .seg[data-path="theme"] button[data-value="light"]');
  await second.waitForFunction(() => document.documentElement.dataset.theme === 'light', { timeout: 5000, polling: 50 });
  await press('.settings .seg[data-path="language"] button[data-value="fa"]');
  await second.waitForFunction(() => document.documentElement.lang === 'fa' && document.documentElement.dir === 'rtl', { timeout: 5000, polling: 50 });

  const url = files.url('/file-9-2048.bin');
  await first.evaluate((link) => window.fenwix.invoke('ui:addUrl', link), url);
  const frame = await dialogFrame(first, 'add');
  assert.strictEqual(await dialogFrame(second, 'add', 300).catch(() => null), null, 'the layer opens in the tab that asked');
  await frame.waitForFunction(() => !document.getElementById('start').disabled, { timeout: 15000 });
  await frame.click('#start');
  const seen = await waitView(second, (v) => v.url.endsWith('/file-9-2048.bin') && v.status === 'completed');
  assert.strictEqual(seen.size, 2048);
  assert.deepStrictEqual(first.errors, []);
  assert.deepStrictEqual(second.errors, []);
  await first.evaluate(() => window.fenwix.invoke('settings:set', { theme: 'dark', language: 'en' }));
  await first.close();
  await second.close();
});
