// How the web interface looks in a browser tab, in both languages and both themes, against the
// real fenwixd with finished, paused and failed downloads: the main page (no window controls, no
// edge bands), the add dialog as a layer over it, the settings' remote-control pane and the
// sign-in page. Each is a screenshot in $FENWIX_SCREENSHOTS (web-*.png) with the checks of the
// other look tests: drawn, no text cut without an ellipsis, no page error.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { launchBrowser, frames } = require('../support/chromium');
const { fileServer, startDaemon, openSignedIn, waitView, dialogFrame } = require('../support/daemon');
const { COMBOS, SHOTS, shotsReady } = require('../support/shots');
const { decodePng, colourCount } = require('../support/png');

let browser;
let daemon;
let files;

async function rpc(method, ...params) {
  const answer = await fetch(daemon.url + '/jsonrpc', {
    method: 'POST',
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params: ['token:' + daemon.token, ...params] }),
  });
  return (await answer.json()).result;
}

before(async () => {
  shotsReady();
  files = await fileServer();
  daemon = await startDaemon();
  browser = await launchBrowser();
  for (const name of ['file-1-5242880.mp4', 'file-2-786432.bin', 'file-3-20480.txt']) await rpc('aria2.addUri', [files.url('/' + name)]);
  await rpc('aria2.addUri', [files.url('/missing.zip')]);
  const slow = await rpc('aria2.addUri', [files.url('/slow-4-67108864.bin')]);
  const page = await openSignedIn(browser, daemon);
  await waitView(page, (v) => v.url.endsWith('/slow-4-67108864.bin') && v.received > 0);
  await rpc('aria2.forcePause', slow);
  await waitView(page, (v) => v.url.endsWith('/slow-4-67108864.bin') && v.status === 'paused');
  await waitView(page, (v) => v.url.endsWith('/missing.zip') && v.status === 'error');
  await page.close();
});

after(async () => {
  await browser.close();
  await daemon.stop();
  await files.close();
});

// Elements whose text runs out of their box without an ellipsis.
const cut = (target) => target.evaluate(() => [...document.querySelectorAll('button, .chip, .set-label, .title, .fname, h1')]
  .filter((el) => el.offsetParent && getComputedStyle(el).textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible')
  .map((el) => el.className + ': ' + el.textContent.slice(0, 40)));

async function snap(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity), { timeout: 3000 }).catch(() => {});
  await frames(page, 2);
  const file = path.join(SHOTS, name + '.png');
  const image = decodePng(await page.screenshot({ path: file }));
  assert.ok(colourCount(image) > 150, `${file}: a drawn page`);
  assert.deepStrictEqual(await cut(page), [], `${file}: text cut without an ellipsis`);
  assert.deepStrictEqual(page.errors, [], file);
}

async function setLook(page, theme, lang) {
  await page.evaluate((t, l) => window.fenwix.invoke('settings:set', { theme: t, language: l }), theme, lang);
  await page.waitForFunction((t, l) => document.documentElement.dataset.theme === t && document.documentElement.lang === l, {}, theme, lang);
  await frames(page, 3);
}

test('the main page, the add layer and the remote-control pane in a tab, in both languages and themes', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await openSignedIn(browser, daemon);
    await setLook(page, theme, lang);
    await page.click('.row');
    await snap(page, `web-main-${theme}-${lang}`);
    assert.strictEqual(await page.$eval('.caption-btns', (c) => getComputedStyle(c).display), 'none', 'no caption buttons');
    assert.strictEqual(await page.$$eval('.fenwix-edge', (e) => e.length), 0, 'no edge bands');

    await page.click('#btn-add');
    const frame = await dialogFrame(page, 'add');
    await frame.type('#url', files.url('/file-6-1048576.bin'));
    await frame.waitForFunction(() => !document.getElementById('start').disabled && document.getElementById('filename').value, { timeout: 15000 });
    await snap(page, `web-add-${theme}-${lang}`);
    assert.deepStrictEqual(await cut(frame), [], 'the add layer cuts no text');
    assert.strictEqual(await frame.$eval('#min', (b) => getComputedStyle(b).display), 'none', 'a layer does not minimise');
    await frame.click('#close');
    await page.waitForFunction(() => !document.querySelector('.fenwix-layer'));

    await page.click('#btn-settings');
    await page.waitForSelector('.set-tab[data-tab="remote"]');
    await page.click('.set-tab[data-tab="remote"]');
    await page.waitForFunction(() => document.querySelector('.set-pane .copy-chip'), { timeout: 5000 });
    const shown = await page.$$eval('.set-pane .copy-chip code', (codes) => codes.map((c) => c.textContent));
    assert.deepStrictEqual(shown, [daemon.link, daemon.token], 'the link with the token in its fragment, and the token');
    await snap(page, `web-settings-remote-${theme}-${lang}`);
    await page.close();
  }
});

test('the sign-in page in both languages and both themes', async () => {
  for (const [theme, lang] of COMBOS) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (err) => page.errors.push(err));
    await page.setViewport({ width: 900, height: 640 });
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
    await page.evaluateOnNewDocument((l) => Object.defineProperty(navigator, 'language', { get: () => l }), lang === 'fa' ? 'fa-IR' : 'en-US');
    await page.goto(daemon.url + '/', { waitUntil: 'load' });
    await page.waitForSelector('#token');
    await page.type('#token', 'wrong');
    await page.click('#go');
    await page.waitForSelector('#error:not([hidden])');
    assert.strictEqual(await page.evaluate(() => document.documentElement.lang), lang);
    await snap(page, `web-login-${theme}-${lang}`);
    await context.close();
  }
});
