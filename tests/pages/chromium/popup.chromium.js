// The completion pop-up's page in headless Chromium with the stand-in native side: what it shows,
// its actions, and its lifetime held while the pointer rests on it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openPage, sent, waitSent, push, waitInPage } = require('../support/chromium');
const D = require('../support/dialogs');

const env = useBrowser();

async function openPopup(options = {}, extra = {}, query = '?id=5') {
  const page = await openPage(env.browser, env.server.url + '/renderer/popup.html' + query, {
    fixtures: Object.assign(D.popupFixtures(options), extra), viewport: { width: 380, height: 166 },
  });
  if (!extra.noWait) await page.waitForSelector('#pop:not([hidden])');
  return page;
}

const shown = (page) => page.evaluate(() => ({
  failed: document.getElementById('pop').classList.contains('failed'),
  kind: document.getElementById('kind').textContent,
  name: document.getElementById('name').textContent,
  meta: document.getElementById('meta').textContent,
  icon: document.getElementById('ficon').className,
  buttons: [...document.querySelectorAll('#actions .btn')].map((b) => `${b.dataset.action}:${b.textContent}${b.classList.contains('primary') ? '*' : ''}`),
}));
const actions = async (page) => (await sent(page, 'popup:action')).map((m) => m.a);

test('a completion names the file with its size and speed and opens it; the close button only closes', async () => {
  const page = await openPopup({ fields: { size: -1, received: 5 * 1048576, avgSpeed: 1048576 } });
  assert.deepStrictEqual(await shown(page), {
    failed: false, kind: 'Download complete', name: 'Big.Buck.Bunny.1080p.mp4', meta: '5.00 MB · 1.00 MB/s', icon: 'ficon cat-video',
    buttons: ['open:Open*', 'folder:Folder'],
  });
  await page.click('#actions .btn[data-action="open"]');
  await page.click('#close');
  await waitSent(page, 'popup:action');
  await new Promise((done) => setTimeout(done, 100));
  assert.deepStrictEqual(await actions(page), [[5, 'open']], 'one action per pop-up');
  assert.deepStrictEqual(page.errors, []);
  await page.close();

  const closing = await openPopup({ lang: 'fa' });
  assert.deepStrictEqual(await shown(closing), {
    failed: false, kind: 'دانلود تمام شد', name: 'Big.Buck.Bunny.1080p.mp4', meta: '۶۹۲ MB · ۳٫۱۰ MB/s', icon: 'ficon cat-video',
    buttons: ['open:باز کردن*', 'folder:پوشه'],
  });
  await closing.click('#close');
  await waitSent(closing, 'popup:action');
  assert.deepStrictEqual(await actions(closing), [[5, 'close']]);
  await closing.close();
});

test('a failure shows its sentence and offers retry first, then the details, which shows the download', async () => {
  const page = await openPopup({ kind: 'failed' });
  assert.deepStrictEqual(await shown(page), {
    failed: true, kind: 'Download failed', name: 'photos-2024.zip', meta: 'Not enough free disk space.', icon: 'ficon cat-compressed', buttons: ['retry:Retry*', 'show:Details'],
  });
  await page.click('#actions .btn[data-action="show"]');
  await waitSent(page, 'popup:action');
  assert.deepStrictEqual(await actions(page), [[5, 'show']]);
  await page.close();

  const retried = await openPopup({ kind: 'failed', fields: { error: 'HTTP 404' } });
  assert.strictEqual((await shown(retried)).meta, 'The server says the file is not there (404).', 'the sentence, not "Download failed" twice');
  await retried.click('#actions .btn.primary');
  await waitSent(retried, 'popup:action');
  assert.deepStrictEqual(await actions(retried), [[5, 'retry']]);
  await retried.close();

  const gone = await openPopup({}, { 'popup:init': null, noWait: true });
  await waitSent(gone, 'win:close');
  assert.deepStrictEqual(await actions(gone), []);
  await gone.close();
});

test('a file no program opens keeps the pop-up, which offers a program of the user\'s choice or its folder', async () => {
  const page = await openPopup({}, { 'popup:action': { error: 'noapp' } });
  await page.click('#actions .btn[data-action="open"]');
  await waitInPage(page, () => document.querySelector('#actions .btn[data-action="openWith"]'));
  assert.deepStrictEqual(await shown(page), {
    failed: false, kind: 'Download complete', name: 'Big.Buck.Bunny.1080p.mp4', meta: 'No program is set to open this file.', icon: 'ficon cat-video',
    buttons: ['openWith:Open with…*', 'folder:Show in folder'],
  });
  await page.evaluate(() => { window.__standin.fixtures['popup:action'] = { ok: true }; });
  await page.click('#actions .btn.primary');
  await waitSent(page, 'popup:action', 2);
  assert.deepStrictEqual(await actions(page), [[5, 'open'], [5, 'openWith']]);
  assert.deepStrictEqual(page.errors, []);
  await page.close();

  const gone = await openPopup({}, { 'popup:action': { error: 'missing' } });
  await gone.click('#actions .btn[data-action="open"]');
  await waitInPage(gone, () => document.getElementById('meta').textContent === 'The file is no longer there.');
  assert.deepStrictEqual((await shown(gone)).buttons, ['show:Details*']);
  await gone.close();
});

test('left alone it closes after 9 s; the pointer on it holds the time, and leaving gives at least 0.8 s', async () => {
  const [alone, hovered] = await Promise.all([openPopup(), openPopup({ kind: 'failed' })]);
  const started = Date.now();
  const watch = (page) => waitInPage(page, () => window.__standin.sent.some((t) => t.includes('popup:action')), { timeout: 20000, polling: 50 }).then(() => Date.now() - started);

  const aloneClosed = watch(alone);
  await new Promise((done) => setTimeout(done, 6000));
  await hovered.mouse.move(190, 80);
  await new Promise((done) => setTimeout(done, 100));
  assert.strictEqual(await hovered.$eval('.pop-timer i', (bar) => bar.getAnimations()[0].playState), 'paused', 'the timer bar stops under the pointer');
  const afterAlone = await aloneClosed;
  // The exact 9 s are the node test's; here: not early, and not much later than its time.
  assert.ok(afterAlone >= 7000 && afterAlone < 12000, `closed after ${afterAlone} ms`);
  assert.deepStrictEqual(await actions(alone), [[5, 'close']]);

  await new Promise((done) => setTimeout(done, 1500));
  assert.deepStrictEqual(await actions(hovered), [], 'no close while the pointer rests on it');
  const left = Date.now();
  await hovered.mouse.move(500, 500);
  await watch(hovered);
  const extra = Date.now() - left;
  assert.ok(extra >= 750, `closed ${extra} ms after the pointer left`);
  assert.deepStrictEqual(await actions(hovered), [[5, 'close']]);
  await Promise.all([alone.close(), hovered.close()]);
});

test('a spare pop-up stays empty until it is shown with its download, and its lifetime starts then', async () => {
  // Not taken yet: the program has no download for it, and the page waits.
  const page = await openPopup({}, { noWait: true, 'popup:init': null }, '?id=7&spare=1&theme=light');
  await new Promise((done) => setTimeout(done, 1500));
  assert.strictEqual(await page.$eval('#pop', (e) => e.hidden), true);
  assert.deepStrictEqual(await sent(page, 'win:close'), [], 'an empty answer does not close it');
  const asked = (await sent(page, 'popup:init')).length;
  assert.strictEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'light', 'the empty page is in the theme it was made in');
  await push(page, 'popup:show', D.popupFixtures({ lang: 'fa' })['popup:init']);
  await page.waitForSelector('#pop:not([hidden])');
  assert.strictEqual((await sent(page, 'popup:init')).length, asked, 'the contents came with the event');
  assert.deepStrictEqual([(await shown(page)).name, (await shown(page)).kind], ['Big.Buck.Bunny.1080p.mp4', 'دانلود تمام شد']);
  const left = await page.evaluate(() => window.FenwixPopupPage.timer().left());
  assert.ok(left > 8000, `the whole lifetime is left at the show (${left} ms)`);
  await page.click('#close');
  await waitSent(page, 'popup:action');
  assert.deepStrictEqual(await actions(page), [[7, 'close']]);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('a spare pop-up shown before its script listened asks for its download itself', async () => {
  const page = await openPopup({}, { noWait: true }, '?id=8&spare=1');
  await page.waitForSelector('#pop:not([hidden])');
  assert.deepStrictEqual([(await shown(page)).name, (await shown(page)).kind], ['Big.Buck.Bunny.1080p.mp4', 'Download complete']);
  await push(page, 'popup:show', D.popupFixtures({ kind: 'failed' })['popup:init']);
  assert.strictEqual((await shown(page)).name, 'Big.Buck.Bunny.1080p.mp4', 'a late show changes nothing');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});
