// The details drawer's logic: merged records, information texts, stepper, segment map, graph, splitter.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const D = require('../../embedded/renderer/details.js');
const { view } = require('./support/views');

const en = I18n.create('en');
const fa = I18n.create('fa');

test('a detail record refreshes the stored view but keeps its own fields out of it', () => {
  const stored = view({ id: 'a', received: 10, speed: 5 });
  const merged = D.mergeDetail(stored, { id: 'a', received: 20, speed: 7, finalUrl: 'https://x/', segments: [], history: [1], maxConnections: 4 });
  assert.strictEqual(merged.received, 20);
  assert.strictEqual(merged.speed, 7);
  for (const key of ['finalUrl', 'segments', 'history', 'maxConnections']) assert.ok(!(key in merged), key);
  assert.strictEqual(stored.received, 10, 'the stored object itself is not changed');
});

test('information texts for running, finished and unknown-size downloads', () => {
  const running = view({ status: 'downloading', size: 2 * 1048576, received: 1048576, speed: 2048, eta: 600, elapsed: 125000, connections: 3, resumable: true, dir: '/home/u/Downloads', filename: 'a.iso', referrer: 'https://site.example/page' });
  const info = D.infoTexts(running, { maxConnections: 6 }, { i18n: en, settings: { connections: 8 }, builtCompleted: false });
  assert.deepStrictEqual(
    (({ saveTo, size, downloaded, resumable, connections, speedLabel, speed, elapsed, referrer }) => ({ saveTo, size, downloaded, resumable, connections, speedLabel, speed, elapsed, referrer }))(info),
    {
      saveTo: '/home/u/Downloads/a.iso', size: '2.00 MB', downloaded: '1.00 MB  (50%)', resumable: { text: 'Yes', yes: true },
      connections: '3 / 6', speedLabel: 'd.speed', speed: '2.00 KB/s', elapsed: '2m 5s  ·  Time left: 10m', referrer: 'https://site.example/page',
    },
  );
  assert.strictEqual(D.infoTexts(running, null, { i18n: fa, settings: { connections: 8 }, builtCompleted: false }).connections, '۳ / ۸', 'the setting until a record arrives');

  const unknown = view({ status: 'downloading', size: -1, received: 300, resumable: false, elapsed: 0, stalled: true });
  const u = D.infoTexts(unknown, null, { i18n: en, settings: {}, builtCompleted: false });
  assert.deepStrictEqual([u.size, u.resumable.text, u.downloaded, u.elapsed, u.speed], ['Unknown', 'Unknown', '300 B', '—', en.t('st.stalled')]);

  const known = D.infoTexts(view({ status: 'paused', size: 900, resumable: false }), null, { i18n: en, settings: {}, builtCompleted: false });
  assert.strictEqual(known.resumable.text, 'No');
  const hls = D.infoTexts(view({ type: 'hls', size: -1, resumable: false }), null, { i18n: en, settings: {}, builtCompleted: false });
  assert.deepStrictEqual(hls.resumable, { text: 'Yes', yes: true });

  const done = D.infoTexts(view({ status: 'completed', size: 900, received: 900, avgSpeed: 3 * 1048576, speed: 0, dir: 'C:\\Users\\u\\Downloads' }), null, { i18n: en, settings: {}, builtCompleted: true });
  assert.deepStrictEqual([done.speedLabel, done.speed, done.saveTo.endsWith('Downloads\\' + done.saveTo.split('\\').pop())], ['d.avgSpeed', '3.00 MB/s', true]);
  assert.strictEqual(D.infoTexts(view({ status: 'paused', speed: 0 }), null, { i18n: en, settings: {}, builtCompleted: false }).speed, '—');
});

test('the connection stepper stays within 1 and 32', () => {
  assert.deepStrictEqual([D.stepLimit(1, -1), D.stepLimit(2, -1), D.stepLimit(32, 1), D.stepLimit(31, 1)], [1, 1, 32, 32]);
  assert.strictEqual(D.connectionLimit({ maxConnections: 0 }, { connections: 5 }), 5);
});

test('segment map of a paused HTTP download: parts with their done lengths, no markers, no connections in the label', () => {
  const v = view({ status: 'paused', size: 1000 });
  const plan = D.segmentPlan(v, { segments: [{ start: 0, end: 399, done: 400, active: false }, { start: 400, end: 699, done: 100, active: false }, { start: 700, end: 999, done: 0, active: false }] }, 200, en);
  assert.deepStrictEqual(plan.rects.filter((r) => r.kind === 'done'), [{ kind: 'done', x: 0, w: 80 }, { kind: 'done', x: 80, w: 20 }, { kind: 'done', x: 140, w: 0 }]);
  assert.deepStrictEqual(plan.rects.filter((r) => r.kind === 'start').map((r) => r.x), [0, 80, 140]);
  assert.strictEqual(plan.rects.some((r) => r.kind === 'marker'), false);
  assert.strictEqual(plan.label, en.t('d.parts', { n: 3 }));

  const running = D.segmentPlan(view({ status: 'downloading', size: 1000 }), { segments: [{ start: 0, end: 499, done: 250, active: true }, { start: 500, end: 999, done: 0, active: false }] }, 100, en);
  assert.deepStrictEqual(running.rects.filter((r) => r.kind === 'marker'), [{ kind: 'marker', x: 24, w: 2 }]);
  assert.strictEqual(running.label, en.t('d.parts', { n: 2 }) + ' · ' + en.t('sub.conns', { n: 1 }));
  const failed = D.segmentPlan(view({ status: 'error', size: 1000 }), { segments: [{ start: 0, end: 999, done: 500, active: false }] }, 100, en);
  assert.strictEqual(failed.rects[0].kind, 'error');
});

test('segment map of an HLS download: done chunks, ready chunks, faint chunks in flight', () => {
  const plan = D.segmentPlan(view({ type: 'hls', status: 'downloading' }), { segments: { kind: 'hls', total: 40, done: 10, ready: [12, 13], inflight: [11] } }, 400, en);
  assert.deepStrictEqual(plan.rects, [
    { kind: 'done', x: 0, w: 100 },
    { kind: 'ready', x: 120, w: 10 }, { kind: 'ready', x: 130, w: 10 },
    { kind: 'inflight', x: 110, w: 10 },
  ]);
  assert.strictEqual(plan.label, en.t('d.hlsParts', { done: 10, total: 40 }));
  const tiny = D.segmentPlan(view({ type: 'hls' }), { segments: { kind: 'hls', total: 1000, done: 0, ready: [5], inflight: [] } }, 100, en);
  assert.deepStrictEqual(tiny.rects, [{ kind: 'ready', x: 0.5, w: 1 }], 'a chunk is at least a pixel wide');
});

test('segment map without segments: completed is all success, otherwise the known progress', () => {
  assert.deepStrictEqual(D.segmentPlan(view({ status: 'completed' }), { segments: [] }, 100, en), { rects: [{ kind: 'success', x: 0, w: 100 }], label: '' });
  assert.deepStrictEqual(D.segmentPlan(view({ status: 'paused', size: 100, received: 25 }), null, 100, en), { rects: [{ kind: 'done', x: 0, w: 25 }], label: '' });
  assert.deepStrictEqual(D.segmentPlan(view({ status: 'paused', size: -1 }), { segments: [] }, 100, en), { rects: [], label: '' });
});

test('speed graph: label, 90 positions with a short history growing from the end edge, all inside the box', () => {
  assert.strictEqual(D.graphLabel([], en), null);
  assert.deepStrictEqual(D.graphLabel([2048, 0], en), { now: '0 B/s', max: '2.00 KB/s' });
  assert.deepStrictEqual(D.graphLabel([0, 1536], fa), { now: '۱٫۵۰ KB/s', max: '۱٫۵۰ KB/s' });
  assert.deepStrictEqual(D.graphLabel([0, 1536], en, false), { now: '0 B/s', max: '1.50 KB/s' }, 'a paused download reads zero now');
  // 89 steps across the width less a 2 px inset on each side.
  const step = (890 - 4) / 89;
  const points = D.graphPoints([0, 50, 100], 890, 78, false);
  assert.deepStrictEqual(points, [[2 + 87 * step, 75], [2 + 88 * step, 40], [2 + 89 * step, 5]]);
  const mirrored = D.graphPoints([0, 50, 100], 890, 78, true);
  mirrored.forEach(([x], i) => assert.ok(Math.abs(x - (890 - points[i][0])) < 1e-9, 'right to left mirrors the points'));
  const full = D.graphPoints(Array.from({ length: 120 }, (_, i) => i), 890, 78, false);
  assert.strictEqual(full.length, 90);
  assert.deepStrictEqual(full[0], [2, 78 - 3 - (30 / 119) * 70]);
  for (const [x, y] of [...full, ...D.graphPoints([-5, 0, 1e9], 100, 20, true)]) {
    assert.ok(x >= 2 - 1e-9 && x <= 888 + 1e-9 && y >= 2 && y <= 76, `point ${x},${y} inside the box`);
  }
});

test('a path too long for its cell loses whole folders from its start, never a part of one', () => {
  const fitsIn = (chars) => (text) => text.length <= chars;
  const path = '/home/user/Downloads/Programs/ubuntu-24.04.1-desktop-amd64.iso';
  const table = [
    [200, path],
    [55, '…/Downloads/Programs/ubuntu-24.04.1-desktop-amd64.iso'],
    [45, '…/Programs/ubuntu-24.04.1-desktop-amd64.iso'],
    [36, '…/ubuntu-24.04.1-desktop-amd64.iso'],
    [10, '…/ubuntu-24.04.1-desktop-amd64.iso'],
  ];
  for (const [chars, want] of table) assert.strictEqual(D.shortPath(path, fitsIn(chars)), want, `${chars} characters`);
  assert.strictEqual(D.shortPath('C:\\Users\\me\\Downloads\\a.zip', fitsIn(17)), '…\\Downloads\\a.zip');
  assert.strictEqual(D.shortPath('', fitsIn(0)), '');
});

test('the information column stays between 240 px and the panel width less 300', () => {
  const panel = { left: 100, right: 1100, padLeft: 16, padRight: 16 };
  assert.strictEqual(D.splitterWidth(700, panel, false), 384);
  assert.strictEqual(D.splitterWidth(1000, panel, false), 240, 'not narrower than 240');
  assert.strictEqual(D.splitterWidth(200, panel, false), 700, 'the main column keeps 300');
  assert.strictEqual(D.splitterWidth(500, panel, true), 384);
  assert.strictEqual(D.clampInfoWidth(360, 400), 240, 'a narrow panel still gives 240');
});
