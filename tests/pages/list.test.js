// The main window's list logic: filters, counts, sorting, cell texts, selection, commands, layout.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const F = require('../../embedded/renderer/common.js');
const L = require('../../embedded/renderer/list.js');
const { view } = require('./support/views');

const en = I18n.create('en');
const fa = I18n.create('fa');
const collator = new Intl.Collator('en');
const ids = (views) => views.map((v) => v.id);

test('status and category filters, search in name and address, counts per filter', () => {
  const vs = [
    view({ id: 'a', status: 'downloading', category: 'video', filename: 'Holiday.MP4' }),
    view({ id: 'b', status: 'completed', category: 'video' }),
    view({ id: 'c', status: 'error', category: 'music', url: 'https://cdn.example.org/Track.mp3' }),
    view({ id: 'd', status: 'queued', category: 'other' }),
    view({ id: 'e', status: 'finishing', category: 'music' }),
  ];
  const shown = (filters) => L.computeOrder(vs, Object.assign({ status: 'all', cat: 'all', search: '' }, filters), { key: 'addedAt', dir: 1 }, collator);
  assert.deepStrictEqual(shown({}), ['a', 'b', 'c', 'd', 'e']);
  assert.deepStrictEqual(shown({ status: 'active' }), ['a', 'e']);
  assert.deepStrictEqual(shown({ status: 'finished' }), ['b']);
  assert.deepStrictEqual(shown({ status: 'unfinished' }), ['a', 'c', 'd', 'e']);
  assert.deepStrictEqual(shown({ cat: 'music' }), ['c', 'e']);
  assert.deepStrictEqual(shown({ status: 'active', cat: 'music' }), ['e']);
  assert.deepStrictEqual(shown({ search: '  holiday.mp4 ' }), ['a']);
  assert.deepStrictEqual(shown({ search: 'CDN.EXAMPLE' }), ['c']);
  assert.deepStrictEqual(shown({ search: 'nothing like it' }), []);

  const c = L.counts(vs, 'active');
  assert.deepStrictEqual(c.status, { all: 5, active: 2, unfinished: 4, failed: 1, finished: 1 });
  assert.deepStrictEqual(shown({ status: 'failed' }), ['c']);
  assert.deepStrictEqual(c.cat, { all: 2, video: 1, music: 1, compressed: 0, documents: 0, programs: 0, images: 0, other: 0 });
});

test('sorting by each column, ties by time added, unknown time left last when ascending', () => {
  const vs = [
    view({ id: 'a', filename: 'beta.zip', size: 300, received: 150, speed: 10, eta: 50, addedAt: 3 }),
    view({ id: 'b', filename: 'Alpha.zip', size: 100, received: 100, status: 'completed', eta: -1, addedAt: 1 }),
    view({ id: 'c', filename: 'gamma.zip', size: -1, received: 5, speed: 0, eta: -1, addedAt: 2 }),
    view({ id: 'd', filename: 'alpha.zip', size: 200, received: 20, speed: 30, eta: 10, addedAt: 4 }),
  ];
  const sorted = (key, dir) => L.computeOrder(vs, { status: 'all', cat: 'all', search: '' }, { key, dir }, collator);
  assert.deepStrictEqual(sorted('filename', 1), ['b', 'd', 'a', 'c'], 'case-insensitive, equal names by time added');
  assert.deepStrictEqual(sorted('size', -1), ['a', 'd', 'b', 'c']);
  assert.deepStrictEqual(sorted('progress', 1), ['c', 'd', 'a', 'b'], 'unknown progress first ascending');
  assert.deepStrictEqual(sorted('speed', -1), ['d', 'a', 'c', 'b'], 'equal speeds by time added, whatever the direction');
  assert.deepStrictEqual(sorted('eta', 1), ['d', 'a', 'b', 'c']);
  assert.deepStrictEqual(sorted('eta', -1), ['c', 'b', 'a', 'd']);
  assert.deepStrictEqual(sorted('addedAt', -1), ['d', 'a', 'c', 'b']);

  assert.deepStrictEqual(L.nextSort({ key: 'addedAt', dir: -1 }, 'addedAt'), { key: 'addedAt', dir: 1 });
  assert.deepStrictEqual(L.nextSort({ key: 'addedAt', dir: -1 }, 'filename'), { key: 'filename', dir: 1 });
  assert.deepStrictEqual(L.nextSort({ key: 'filename', dir: 1 }, 'size'), { key: 'size', dir: -1 });
});

test('cell texts of a row in both languages', () => {
  const cells = (i18n, fields) => L.rowCells(view(fields), i18n, (code) => F.errorTextIn(i18n, code), F.hostOf);
  const running = { status: 'downloading', size: 32 * 1048576, received: 1048576, speed: 4278190, eta: 3725, connections: 8, url: 'https://www.example.com/a.zip' };
  assert.deepStrictEqual(
    (({ status, host, size, bar, fill, pct, speed, eta }) => ({ status, host, size, bar, fill, pct, speed, eta }))(cells(en, running)),
    { status: 'Downloading · 8 connections', host: 'example.com', size: '32.0 MB', bar: 'bar live', fill: 0.031, pct: '3.1%', speed: '4.08 MB/s', eta: '1:02:05' },
  );
  const persian = cells(fa, running);
  assert.strictEqual(persian.pct, '۳٫۱٪');
  assert.strictEqual(persian.speed, '۴٫۰۸ MB/s');

  const table = [
    [{ status: 'downloading', size: -1, received: 5000, speed: 0, stalled: true, eta: -1 }, { size: '4.88 KB', bar: 'bar live indet', pct: '', speed: en.t('st.stalled'), stalled: true, eta: '' }],
    [{ status: 'downloading', size: 800, received: 400, sizeEstimated: true }, { size: '~800 B', pct: '50%' }],
    [{ status: 'completed', size: 800, received: 800, sizeEstimated: true, speed: 99 }, { size: '800 B', bar: 'bar done', pct: '100%', speed: '' }],
    [{ status: 'paused', size: 1000, received: 0 }, { bar: 'bar paused', pct: '0%' }],
    [{ status: 'queued', size: 0, received: 0 }, { size: '—', bar: 'bar paused', pct: '' }],
    [{ status: 'paused', size: 1000, received: 999 }, { pct: '99%' }],
    [{ status: 'error', error: 'ENOSPC' }, { status: en.t('err.ENOSPC'), bar: 'bar error' }],
    [{ status: 'error', error: 'HTTP 404' }, { status: 'The server says the file is not there (404).' }],
    [{ status: 'downloading', connections: 0 }, { status: 'Downloading' }],
    [{ status: 'connecting', speed: 500, eta: 3 }, { status: en.t('st.connecting'), speed: '', eta: '' }],
  ];
  for (const [fields, want] of table) {
    const got = cells(en, fields);
    for (const [key, value] of Object.entries(want)) assert.strictEqual(got[key], value, `${key} of ${JSON.stringify(fields)}`);
  }
});

test('percentages: one decimal under ten, whole numbers above, never 100 before the end', () => {
  const table = [[1 / 32, '3.1%', '۳٫۱٪'], [0.5, '50%', '۵۰٪'], [0, '0%', '۰٪'], [0.0996, '9.9%', '۹٫۹٪'], [0.9996, '99%', '۹۹٪'], [1, '100%', '۱۰۰٪']];
  for (const [p, inEnglish, inPersian] of table) {
    assert.strictEqual(L.percentText(p, en), inEnglish);
    assert.strictEqual(L.percentText(p, fa), inPersian);
  }
  assert.strictEqual(L.percentText(null, en), '');
});

test('selection by mouse presses', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const sel = (selected, anchor = null, cursor = anchor) => ({ selected: new Set(selected), anchor, cursor });
  const show = ({ sel: s, secondClick }) => [[...s.selected].sort(), s.anchor, s.cursor, secondClick];
  const table = [
    ['plain click selects one', sel([]), 'c', {}, [['c'], 'c', 'c', false]],
    ['click on the only selected row is a second click', sel(['c'], 'c'), 'c', {}, [['c'], 'c', 'c', true]],
    ['... but not the second press of a double click', sel(['c'], 'c'), 'c', { detail: 2 }, [['c'], 'c', 'c', false]],
    ['plain click in a larger selection narrows it', sel(['b', 'c'], 'b'), 'c', {}, [['c'], 'c', 'c', false]],
    ['ctrl adds', sel(['a'], 'a'), 'c', { ctrl: true }, [['a', 'c'], 'c', 'c', false]],
    ['ctrl removes', sel(['a', 'c'], 'a'), 'c', { ctrl: true }, [['a'], 'c', 'c', false]],
    ['shift takes the range from the anchor', sel(['b'], 'b'), 'd', { shift: true }, [['b', 'c', 'd'], 'b', 'd', false]],
    ['shift upwards', sel(['d'], 'd'), 'b', { shift: true }, [['b', 'c', 'd'], 'd', 'b', false]],
    ['shift with a hidden anchor is a plain click', sel(['z'], 'z'), 'b', { shift: true }, [['b'], 'b', 'b', false]],
    ['secondary on a selected row keeps the selection', sel(['b', 'c'], 'b', 'c'), 'c', { button: 2 }, [['b', 'c'], 'b', 'c', false]],
    ['secondary elsewhere acts as a plain click even with ctrl', sel(['b'], 'b'), 'e', { button: 2, ctrl: true }, [['e'], 'e', 'e', false]],
    ['primary on no row clears', sel(['b'], 'b'), null, {}, [[], null, null, false]],
    ['secondary on no row keeps', sel(['b'], 'b'), null, { button: 2 }, [['b'], 'b', 'b', false]],
  ];
  for (const [name, before, id, mods, want] of table) assert.deepStrictEqual(show(L.press(before, order, id, mods)), want, name);
});

test('selection by keyboard: arrows, shift+arrows, clamping, select all', () => {
  const order = ['a', 'b', 'c', 'd'];
  const show = (s) => [[...s.selected].sort(), s.anchor, s.cursor];
  let s = L.emptySelection();
  assert.deepStrictEqual(show(L.moveCursor(s, order, 1, false)), [['a'], 'a', 'a'], 'down without a cursor goes to the first row');
  assert.deepStrictEqual(show(L.moveCursor(s, order, -1, false)), [['d'], 'd', 'd'], 'up without a cursor goes to the last row');
  s = { selected: new Set(['b']), anchor: 'b', cursor: 'b' };
  s = L.moveCursor(s, order, 1, true);
  assert.deepStrictEqual(show(s), [['b', 'c'], 'b', 'c'], 'shift+down from one row selects two');
  s = L.moveCursor(s, order, 1, false);
  assert.deepStrictEqual(show(s), [['d'], 'd', 'd'], 'down alone then selects only the next row');
  assert.deepStrictEqual(show(L.moveCursor(s, order, 1, false)), [['d'], 'd', 'd'], 'clamped at the end');
  assert.deepStrictEqual(show(L.selectAll(s, order)), [['a', 'b', 'c', 'd'], 'd', 'd']);
  assert.deepStrictEqual(L.moveCursor(s, [], 1, false), s);
});

test('rubber band: rows overlapping the span, additive with modifiers, anchor and cursor follow the direction', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  assert.deepStrictEqual(L.rowsHit(70, 140, 5), [1, 2]);
  assert.deepStrictEqual(L.rowsHit(140, 70, 5), [1, 2]);
  assert.deepStrictEqual(L.rowsHit(64, 128, 5), [1, 1], 'touching edges do not overlap');
  assert.deepStrictEqual(L.rowsHit(10, 9999, 5), [0, 4]);
  assert.strictEqual(L.rowsHit(400, 500, 5), null, 'below the last row');
  const start = { selected: new Set(['e']), anchor: 'e', cursor: 'e' };
  const show = (s) => [[...s.selected].sort(), s.anchor, s.cursor];
  assert.deepStrictEqual(show(L.bandSelection(start, order, 70, 140, false)), [['b', 'c'], 'b', 'c']);
  assert.deepStrictEqual(show(L.bandSelection(start, order, 140, 70, false)), [['b', 'c'], 'c', 'b']);
  assert.deepStrictEqual(show(L.bandSelection(start, order, 70, 140, true)), [['b', 'c', 'e'], 'b', 'c']);
  assert.deepStrictEqual(show(L.bandSelection(start, order, 400, 420, false)), [[], 'e', 'e']);
});

test('auto-scroll while dragging near the edges', () => {
  const table = [[300, 0], [141, 0], [139, -1], [100, -14], [40, -24], [-500, -24], [860, 0], [861, 1], [899, 13], [1000, 24]];
  for (const [y, step] of table) assert.strictEqual(L.autoScrollStep(y, 100, 900), step, `pointer at ${y}`);
});

test('toolbar state and what resume, pause and the context menu offer', () => {
  const p = view({ id: 'p', status: 'paused' });
  const q = view({ id: 'q', status: 'queued' });
  const r = view({ id: 'r', status: 'downloading' });
  const c = view({ id: 'c', status: 'completed' });
  const e = view({ id: 'e', status: 'error' });
  assert.deepStrictEqual(L.toolbarState([c], [c, r]), { resume: false, pause: false, remove: true, queueStart: false, queueStop: true, details: true });
  assert.deepStrictEqual(L.toolbarState([p, q], [p, q]), { resume: true, pause: true, remove: true, queueStart: true, queueStop: true, details: false });
  assert.deepStrictEqual(L.toolbarState([], [c]), { resume: false, pause: false, remove: false, queueStart: false, queueStop: false, details: false });

  const three = [p, e, view({ id: 'p2', status: 'paused' })];
  assert.deepStrictEqual(L.resumePlan(three, 2), { channel: 'dl:resume', ids: ['p', 'e', 'p2'] });
  assert.deepStrictEqual(L.resumePlan(three, 3), { channel: 'dl:startNow', each: ['p', 'e', 'p2'] });
  assert.deepStrictEqual(L.resumePlan([c, r], 3), null);
  assert.deepStrictEqual(L.pauseIds([p, q, r, c]), ['q', 'r']);

  const moves = ['moveTop', 'moveUp', 'moveDown', 'moveBottom'];
  assert.deepStrictEqual(L.menuEntries([c]), ['open', 'openWith', 'openFolder', 'copyPath', 'moveTo', '-', 'redownload', 'rename', 'copyUrl', '-', 'details', '-', 'export', 'delete', 'deleteFile']);
  assert.deepStrictEqual(L.menuEntries([r]), ['openFolder', '-', 'pause', 'redownload', 'refresh', 'copyUrl', 'speedLimit', '-', 'details', '-', 'export', 'delete']);
  assert.deepStrictEqual(L.menuEntries([e]), ['openFolder', '-', 'retry', 'redownload', 'refresh', 'rename', 'copyUrl', 'speedLimit', '-', 'details', '-', 'export', 'delete']);
  assert.deepStrictEqual(L.menuEntries([p]), ['openFolder', '-', 'resume', 'startNow', '-', ...moves, '-', 'redownload', 'refresh', 'rename', 'copyUrl', 'speedLimit', '-', 'details', '-', 'export', 'delete']);
  assert.deepStrictEqual(L.menuEntries([p, c]), ['resume', '-', ...moves, '-', 'speedLimit', '-', 'export', 'delete', 'deleteFile']);
  assert.deepStrictEqual(L.menuEntries([e, p]), ['retry', 'resume', '-', ...moves, '-', 'speedLimit', '-', 'export', 'delete']);
  assert.deepStrictEqual(L.menuEntries([r, e]), ['retry', 'pause', 'speedLimit', '-', 'export', 'delete'], 'no queue moves without a waiting download');
});

// The queue: each waiting download's place as the manager orders them (queue time, then the list's
// order), the list sorted by it, where dragged rows land, and the keys that move them.
test('queue places follow queue time and the list order; the rest have none', () => {
  const vs = [
    view({ id: 'late', status: 'queued', addedAt: 1, queueTime: 900 }),
    view({ id: 'p', status: 'paused', addedAt: 50, queueTime: 50 }),
    view({ id: 'run', status: 'downloading', addedAt: 2, queueTime: 2 }),
    view({ id: 'tie1', status: 'queued', addedAt: 60, queueTime: 60 }),
    view({ id: 'tie2', status: 'queued', addedAt: 60, queueTime: 60 }),
    view({ id: 'done', status: 'completed', addedAt: 3, queueTime: 3 }),
    view({ id: 'old', status: 'queued', addedAt: 10 }),  // an older view without queueTime
  ];
  const places = L.queuePlaces(vs);
  assert.deepStrictEqual([...places], [['old', 1], ['p', 2], ['tie1', 3], ['tie2', 4], ['late', 5]]);
  assert.strictEqual(L.queueText(places.get('p'), en), '2');
  assert.strictEqual(L.queueText(places.get('p'), fa), '۲');
  assert.strictEqual(L.queueText(places.get('run'), en), '');

  const filters = { status: 'all', cat: 'all', search: '' };
  assert.deepStrictEqual(L.computeOrder(vs, filters, { key: 'queue', dir: 1 }, collator, places), ['old', 'p', 'tie1', 'tie2', 'late', 'run', 'done']);
  assert.deepStrictEqual(L.computeOrder(vs, filters, { key: 'queue', dir: -1 }, collator, places), ['late', 'tie2', 'tie1', 'p', 'old', 'done', 'run'],
    'shown from the end of the queue, the downloads that do not wait still come after it');
  assert.deepStrictEqual(L.nextSort({ key: 'addedAt', dir: -1 }, 'queue'), { key: 'queue', dir: 1 });
});

// Twenty links added at once in the same millisecond (or by an older version): equal times keep
// the list's order, turned around with the sort, so a batch never shows as 06…20, 01…05.
test('downloads added together keep their order whichever way the list is sorted', () => {
  const batch = [];
  for (let i = 1; i <= 20; i++) batch.push(view({ id: String(i).padStart(2, '0'), addedAt: i <= 5 ? 1000 : i === 6 ? 1001 : 1002, status: 'queued' }));
  const filters = { status: 'all', cat: 'all', search: '' };
  const want = batch.map((v) => v.id);
  assert.deepStrictEqual(L.computeOrder(batch, filters, { key: 'addedAt', dir: 1 }, collator), want);
  assert.deepStrictEqual(L.computeOrder(batch, filters, { key: 'addedAt', dir: -1 }, collator), [...want].reverse());
  const places = L.queuePlaces(batch);
  assert.deepStrictEqual(L.computeOrder(batch, filters, { key: 'queue', dir: 1 }, collator, places), want);
});

test('dragged rows land before the next waiting row, or after the previous one shown from the end', () => {
  const places = new Map([['a', 1], ['b', 2], ['c', 3], ['d', 4]]);
  const ascending = ['a', 'b', 'c', 'd', 'run'];
  const descending = ['d', 'c', 'b', 'a', 'run'];
  const table = [
    [ascending, 0, ['c'], 1, 'a'],
    [ascending, 2, ['a'], 1, 'c'],
    [ascending, 1, ['a', 'b'], 1, 'c'],  // the dragged rows themselves are passed over
    [ascending, 4, ['a'], 1, ''],        // below the last waiting row: the end of the queue
    [ascending, 5, ['a'], 1, ''],
    [descending, 0, ['a'], -1, ''],      // shown from the end, the top is the end
    [descending, 1, ['a'], -1, 'd'],     // between d and c: after c, so before d
    [descending, 4, ['d'], -1, 'a'],     // below a, the first of the queue: before it
  ];
  for (const [order, index, dragged, dir, want] of table) {
    assert.strictEqual(L.dropBefore(order, index, new Set(dragged), places, dir), want, `${order} at ${index} dragging ${dragged}`);
  }
});

test('Alt with an arrow, Home or End moves in the queue; other keys do not', () => {
  const key = (k, mods = {}) => L.queueKey(Object.assign({ key: k, altKey: true, ctrlKey: false, metaKey: false, shiftKey: false }, mods));
  assert.strictEqual(key('ArrowUp'), 'up');
  assert.strictEqual(key('ArrowDown'), 'down');
  assert.strictEqual(key('Home'), 'top');
  assert.strictEqual(key('End'), 'bottom');
  assert.strictEqual(key('ArrowUp', { altKey: false }), null);
  assert.strictEqual(key('ArrowUp', { shiftKey: true }), null);
  assert.strictEqual(key('a'), null);
  const places = new Map([['x', 2], ['y', 1]]);
  assert.deepStrictEqual(L.queueIds([view({ id: 'x' }), view({ id: 'done' }), view({ id: 'y' })], places), ['y', 'x']);
});

test('dropped text: several links, one link (even with another inside its query), none', () => {
  assert.deepStrictEqual(L.dropAction('https://a.example/x https://b.example/y', F.manyLinks), { channel: 'ui:addLinks', args: ['text', 'https://a.example/x https://b.example/y'] });
  assert.deepStrictEqual(L.dropAction('see HTTPS://a.example/get?u=https://b.example/f.zip', F.manyLinks), { channel: 'ui:addUrl', args: ['HTTPS://a.example/get?u=https://b.example/f.zip'] });
  assert.strictEqual(L.dropAction('no links here', F.manyLinks), null);
  assert.strictEqual(L.dropAction('', F.manyLinks), null);
});

test('a tick merges its rows into the views it names, ignores unknown ids and reports a status change', () => {
  const a = view({ id: 'a', status: 'downloading', received: 1, speed: 5, filename: 'a.zip' });
  const downloads = new Map([['a', a], ['b', view({ id: 'b', status: 'downloading' })]]);
  let result = L.applyTick(downloads, [{ id: 'a', received: 2 }, view({ id: 'ghost', status: 'downloading' })]);
  assert.deepStrictEqual(result, { updated: ['a'], statusChanged: false });
  assert.deepStrictEqual(downloads.get('a'), Object.assign({}, a, { received: 2 }), 'only the keys of the row change');
  assert.notStrictEqual(downloads.get('a'), a, 'a changed view is a new object, so its row is filled again');
  assert.strictEqual(a.received, 1, 'the earlier view is left as it was');
  assert.strictEqual(downloads.has('ghost'), false);
  result = L.applyTick(downloads, [{ id: 'b', status: 'finishing' }, { id: 'a' }]);
  assert.deepStrictEqual(result, { updated: ['b', 'a'], statusChanged: true });
  result = L.applyTick(downloads, [view({ id: 'b', status: 'finishing', received: 9 })]);
  assert.deepStrictEqual(result, { updated: ['b'], statusChanged: false }, 'a whole row with the same status');
  assert.strictEqual(downloads.get('b').received, 9);
  assert.deepStrictEqual(L.applyTick(downloads, null), { updated: [], statusChanged: false });
});

test('columns: the secondary ones give way before the name is narrower than it needs, the user\'s choices kept', () => {
  // The list's width inside its padding; the five columns after the name take 516 px and 70 px of
  // gaps, the queue's "#" before it 40 px and 14 px; being narrow, "#" gives way last.
  const table = [
    [1000, {}, ['queue', 'name', 'size', 'progress', 'speed', 'eta', 'added']],
    [940, {}, ['queue', 'name', 'size', 'progress', 'speed', 'eta', 'added']],
    [939, {}, ['queue', 'name', 'size', 'progress', 'speed', 'eta']],
    [700, {}, ['queue', 'name', 'progress', 'speed']],
    [520, {}, ['queue', 'name', 'progress']],
    [354, {}, ['queue', 'name']],
    [353, {}, ['name']],
    [300, {}, ['name']],
    [1000, { hidden: ['size', 'added'] }, ['queue', 'name', 'progress', 'speed', 'eta']],
    [1000, { hidden: ['queue'] }, ['name', 'size', 'progress', 'speed', 'eta', 'added']],
    [886, { hidden: ['queue'] }, ['name', 'size', 'progress', 'speed', 'eta', 'added']],
    [885, { hidden: ['queue'] }, ['name', 'size', 'progress', 'speed', 'eta']],
    [700, { widths: { progress: 300 } }, ['queue', 'name', 'progress']],
  ];
  for (const [width, prefs, shown] of table) assert.deepStrictEqual(L.columnLayout(width, prefs).shown, shown, `${width} px, ${JSON.stringify(prefs)}`);
  const layout = L.columnLayout(1400, { widths: { size: 20, speed: 5000, nonsense: 7 } });
  assert.strictEqual(layout.template, '40px minmax(300px, 1fr) 56px 130px 480px 84px 116px', 'dragged widths are kept within each column\'s limits');
  assert.deepStrictEqual(L.toggleColumn({ hidden: ['eta'], widths: { size: 70 } }, 'eta'), { hidden: [], widths: { size: 70 } });
  assert.deepStrictEqual(L.toggleColumn({}, 'added'), { hidden: ['added'], widths: {} });
  assert.strictEqual(L.dragWidth('size', 90, -100), 56);
  assert.strictEqual(L.dragWidth('added', 116, 44.4), 160);

  assert.deepStrictEqual(L.visibleRange(0, 640, 10000), [0, 13]);
  assert.deepStrictEqual(L.visibleRange(6400, 640, 10000), [96, 113]);
  assert.deepStrictEqual(L.visibleRange(0, 640, 3), [0, 2]);
  assert.deepStrictEqual(L.visibleRange(0, 640, 0), [0, -1]);

  assert.strictEqual(L.scrollToShow(0, 640, 300), 0);
  assert.strictEqual(L.scrollToShow(12, 0, 300), 13 * 64 - 300);
  assert.strictEqual(L.scrollToShow(3, 100, 300), 100);
  // Compact rows are half as high: twice as many are in view.
  assert.deepStrictEqual(L.visibleRange(0, 640, 10000, 4, L.ROW_HEIGHTS.compact), [0, 23]);
  assert.strictEqual(L.scrollToShow(12, 0, 300, L.ROW_HEIGHTS.compact), 13 * 32 - 300);
  assert.deepStrictEqual(L.rowsHit(10, 70, 100, L.ROW_HEIGHTS.compact), [0, 2]);
});

test('selection keeps only rows still shown', () => {
  const s = { selected: new Set(['a', 'b']), anchor: 'a', cursor: 'b' };
  assert.strictEqual(L.keepShown(s, ['a', 'b', 'c']), s);
  const kept = L.keepShown(s, ['b', 'c']);
  assert.deepStrictEqual([[...kept.selected], kept.anchor, kept.cursor], [['b'], null, 'b']);
});

test('side graph: oldest sample at the start edge, a floor of 64 KiB/s for the scale', () => {
  const points = L.sideGraphPoints([0, 65536, 131072], 100, 46, false);
  assert.deepStrictEqual(points, [[0, 44], [50, 24], [100, 4]]);
  assert.deepStrictEqual(L.sideGraphPoints([0, 0, 32768], 100, 46, true).map((p) => p[0]), [100, 50, 0]);
  assert.strictEqual(L.sideGraphPoints([0, 0, 32768], 100, 46, true)[2][1], 24);
});
