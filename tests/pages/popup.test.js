// The completion pop-up's rules: its lifetime held while the pointer rests on it, the detail line
// and the buttons.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const P = require('../../embedded/renderer/popup.rules.js');
const { view } = require('./support/views');

const en = I18n.create('en');
const fa = I18n.create('fa');

// A clock the test moves by hand.
function fakeClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    set: (fn, wait) => {
      const timer = { at: now + wait, fn };
      timers.push(timer);
      return timer;
    },
    clear: (timer) => { timers = timers.filter((t) => t !== timer); },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = until;
    },
  };
}

test('the pop-up closes itself once after 9 s; hovering holds the time and leaving gives at least 0.8 s', () => {
  const table = [
    // [hover at, leave at, closes at]
    [null, null, 9000],
    [3000, 5000, 11000],
    [8900, 20000, 20800],
    [100, 150, 9050],
  ];
  for (const [hoverAt, leaveAt, closesAt] of table) {
    const clock = fakeClock();
    const closed = [];
    const life = P.lifetime(() => closed.push(clock.now()), P.LIFETIME_MS, clock);
    if (hoverAt !== null) {
      clock.advance(hoverAt);
      life.hold();
      life.hold();
      clock.advance(leaveAt - hoverAt);
      assert.deepStrictEqual(closed, [], 'nothing closes while the pointer rests on it');
      life.release();
      life.release();
    }
    clock.advance(60000);
    assert.deepStrictEqual(closed, [closesAt], JSON.stringify([hoverAt, leaveAt]));
  }
  const clock = fakeClock();
  const closed = [];
  const life = P.lifetime(() => closed.push(clock.now()), P.LIFETIME_MS, clock);
  clock.advance(1000);
  life.stop();
  life.release();
  clock.advance(60000);
  assert.deepStrictEqual(closed, [], 'a pop-up acted on never closes itself again');
});

test('detail line: size or received bytes and the average speed; the error text of a failure', () => {
  const table = [
    [view({ size: 725614592, received: 725614592, avgSpeed: 3250000 }), 'done', '692 MB · 3.10 MB/s', '۶۹۲ MB · ۳٫۱۰ MB/s'],
    [view({ size: -1, received: 2048, avgSpeed: 0 }), 'done', '2.00 KB', '۲٫۰۰ KB'],
    [view({ size: 0, received: 0 }), 'done', '0 B', '۰ B'],
    [view({ error: 'ENOSPC' }), 'failed', en.t('err.ENOSPC'), fa.t('err.ENOSPC')],
    [view({ error: 'HTTP 403' }), 'failed', 'Access denied (403) — the link may have expired.', 'دسترسی داده نشد (۴۰۳) — شاید لینک منقضی شده باشد.'],
    [view({ error: 'connection reset by peer' }), 'failed', en.t('err.generic', { msg: '\u2066connection reset by peer\u2069' }), fa.t('err.generic', { msg: '\u2066connection reset by peer\u2069' })],
  ];
  for (const [v, kind, english, persian] of table) {
    assert.deepStrictEqual([P.detail(kind, v, en), P.detail(kind, v, fa)], [english, persian]);
  }
});

test('a completion offers open and folder, a failure retry and details; a file no program opens, the choice of one', () => {
  const shown = (...args) => P.buttons(...args).map((b) => `${b.action}:${b.key}:${!!b.primary}`);
  assert.deepStrictEqual(shown('done'), ['open:pop.open:true', 'folder:pop.folder:false']);
  assert.deepStrictEqual(shown('failed'), ['retry:cm.retry:true', 'show:cm.details:false']);
  assert.deepStrictEqual(shown('done', 'noapp'), ['openWith:open.with:true', 'folder:open.showInFolder:false']);
  assert.deepStrictEqual(shown('done', 'missing'), ['show:cm.details:true']);
  assert.strictEqual(P.kindOf('whatever'), 'done');
});
