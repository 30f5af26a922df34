// Refreshing an expired link from the browser, as the user meets it on the pages in headless
// Chromium, in both languages and themes, each with a screenshot (refresh-*.png in
// $FENWIX_SCREENSHOTS): a failed download whose link expired offers "Refresh from the browser" in
// its row, its menu, its drawer and its failure pop-up; waiting, its row and drawer say what to
// do in the browser and offer to stop; the native side's events move it between the two.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openMain, openPage, clickRow, push, waitSent, frames } = require('../support/chromium');
const { mainFixtures, detailHandlers } = require('../support/fixtures');
const { view, BASE } = require('../support/views');
const D = require('../support/dialogs');
const { COMBOS, shoot, shotsReady } = require('../support/shots');

const env = useBrowser(undefined, shotsReady);
const MB = 1048576;
const HOUR = 3600 * 1000;

const FAILED = () => [
  view({ id: 'denied', filename: 'ubuntu-24.04.1-desktop-amd64.iso', category: 'other', status: 'error', error: 'HTTP 403', size: 5900 * MB, received: 2300 * MB, url: 'https://cdn.example.net/signed/ubuntu-24.04.1-desktop-amd64.iso?token=a81f', addedAt: BASE + 5000 }),
  view({ id: 'waits', filename: 'Big.Buck.Bunny.1080p.mp4', category: 'video', status: 'error', error: 'HTTP 410', size: 692 * MB, received: 181 * MB, url: 'https://video.example.org/dl/bunny.mp4?exp=1736900000', addedAt: BASE + 4000 }),
  view({ id: 'slow', filename: 'photos-2024.zip', category: 'compressed', status: 'error', error: 'Connection timed out', size: 2100 * MB, received: 640 * MB, url: 'https://files.example.net/archive/photos-2024.zip', addedAt: BASE + 3000 }),
  view({ id: 'fine', filename: 'Moonlight Sonata (Live).flac', category: 'music', status: 'completed', size: 48 * MB, received: 48 * MB, addedAt: BASE + 1000 }),
];

function open(lang, theme) {
  const fixtures = mainFixtures({ lang, theme, downloads: FAILED() });
  fixtures['app:state'].browserRefresh = { waiting: [{ id: 'waits', until: Date.now() + HOUR }], sameSize: [] };
  Object.assign(fixtures, { 'dl:refreshFromBrowser': true, 'dl:stopWaitingForBrowser': null, 'ui:copyText': null });
  return openMain(env.browser, env.server.url, { fixtures, handlers: detailHandlers, viewport: { width: 1100, height: 680 } });
}

const rowState = (page, id) => page.$eval(`.row[data-id="${id}"]`, (r) => {
  const button = r.querySelector('.row-catch');
  return {
    status: r.querySelector('.st').textContent,
    button: getComputedStyle(button).display !== 'none' ? button.getAttribute('aria-label') : null,
    retry: getComputedStyle(r.querySelector('.row-retry')).display !== 'none',
  };
});

test('a failure whose link expired offers the refresh in its row, menu and drawer; one that waits says what to do', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme);
    const t = (key) => page.evaluate((k) => window.F.t(k), key);
    await page.waitForSelector('.row[data-id="denied"]');
    const [offer, stop, waiting, hint] = [await t('refresh.browser'), await t('refresh.stop'), await t('refresh.waiting'), await t('refresh.waitingHint')];

    assert.deepStrictEqual(await rowState(page, 'denied'), { status: await page.evaluate(() => window.F.errorText('HTTP 403')), button: offer, retry: true }, lang);
    assert.deepStrictEqual(await rowState(page, 'waits'), { status: waiting, button: stop, retry: true }, lang);
    assert.strictEqual((await rowState(page, 'slow')).button, null, `${lang}: a time-out is not mended by a new link`);
    assert.strictEqual(await page.$eval('.row[data-id="waits"] .bar', (b) => b.className), 'bar waiting');
    await shoot(page, `refresh-rows-${theme}-${lang}`);

    // The row's button asks the native side to wait; its answer moves the row.
    await page.click('.row[data-id="denied"] .row-catch');
    assert.deepStrictEqual((await waitSent(page, 'dl:refreshFromBrowser')).map((m) => m.a), [['denied']]);
    await page.waitForSelector('.toast');
    await push(page, 'dl:browserRefresh', { id: 'denied', waiting: true, until: Date.now() + HOUR, sameSize: false });
    await frames(page, 2);
    assert.deepStrictEqual(await rowState(page, 'denied'), { status: waiting, button: stop, retry: true });
    await page.click('.row[data-id="denied"] .row-catch');
    assert.deepStrictEqual((await waitSent(page, 'dl:stopWaitingForBrowser')).map((m) => m.a), [['denied']]);
    await push(page, 'dl:browserRefresh', { id: 'denied', waiting: false, until: 0, sameSize: false });
    await frames(page, 2);
    assert.strictEqual((await rowState(page, 'denied')).button, offer);

    // The menu of an expired link offers it too, beside typing a new link.
    const denied = await (await page.$('.row[data-id="denied"]')).boundingBox();
    await page.mouse.click(denied.x + 200, denied.y + 20, { button: 'right' });
    await page.waitForSelector('.menu');
    const items = await page.$$eval('.menu-item', (l) => l.map((i) => i.textContent.trim()));
    assert.ok(items.includes(offer), `${lang}: ${items.join(' | ')}`);
    assert.ok(items.includes(await t('cm.refresh')), 'typing a new link stays');
    await shoot(page, `refresh-menu-${theme}-${lang}`);
    await page.keyboard.press('Escape');

    // The drawer of the waiting download.
    await clickRow(page, 'waits');
    await page.click('#drawer-tab');
    await page.waitForSelector('.d-actions .btn');
    const actions = await page.$$eval('.d-actions .btn', (bs) => bs.map((b) => b.getAttribute('aria-label')));
    assert.deepStrictEqual(actions.slice(0, 2), [await t('cm.retry'), stop], lang);
    assert.strictEqual(await page.$eval('.d-sub', (s) => [s.textContent, s.classList.contains('waiting')].join('|')), hint + '|true');
    await frames(page, 3);
    await shoot(page, `refresh-drawer-${theme}-${lang}`);
    await page.click(`.d-actions .btn[aria-label="${stop}"]`);
    assert.deepStrictEqual((await waitSent(page, 'dl:stopWaitingForBrowser')).at(-1).a, ['waits']);
    // Tried again, it fails no more: the native side's word ends the wait.
    await push(page, 'dl:changed', Object.assign(FAILED()[1], { status: 'queued', error: null }));
    await push(page, 'dl:browserRefresh', { id: 'waits', waiting: false, until: 0, sameSize: false });
    await frames(page, 2);
    assert.strictEqual((await rowState(page, 'waits')).button, null);
    assert.deepStrictEqual(page.errors, []);
    await page.close();
  }
});

test('the failure pop-up of an expired link leads with the refresh from the browser', async () => {
  for (const [theme, lang] of COMBOS) {
    const fixtures = D.popupFixtures({ lang, theme, kind: 'failed', fields: { id: 'dl-3', filename: 'ubuntu-24.04.1-desktop-amd64.iso', category: 'other', error: 'HTTP 403', type: 'http' } });
    fixtures['popup:init'].refreshable = true;
    const pop = await openPage(env.browser, env.server.url + '/renderer/popup.html?id=1', { fixtures, viewport: { width: 380, height: 166 } });
    await pop.waitForSelector('#pop:not([hidden])');
    const buttons = await pop.$$eval('#actions .btn', (bs) => bs.map((b) => [b.dataset.action, b.classList.contains('primary'), b.textContent.trim()]));
    assert.deepStrictEqual(buttons.map((b) => b.slice(0, 2)), [['browserRefresh', true], ['retry', false], ['show', false]], lang);
    const fits = await pop.$eval('#actions', (a) => [...a.children].every((b) => b.getBoundingClientRect().right <= a.getBoundingClientRect().right + 1 && b.getBoundingClientRect().left >= a.getBoundingClientRect().left - 1));
    assert.ok(fits, `${lang}: the three buttons fit the pop-up`);
    await shoot(pop, `refresh-popup-${theme}-${lang}`);
    await pop.click('#actions .btn[data-action="browserRefresh"]');
    assert.deepStrictEqual((await waitSent(pop, 'popup:action')).map((m) => m.a), [[1, 'browserRefresh']]);
    await pop.close();

    // Without an expired link, Retry leads as before.
    const plain = D.popupFixtures({ lang, theme, kind: 'failed' });
    const other = await openPage(env.browser, env.server.url + '/renderer/popup.html?id=2', { fixtures: plain, viewport: { width: 380, height: 166 } });
    await other.waitForSelector('#pop:not([hidden])');
    assert.deepStrictEqual(await other.$$eval('#actions .btn', (bs) => bs.map((b) => b.dataset.action)), ['retry', 'show']);
    await other.close();
  }
});
