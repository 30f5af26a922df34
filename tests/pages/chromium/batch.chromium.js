// The batch dialog's page in headless Chromium with the stand-in native side: folding, filters,
// selection, the sticky folder and what "batch:confirm" receives.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openPage, sent, push, waitSent, frames, waitInPage } = require('../support/chromium');
const D = require('../support/dialogs');

const env = useBrowser();

const link = (name, fields = {}) => Object.assign({ url: 'https://site.example/files/' + name, text: '', filename: name, ext: name.split('.').pop(), category: 'other', downloadable: true }, fields);
// 2 recognised links and 10 web pages.
const MIXED = [
  link('trailer.mp4', { category: 'video', text: 'Watch the trailer' }),
  ...Array.from({ length: 10 }, (_, i) => link(`page-${i}.php`, { downloadable: false })),
  link('source.zip', { category: 'compressed' }),
];

async function openBatch(options = {}, extra = {}, query = '') {
  const page = await openPage(env.browser, env.server.url + '/renderer/batch.html?id=3' + query, {
    fixtures: Object.assign(D.batchFixtures(options), extra), handlers: D.dialogHandlers, viewport: { width: 820, height: 600 },
  });
  if (!extra.noWait) await page.waitForSelector('.type-chip');
  await frames(page);
  return page;
}

const rows = (page) => page.$$eval('#list > :not(.b-space):not(.b-none)', (els) => els
  .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
  .map((e) => (e.classList.contains('b-row') ? (e.querySelector('.check').checked ? '[x] ' : '[ ] ') + e.querySelector('.b-name').textContent : e.textContent)));
const allBox = (page) => page.$eval('#all', (b) => ({ checked: b.checked, some: b.indeterminate, disabled: b.disabled, title: b.closest('#all-box').title }));

test('page links: title, 2 + 3 rows, the arrow unfolds five at a time and unlocks "select all"', async () => {
  const page = await openBatch({ items: MIXED, title: 'Open Source Mirrors' });
  assert.strictEqual(await page.$eval('.win-head .title', (t) => t.textContent), 'Download page links — Open Source Mirrors');
  assert.deepStrictEqual(await rows(page), [
    'Downloadable links2', '[x] trailer.mp4 — Watch the trailer', '[x] source.zip',
    'Unrecognized links10', '[ ] page-0.php', '[ ] page-1.php', '[ ] page-2.php', '5 more links (7 left)',
  ]);
  assert.deepStrictEqual(await page.$$eval('.type-chip', (cs) => cs.map((c) => `${c.textContent}${c.classList.contains('on') ? '*' : ''}`)), ['All types12*', 'Video1', 'Compressed1', 'Other10']);
  assert.strictEqual(await page.$eval('#sel-count', (c) => c.textContent), '2 selected');
  assert.deepStrictEqual(await allBox(page), { checked: false, some: true, disabled: true, title: 'To select all, first see every link with the arrow at the bottom of the list' });

  await page.click('.b-more');
  await frames(page);
  assert.strictEqual((await rows(page)).at(-1), '2 more links (2 left)');
  assert.strictEqual(await page.evaluate(() => document.activeElement.className), 'b-more', 'focus moves to the next arrow');
  await page.keyboard.press('Enter');
  await frames(page);
  assert.strictEqual((await rows(page)).filter((r) => r.includes('.php')).length, 10);
  assert.deepStrictEqual(await allBox(page), { checked: false, some: true, disabled: false, title: '' });
  await page.click('#all');
  assert.strictEqual(await page.$eval('#sel-count', (c) => c.textContent), '12 selected');
  await page.click('#all');
  assert.strictEqual(await page.$eval('#sel-count', (c) => c.textContent), '0 selected');
  assert.deepStrictEqual(await page.$$eval('.dlg-foot .btn', (bs) => bs.map((b) => b.disabled)), [true, true], 'nothing to add');
  await page.click('#go');
  assert.strictEqual((await sent(page, 'batch:confirm')).length, 0);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('filter text and type chips show what matches and unfold; choices go out in list order', async () => {
  const page = await openBatch({ items: MIXED, fromList: true, title: 'ignored' });
  assert.strictEqual(await page.$eval('.win-head .title', (t) => t.textContent.trim()), 'Add multiple links — ignored');
  await page.type('#filter', 'PAGE-7');
  await frames(page);
  assert.deepStrictEqual(await rows(page), ['Unrecognized links1', '[ ] page-7.php']);
  assert.strictEqual((await allBox(page)).disabled, false, 'filtering unfolds everything that matches');
  await page.click('#all');
  await page.$eval('#filter', (f) => { f.value = ''; f.dispatchEvent(new Event('input')); });
  await page.click('.type-chip[data-type="video"]');
  await frames(page);
  assert.deepStrictEqual(await rows(page), ['Downloadable links1', '[x] trailer.mp4 — Watch the trailer']);
  await page.type('#filter', 'nothing like this');
  await frames(page);
  assert.strictEqual(await page.$eval('.b-none', (n) => !n.hidden && n.textContent), 'No links match the filter');
  await page.click('.type-chip[data-type="all"]');

  await page.click('#queue');
  const [auto] = await waitSent(page, 'batch:confirm');
  assert.deepStrictEqual(auto.a, [3, { items: [{ url: MIXED[0].url }, { url: MIXED[11].url }, { url: MIXED[8].url }], dir: 'auto', start: false }]);
  assert.deepStrictEqual(page.errors, []);
  await page.close();

  const typed = await openBatch({ items: MIXED }, { 'batch:confirm': { error: 'invalid' } });
  await typed.type('#folder', '/media/films');
  await typed.click('#go');
  const [chosen] = await waitSent(typed, 'batch:confirm');
  assert.deepStrictEqual(chosen.a[1], { items: [{ url: MIXED[0].url }, { url: MIXED[11].url }], dir: '/media/films', start: true });
  await typed.waitForSelector('.toast');
  assert.deepStrictEqual(await typed.$$eval('.dlg-foot .btn', (bs) => bs.map((b) => b.disabled)), [false, false], 'a refused list can be sent again');
  await typed.close();
});

test('the sticky folder: ticking fills the field, a picked folder replaces it, other windows\' changes follow', async () => {
  const page = await openBatch({ items: MIXED });
  assert.strictEqual(await page.$eval('#folder', (f) => f.value), '');
  await page.click('#sticky');
  const [first] = await waitSent(page, 'settings:set');
  assert.deepStrictEqual(first.a, [{ stickyDir: D.HOME }]);
  assert.strictEqual(await page.$eval('#folder', (f) => f.value), D.HOME);
  await page.evaluate(() => { window.__standin.picked = '/media/films'; });
  await page.click('#browse');
  await waitSent(page, 'settings:set', 2);
  assert.deepStrictEqual((await sent(page, 'dialog:folder')).map((m) => m.a), [[D.HOME]]);
  assert.deepStrictEqual((await sent(page, 'settings:set')).map((m) => m.a[0]), [{ stickyDir: D.HOME }, { stickyDir: '/media/films' }]);
  await push(page, 'settings:changed', D.dialogSettings({ language: 'en', stickyDir: '/srv/shared' }));
  await waitInPage(page, () => document.getElementById('folder').value === '/srv/shared');
  await page.click('#sticky');
  await waitSent(page, 'settings:set', 3);
  assert.strictEqual(await page.$eval('#folder', (f) => f.value), '');
  assert.deepStrictEqual((await sent(page, 'settings:set')).at(-1).a, [{ stickyDir: '' }]);

  await push(page, 'settings:changed', D.dialogSettings({ language: 'fa', stickyDir: '' }));
  await waitInPage(page, () => document.documentElement.dir === 'rtl');
  assert.strictEqual(await page.$eval('.type-chip', (c) => c.textContent), 'همه‌ی انواع۱۲');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('5,000 links: only the rows in view are drawn, the last one is reached by scrolling', async () => {
  const items = D.linkItems(5000);
  const page = await openBatch({ items });
  const drawn = await page.$$eval('.b-row', (r) => r.length);
  assert.ok(drawn > 5 && drawn < 40, `${drawn} rows drawn`);
  await page.$eval('#list', (l) => { l.scrollTop = l.scrollHeight; });
  await frames(page, 3);
  const last = await page.$$eval('.b-row', (rs) => rs.map((r) => r.dataset.url));
  const lastKnown = items.filter((it) => it.downloadable).at(-1).url;
  assert.ok(last.includes(lastKnown), 'the last recognised link is drawn at the end of the list');
  assert.strictEqual(await page.$eval('#sel-count', (c) => c.textContent), `${items.filter((it) => it.downloadable).length.toLocaleString('en').replace(/,/g, '')} selected`);

  // A taller window fills its new room with rows at once.
  const bottomGap = () => page.$eval('#list', (l) => {
    const lowest = Math.max(...[...l.querySelectorAll('.b-row')].map((r) => r.getBoundingClientRect().bottom));
    return l.getBoundingClientRect().bottom - lowest;
  });
  await page.$eval('#list', (l) => { l.scrollTop = 0; });
  await frames(page, 2);
  const viewport = page.viewport();
  await page.setViewport({ ...viewport, height: viewport.height + 500 });
  await frames(page, 3);
  assert.ok(await bottomGap() <= 0, 'rows reach the bottom of the taller list');
  await page.close();

  const gone = await openBatch({}, { 'batch:init': null, noWait: true });
  await waitSent(gone, 'win:close');
  await gone.close();
});

test('the language and theme in the page address are drawn before the contents come; others are ignored', async () => {
  const env_ = (page) => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, document.documentElement.dataset.theme, document.querySelector('#go span').textContent]);
  const early = await openBatch({}, { 'batch:init': null, noWait: true }, '&lang=en&theme=light');
  assert.deepStrictEqual(await env_(early), ['en', 'ltr', 'light', 'Download selected']);
  await early.close();
  const odd = await openBatch({}, { 'batch:init': null, noWait: true }, '&lang=de&theme=%3Cb%3E');
  assert.deepStrictEqual((await env_(odd)).slice(0, 3), ['fa', 'rtl', 'dark'], 'the page keeps its own');
  await odd.close();
});

// An imported aria2 input file: its name in the title, each link's own folder beside it, and what
// the list left out above the links, in both languages and themes.
test('an imported list: its name, each link\'s folder and what it left out', async () => {
  const { COMBOS, shoot, shotsReady } = require('../support/shots');
  shotsReady();
  const items = [
    link('ubuntu.iso', { category: 'other', dir: '/srv/iso', filename: 'ubuntu-24.04.iso' }),
    link('notes.txt', { category: 'documents' }),
  ];
  const notices = [
    { line: 4, kind: 'option', name: 'continue', text: 'option "continue" is not used' },
    { line: 9, kind: 'link', name: 'ftp://old.example/a.zip', text: 'skipped' },
  ];
  for (const [theme, lang] of COMBOS) {
    const page = await openBatch({ items, lang, theme, fromList: true, listName: 'mirrors.aria2.txt', notices });
    const seen = await page.evaluate(() => ({
      title: document.querySelector('.win-head .title').textContent,
      notices: [...document.querySelectorAll('.b-notices li')].map((li) => li.textContent),
      links: [...document.querySelectorAll('.b-row .b-url')].map((u) => u.textContent),
    }));
    if (lang === 'en') {
      assert.deepStrictEqual(seen, {
        title: 'Add multiple links — mirrors.aria2.txt',
        notices: ['Line 4: the option “continue” is not used', 'Line 9: “ftp://old.example/a.zip” skipped: not an http or https link'],
        links: ['https://site.example/files/ubuntu.iso  →  /srv/iso', 'https://site.example/files/notes.txt'],
      });
    }
    await shoot(page, `batch-imported-${lang}-${theme}`, theme);
    await page.close();
  }
});
