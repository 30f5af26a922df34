// The web interface in Firefox ESR (driven over WebDriver BiDi) against the real fenwixd: signed in
// through the link, a link added in the add layer downloads to a finished file, which then
// downloads into Firefox byte for byte; a running download pauses and resumes; the settings panel
// changes the theme. A screenshot of the main page is written as web-firefox.png.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { fileServer, startDaemon, views } = require('../support/daemon');
const { SHOTS, shotsReady } = require('../support/shots');

const FIREFOX = process.env.FENWIX_FIREFOX || '/usr/bin/firefox-esr';

let browser;
let daemon;
let files;
let work;
let downloads;

before(async () => {
  shotsReady();
  files = await fileServer();
  daemon = await startDaemon();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-web-firefox-'));
  downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    extraPrefsFirefox: {
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.download.alwaysOpenPanel': false,
    },
  });
});

after(async () => {
  await browser.close();
  await daemon.stop();
  await files.close();
  fs.rmSync(work, { recursive: true, force: true });
});

async function until(what, fn, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = await fn();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const viewOf = async (page, predicate) => (await views(page)).find(predicate);

async function addThroughLayer(page, url) {
  await page.click('#btn-add');
  const frame = await until('the add layer', async () => {
    const f = page.frames().find((x) => x.url().includes('/renderer/add.html'));
    return f && (await f.evaluate(() => !!(window.FenwixAddPage && window.FenwixAddPage.state.settings)).catch(() => false)) ? f : null;
  });
  await frame.type('#url', url);
  await until('the probe', () => frame.evaluate(() => !window.FenwixAddPage.state.probing && !document.getElementById('start').disabled));
  await frame.click('#start');
  await until('the layer to close', () => page.evaluate(() => !document.querySelector('.fenwix-layer')));
}

test('in Firefox: signed in by the link, a download added in the layer finishes and downloads into the browser; pause, resume and settings work', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.setViewport({ width: 1200, height: 760 });
  await page.goto(daemon.link);
  await until('the main page', () => page.evaluate(() => location.pathname === '/renderer/index.html' && !!window.FenwixMain && !!document.querySelector('#empty:not([hidden]), .row')).catch(() => false));
  assert.strictEqual(await page.evaluate(() => location.hash), '', 'the token left the address');

  const size = 150 * 1024 + 3;
  await addThroughLayer(page, files.url(`/file-11-${size}.bin`));
  const done = await until('the finished download', () => viewOf(page, (v) => v.status === 'completed'));
  const expected = files.bytes(11, size);
  assert.ok(fs.readFileSync(path.join(daemon.downloads, done.filename)).equals(expected));

  await page.evaluate((id) => window.FenwixMain.openRow(id), done.id);
  const arrived = path.join(downloads, done.filename);
  await until('the file in Firefox', () => fs.existsSync(arrived) && fs.statSync(arrived).size === size);
  assert.ok(fs.readFileSync(arrived).equals(expected), 'byte for byte, under its name');

  await addThroughLayer(page, files.url('/slow-12-4194304.bin'));
  const running = await until('a running download', () => viewOf(page, (v) => v.url.includes('/slow-12-') && v.status === 'downloading' && v.received > 0));
  await page.evaluate((id) => window.FenwixMain.pause([id]), running.id);
  await until('the pause', () => viewOf(page, (v) => v.id === running.id && v.status === 'paused'));
  await page.evaluate((id) => window.FenwixMain.resume([id]), running.id);
  await until('the resumed download', () => viewOf(page, (v) => v.id === running.id && (v.status === 'downloading' || v.status === 'completed')));

  await page.click('#btn-settings');
  await until('the settings panel', () => page.evaluate(() => !!document.querySelector('.settings .seg[data-path="theme"]')));
  await page.click('.settings .seg[data-path="theme"] button[data-value="light"]');
  await until('the light theme', () => page.evaluate(() => document.documentElement.dataset.theme === 'light'));
  await page.keyboard.press('Escape');
  await page.screenshot({ path: path.join(SHOTS, 'web-firefox.png') });
  assert.deepStrictEqual(errors, []);
  await page.close();
});
