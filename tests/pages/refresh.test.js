// Refreshing an expired link from the browser, on the main page: which failures may wait (the case
// table the native side runs too), the page's copy of the waits, and what the row, its menu and
// the failure pop-up offer.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const I18n = require('../../embedded/shared/i18n.js');
const F = require('../../embedded/renderer/common.js');
const L = require('../../embedded/renderer/list.js');
const R = require('../../embedded/renderer/refresh.rules.js');
const P = require('../../embedded/renderer/popup.rules.js');
const { view } = require('./support/views');

const cases = require(path.join(__dirname, 'refresh_cases.json'));

test('the failures a fresh link from the browser mends', () => {
  assert.ok(cases.length >= 10);
  for (const c of cases) assert.strictEqual(R.linkExpired({ id: 'a', ...c.view }, c.sameSize), c.expired, c.name);
});

test('the waits as the native side tells them, and what each download shows', () => {
  const refresh = R.fromState({ waiting: [{ id: 'w', until: 99 }, { id: 7 }, null], sameSize: ['c', 3] });
  assert.deepStrictEqual([...refresh.waiting], [['w', 99]]);
  assert.deepStrictEqual([...refresh.sameSize], ['c']);
  const failed = (id, error) => view({ id, type: 'http', status: 'error', error, size: 1000 });
  assert.strictEqual(R.stateOf(failed('w', 'HTTP 403'), refresh), 'wait');
  assert.strictEqual(R.stateOf(failed('x', 'HTTP 404'), refresh), 'offer');
  assert.strictEqual(R.stateOf(failed('c', 'CHANGED'), refresh), 'offer');
  assert.strictEqual(R.stateOf(failed('d', 'CHANGED'), refresh), '');
  assert.strictEqual(R.stateOf(failed('y', 'HTTP 500'), refresh), '');
  assert.strictEqual(R.stateOf(view({ id: 'w', status: 'queued' }), refresh), '', 'a download tried again waits no more');

  assert.strictEqual(R.applyEvent(refresh, { id: 'x', waiting: true, until: 5, sameSize: false }), 'x');
  assert.strictEqual(R.stateOf(failed('x', 'HTTP 404'), refresh), 'wait');
  R.applyEvent(refresh, { id: 'w', waiting: false, until: 0, sameSize: false });
  assert.strictEqual(R.stateOf(failed('w', 'HTTP 403'), refresh), 'offer');
  R.applyEvent(refresh, { id: 'c', waiting: false, until: 0, sameSize: false });
  assert.strictEqual(R.stateOf(failed('c', 'CHANGED'), refresh), '');
  assert.strictEqual(R.applyEvent(refresh, { waiting: true }), null);
  assert.strictEqual(R.applyEvent(refresh, null), null);
});

test('a waiting download says what to do in the browser; its row and menu offer the refresh or its end', () => {
  const failed = view({ id: 'a', type: 'http', status: 'error', error: 'HTTP 403', size: 1000, received: 400 });
  for (const [lang, waitingText] of [['en', /^Waiting for the browser$/], ['fa', /^در انتظار مرورگر$/]]) {
    const i18n = I18n.create(lang);
    const errorText = (code) => F.errorTextIn(i18n, code);
    const waiting = L.rowCells(failed, i18n, errorText, F.hostOf, null, 'wait');
    assert.match(waiting.status, waitingText);
    assert.strictEqual(waiting.bar, 'bar waiting');
    const offered = L.rowCells(failed, i18n, errorText, F.hostOf, null, 'offer');
    assert.strictEqual(offered.status, errorText('HTTP 403'));
    assert.strictEqual(offered.bar, 'bar error');
  }
  const menu = (state) => L.menuEntries([failed], () => state);
  assert.ok(menu('offer').includes('refreshBrowser') && !menu('offer').includes('stopWaiting'));
  assert.ok(menu('wait').includes('stopWaiting') && !menu('wait').includes('refreshBrowser'));
  assert.ok(!menu('').includes('refreshBrowser') && !menu('').includes('stopWaiting'));
  assert.ok(menu('offer').includes('refresh'), 'typing a new link stays');
});

test('the failure pop-up leads with the refresh when the link expired', () => {
  assert.deepStrictEqual(P.buttons('failed', undefined, true).map((b) => [b.action, !!b.primary]),
    [['browserRefresh', true], ['retry', false], ['show', false]]);
  assert.deepStrictEqual(P.buttons('failed', undefined, false).map((b) => b.action), ['retry', 'show']);
  assert.deepStrictEqual(P.buttons('done', undefined, true).map((b) => b.action), ['open', 'folder']);
  for (const lang of ['en', 'fa']) {
    const i18n = I18n.create(lang);
    for (const key of ['refresh.browser', 'refresh.fromBrowser', 'refresh.waiting', 'refresh.waitingHint', 'refresh.stop', 'toast.clickAgain', 'toast.refreshed']) {
      assert.notStrictEqual(i18n.t(key), key, `${lang}: ${key}`);
    }
  }
});
