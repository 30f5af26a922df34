// The batch dialog's rules: filters, folded unrecognised links, type chips, list entries, the
// "select all" box and the object it hands over.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const B = require('../../embedded/renderer/batch.rules.js');

const item = (url, fields = {}) => Object.assign({ url, text: '', filename: url.split('/').pop(), ext: (url.match(/\.(\w+)$/) || [, ''])[1], category: 'other', downloadable: true }, fields);

// 2 recognised and 10 unrecognised links.
function mixed() {
  const known = [item('https://x.example/a.mp4', { category: 'video', text: 'Trailer' }), item('https://x.example/b.zip', { category: 'compressed' })];
  const unknown = Array.from({ length: 10 }, (_, i) => item(`https://x.example/p${i}.php`, { downloadable: false }));
  return B.prepare([unknown[0], ...known, ...unknown.slice(1)]);
}

test('filters by type and by text in name, link and link text, ignoring case', () => {
  const items = mixed();
  const urls = (list) => list.map((it) => it.filename);
  assert.strictEqual(B.visible(items, 'all', '').length, 12);
  assert.deepStrictEqual(urls(B.visible(items, 'video', '')), ['a.mp4']);
  assert.deepStrictEqual(urls(B.visible(items, 'all', '  TRAILER ')), ['a.mp4'], 'the link text counts');
  assert.deepStrictEqual(urls(B.visible(items, 'all', 'B.ZIP')), ['b.zip']);
  assert.deepStrictEqual(urls(B.visible(items, 'all', 'x.example/p1')), ['p1.php']);
  assert.deepStrictEqual(B.visible(items, 'music', ''), []);
  assert.strictEqual(B.prepare([{ url: 'https://x/y', category: 'nonsense' }])[0].category, 'other');
});

test('unrecognised links fold behind an arrow: 3 shown, 5 more per click, none while filtering', () => {
  const items = mixed();
  assert.strictEqual(B.folded(items, 'all', '', B.FIRST_UNKNOWN), 7);
  const rows = B.entries(B.visible(items, 'all', ''), 7);
  assert.deepStrictEqual(rows.map((r) => r.kind === 'item' ? r.item.filename : r.kind === 'group' ? `${r.key}=${r.count}` : `more ${r.n}/${r.left}`),
    ['batch.known=2', 'a.mp4', 'b.zip', 'batch.unknown=10', 'p0.php', 'p1.php', 'p2.php', 'more 5/7']);
  assert.strictEqual(B.folded(items, 'all', '', B.FIRST_UNKNOWN + B.UNKNOWN_STEP), 2);
  assert.deepStrictEqual(B.entries(B.visible(items, 'all', ''), 2).at(-1), { kind: 'more', n: 2, left: 2 });
  assert.strictEqual(B.folded(items, 'all', '', B.FIRST_UNKNOWN + 2 * B.UNKNOWN_STEP), 0);
  assert.strictEqual(B.folded(items, 'all', 'php', B.FIRST_UNKNOWN), 0, 'filter text unfolds');
  assert.strictEqual(B.folded(items, 'other', '', B.FIRST_UNKNOWN), 0, 'a type filter unfolds');
  const onlyUnknown = B.prepare(Array.from({ length: 9 }, (_, i) => item(`https://x.example/${i}.php`, { downloadable: false })));
  assert.strictEqual(B.folded(onlyUnknown, 'all', '', B.FIRST_UNKNOWN), 0, 'nothing folds when nothing is recognised');
  assert.deepStrictEqual(B.entries([], 0), []);
});

test('type chips: all, then the categories that have links in a fixed order', () => {
  const items = B.prepare([item('https://x/1.png', { category: 'images' }), item('https://x/2.mp4', { category: 'video' }), item('https://x/3.png', { category: 'images' })]);
  assert.deepStrictEqual(B.typeChips(items).map((c) => `${c.type}:${c.key}:${c.count}`), ['all:side.allTypes:3', 'video:cat.video:1', 'images:cat.images:2']);
});

test('name line of a row', () => {
  const table = [
    [{ filename: 'a.zip', text: '' }, 'a.zip'],
    [{ filename: 'a.zip', text: 'a.zip' }, 'a.zip'],
    [{ filename: 'a.zip', text: 'Get a.zip now' }, 'Get a.zip now'],
    [{ filename: 'a.zip', text: ' Download ' }, 'a.zip — Download'],
  ];
  for (const [it, want] of table) assert.strictEqual(B.nameLine(it), want);
});

test('select all acts on the visible links; the chosen links go in list order; an empty folder means auto', () => {
  const items = mixed();
  let selected = new Set(items.filter((it) => it.downloadable).map((it) => it.url));
  const shown = B.visible(items, 'all', '.php');
  assert.strictEqual(B.allState(shown, selected), 'none');
  selected = B.selectShown(selected, shown, true);
  assert.strictEqual(B.allState(shown, selected), 'all');
  assert.strictEqual(selected.size, 2 + 10);
  selected = B.selectShown(selected, B.visible(items, 'all', 'p1'), false);
  assert.strictEqual(selected.has('https://x.example/p1.php'), false);
  assert.strictEqual(B.allState(B.visible(items, 'all', ''), selected), 'some');
  assert.strictEqual(B.allState([], selected), 'none');

  const chosen = new Set(['https://x.example/p0.php', 'https://x.example/b.zip', 'https://x.example/a.mp4']);
  assert.deepStrictEqual(B.confirmation(items, chosen, '   ', true), {
    items: [{ url: 'https://x.example/a.mp4' }, { url: 'https://x.example/b.zip' }, { url: 'https://x.example/p0.php' }], dir: 'auto', start: true,
  });
  assert.deepStrictEqual(B.confirmation(items, chosen, '/media/films', false).dir, '/media/films');
  assert.deepStrictEqual(B.confirmation(items, new Set(), '', true).items, []);
});

// An imported list: each link's own folder beside it, and what the list left out in the page's words.
test('an imported list shows each link\'s folder and what it left out, the first few and how many more', () => {
  const [withDir, plain] = B.prepare([{ url: 'https://a.example/x.iso', dir: '/srv/iso' }, { url: 'https://b.example/y' }]);
  assert.strictEqual(B.linkLine(withDir), 'https://a.example/x.iso  →  /srv/iso');
  assert.strictEqual(B.linkLine(plain), 'https://b.example/y');

  const I18n = require('../../embedded/shared/i18n.js');
  const en = I18n.create('en');
  const notices = [
    { line: 3, kind: 'option', name: 'continue', text: 'option "continue" is not used' },
    { line: 4, kind: 'header', name: 'X-Token', text: '' },
    { line: 7, kind: 'mirrors', name: '', text: '' },
    { line: 9, kind: 'link', name: 'ftp://old.example/a', text: '' },
    { line: 0, kind: 'many', name: '5000', text: '' },
    { line: 12, kind: 'something new', name: '', text: 'said in English' },
  ];
  const { lines, more } = B.noticeLines(notices, en.t, (n) => en.num(n));
  assert.deepStrictEqual(lines, [
    'Line 3: the option “continue” is not used',
    'Line 4: the header “X-Token” is not sent',
    'Line 7: only the first link of the line is used, not its mirrors',
    'Line 9: “ftp://old.example/a” skipped: not an http or https link',
  ]);
  assert.strictEqual(more, 2);
  assert.deepStrictEqual(B.noticeLines(notices.slice(4), en.t, (n) => en.num(n)).lines, ['only the first 5000 downloads are taken', 'Line 12: said in English']);
  assert.deepStrictEqual(B.noticeLines(null, en.t, String), { lines: [], more: 0 });
});
