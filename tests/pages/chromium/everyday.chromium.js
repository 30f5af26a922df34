// What a new user meets in the first hour, on the pages in headless Chromium, in both languages
// and both themes, each with a screenshot (written to $FENWIX_SCREENSHOTS as everyday-*.png): the
// toolbar's names and shortcuts, readable names and columns, error sentences with Retry and a
// Failed filter, consistent speeds, a compact list that starts at the top, the smallest window,
// tooltips that give way to menus, drop-downs drawn by the page, paths and digits in Persian, the
// browser extension's first-run card, and the add dialog and pop-up parts of the same.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { useBrowser, openMain, openPage, clickRow, push, sent, waitSent, frames, waitInPage, pickOption } = require('../support/chromium');
const { mainFixtures, detailHandlers, showcase } = require('../support/fixtures');
const { view, many, BASE } = require('../support/views');
const D = require('../support/dialogs');
const { COMBOS, SHOTS, shotsReady, entrancesEnded } = require('../support/shots');
const { decodePng, colourCount } = require('../support/png');
const L = require('../../../embedded/renderer/list.js');

const env = useBrowser(undefined, shotsReady);
const MB = 1048576;

// Answers "settings:set" by merging the patch into the page's settings, as the native side does,
// and "dl:details" as fixtures.js's detailHandlers does. Runs in the page: self-contained.
function settingsHandlers() {
  return {
    'settings:set': (patch) => Object.assign({}, window.FenwixMain.state.settings, patch),
    'dl:details': (id) => {
      const v = (window.__standin.details && window.__standin.details[id]) || null;
      const base = window.FenwixMain.state.downloads.get(id);
      if (!base) return null;
      return Object.assign({}, base, { finalUrl: base.url, segments: [], history: [], maxConnections: 8 }, v || {});
    },
  };
}

function open(lang, theme, { viewport = { width: 1100, height: 680 }, downloads, extra = {}, fixtures = {} } = {}) {
  const all = Object.assign(mainFixtures({ lang, theme, downloads, extra }), {
    'ext:firefox': { browsers: [] }, 'ext:installGecko': '', 'ext:showXpi': '', 'ui:copyText': null, 'shell:openPath': '',
    'dl:openWith': { ok: true },
  }, fixtures);
  return openMain(env.browser, env.server.url, { fixtures: all, handlers: settingsHandlers, viewport });
}

async function snap(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await entrancesEnded(page);
  await frames(page, 2);
  const file = path.join(SHOTS, name + '.png');
  const image = decodePng(await page.screenshot({ path: file }));
  assert.ok(colourCount(image) > 150, `${file}: a drawn page`);
  assert.deepStrictEqual(page.errors, [], file);
  return image;
}

// Moves the pointer onto an element and waits for its tooltip.
async function hover(page, selector) {
  const box = await (await page.$(selector)).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await page.waitForSelector('#tip:not([hidden])', { timeout: 3000 });
  return page.$eval('#tip', (t) => t.textContent);
}

const FAILED = () => [
  view({ id: 'gone', filename: 'video-sample.mp4', category: 'video', status: 'error', error: 'HTTP 404', size: 96 * MB, received: 12 * MB, url: 'https://cdn.example.org/v/video-sample.mp4', addedAt: BASE + 5000 }),
  view({ id: 'denied', filename: 'report-2024-final.pdf', category: 'documents', status: 'error', error: 'HTTP 403', size: 4 * MB, received: 0, url: 'https://files.example.net/r/report-2024-final.pdf', addedAt: BASE + 4000 }),
  view({ id: 'slow', filename: 'ubuntu-24.04.1-desktop-amd64.iso', category: 'other', status: 'error', error: 'Connection timed out', size: 5900 * MB, received: 700 * MB, url: 'https://releases.ubuntu.com/24.04/ubuntu-24.04.1-desktop-amd64.iso', addedAt: BASE + 3000 }),
  view({ id: 'nohost', filename: 'photos-2024.zip', category: 'compressed', status: 'error', error: 'DNS', size: -1, received: 0, url: 'https://files.invalid/photos-2024.zip', addedAt: BASE + 2000 }),
  view({ id: 'fine', filename: 'Moonlight Sonata (Live).flac', category: 'music', status: 'completed', size: 48 * MB, received: 48 * MB, addedAt: BASE + 1000 }),
];

test('defect 2: every toolbar button is named with its shortcut; the primary keeps its label and the least used drop theirs first', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme);
    const bar = await page.evaluate(() => [...document.querySelectorAll('#toolbar button')].map((b) => ({
      id: b.id, name: b.getAttribute('aria-label'), tip: b.dataset.tip, keys: b.dataset.keys || '', bare: b.classList.contains('bare'),
      label: b.querySelector('.lbl') ? getComputedStyle(b.querySelector('.lbl')).display !== 'none' : null,
    })));
    for (const b of bar) assert.ok(b.name && b.tip === b.name, `${lang}: ${b.id} is named (${b.name})`);
    assert.strictEqual(bar.find((b) => b.id === 'btn-add').label, true, `${lang}: the primary button keeps its label`);
    assert.strictEqual(bar.find((b) => b.id === 'btn-add').keys, 'Ctrl+N');
    assert.strictEqual(bar.find((b) => b.id === 'btn-delete').keys, 'Del');
    const bare = L.LABEL_DROP_ORDER.filter((id) => bar.find((b) => b.id === id).bare);
    assert.deepStrictEqual(bare, L.LABEL_DROP_ORDER.slice(0, bare.length), `${lang}: labels go from the least used on, none before a less used one`);
    assert.strictEqual(await page.$eval('#toolbar', (t) => t.scrollWidth <= t.clientWidth + 1), true, `${lang}: nothing runs out of the toolbar`);
    await clickRow(page, 'report');
    const tip = await hover(page, '#btn-delete');
    assert.strictEqual(tip, (lang === 'fa' ? 'حذف' : 'Delete') + 'Del');
    await snap(page, `everyday-2-toolbar-${theme}-${lang}`);
    // Where there is room, every label is back.
    await page.setViewport({ width: 1600, height: 800 });
    await frames(page, 3);
    assert.strictEqual(await page.$$eval('#toolbar .bare', (b) => b.length), 0, `${lang}: all labels at 1600 px`);
    await page.close();
  }
});

test('defect 3: names are readable at the default size, columns are dragged and chosen from the header and remembered', async () => {
  const long = [
    view({ id: 'a', filename: 'video-sample (1) — the long version with subtitles.mp4', category: 'video', status: 'downloading', size: 900 * MB, received: 300 * MB, speed: 2100000, eta: 300, connections: 8 }),
    view({ id: 'b', filename: 'video-sample.mp4', category: 'video', status: 'completed', size: 880 * MB, received: 880 * MB }),
  ];
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme, { downloads: long });
    const name = await page.$eval('.row[data-id="a"] .fname', (e) => ({ width: e.clientWidth, cut: e.scrollWidth > e.clientWidth }));
    assert.ok(name.width >= 250, `${lang}: the name has ${name.width} px`);
    const status = await page.$eval('.row[data-id="a"] .st', (e) => e.scrollWidth <= e.clientWidth);
    assert.ok(status, `${lang}: the status line is whole`);
    assert.strictEqual(await hover(page, '.row[data-id="a"] .fname'), long[0].filename, `${lang}: the full name in the tooltip`);

    // Dragging the size column's grip toward the end edge widens it; the width is saved.
    const grip = await (await page.$('.th[data-col="size"] .col-grip')).boundingBox();
    const towardsEnd = lang === 'fa' ? -40 : 40;
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x + grip.width / 2 + towardsEnd, grip.y + grip.height / 2, { steps: 5 });
    await page.mouse.up();
    const [sized] = await waitSent(page, 'settings:set');
    assert.deepStrictEqual(sized.a[0], { columns: { hidden: [], widths: { size: 130 } } }, lang);
    await frames(page, 2);
    assert.strictEqual(await page.$eval('.row[data-id="a"] .c-size', (c) => Math.round(c.getBoundingClientRect().width)), 130);

    // The header's menu hides a column; the answer (the settings) keeps it hidden.
    const head = await (await page.$('.th[data-col="size"]')).boundingBox();
    await page.mouse.click(head.x + 10, head.y + 10, { button: 'right' });
    await page.waitForSelector('.menu');
    await snap(page, `everyday-3-columns-${theme}-${lang}`);
    await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.getAttribute('aria-checked') && i.textContent.includes(document.querySelector('.th[data-col="speed"]').textContent)).click());
    const hidden = await waitSent(page, 'settings:set', 2);
    assert.deepStrictEqual(hidden.at(-1).a[0].columns, { hidden: ['speed'], widths: { size: 130 } });
    await frames(page, 2);
    assert.strictEqual(await page.$eval('.th[data-col="speed"]', (th) => getComputedStyle(th).display), 'none');
    await page.close();
  }
});

test('defect 4: failures read as sentences, with Retry in the row, the drawer and a Failed filter', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme, { downloads: FAILED() });
    await page.click('[data-status="failed"]');
    await frames(page, 2);
    const rows = await page.$$eval('.row', (rs) => rs.map((r) => [r.dataset.id, r.querySelector('.st').textContent]));
    assert.strictEqual(rows.length, 4, `${lang}: the four failures`);
    for (const [, text] of rows) assert.doesNotMatch(text, /HTTP|Download failed|دانلود ناموفق/, `${lang}: ${text}`);
    assert.strictEqual(await page.$eval('[data-status="failed"] .count', (c) => c.textContent), lang === 'fa' ? '۴' : '4');
    const cut = await page.$$eval('.row .st', (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).textOverflow !== 'ellipsis').length);
    assert.strictEqual(cut, 0);
    await page.click('.row[data-id="gone"] .row-retry');
    assert.deepStrictEqual((await waitSent(page, 'dl:startNow')).map((m) => m.a), [['gone']]);
    await clickRow(page, 'denied');
    await page.click('#drawer-tab');
    await page.waitForSelector('.d-actions .btn');
    assert.strictEqual(await page.$eval('.d-actions .btn', (b) => b.getAttribute('aria-label')), lang === 'fa' ? 'تلاش دوباره' : 'Retry');
    await frames(page, 3);
    await snap(page, `everyday-4-failed-${theme}-${lang}`);
    await page.click('.d-actions .btn');
    assert.deepStrictEqual((await waitSent(page, 'dl:startNow', 2)).map((m) => m.a).at(-1), ['denied']);
    await page.close();
  }
});

// The pixels of a canvas that are more than faintly drawn, by row: [first row, last row].
const drawnRows = (page, selector) => page.$eval(selector, (canvas) => {
  const ctx = canvas.getContext('2d');
  const { width, height } = canvas;
  const data = ctx.getImageData(0, 0, width, height).data;
  let first = -1;
  let last = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (data[(y * width + x) * 4 + 3] > 200) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return { first, last, height, ratio: window.devicePixelRatio };
});

test('defect 6: a paused download reads zero now, and the graphs stay inside their boxes', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme);
    await page.evaluate(() => {
      window.__standin.details = { report: { history: Array.from({ length: 40 }, (_, i) => (i < 30 ? 1290000 + (i % 5) * 20000 : 0)) } };
    });
    for (let k = 0; k < 12; k++) await push(page, 'dl:tick', { updates: showcase().filter((v) => v.status === 'downloading'), speed: k % 3 === 0 ? 0 : 5598190 });
    await clickRow(page, 'report');
    await page.click('#drawer-tab');
    await waitInPage(page, () => document.querySelectorAll('.d-label span')[1] && document.querySelectorAll('.d-label span')[1].textContent !== '');
    const label = await page.evaluate(() => document.querySelectorAll('.d-label')[1].textContent);
    assert.match(label, lang === 'fa' ? /اکنون ۰ B\/s/ : /Now 0 B\/s/, `${lang}: the paused download reads zero (${label})`);
    await frames(page, 3);
    for (const canvas of ['.d-graph', '#side-graph']) {
      const rows = await drawnRows(page, canvas);
      assert.ok(rows.first > 0 && rows.last < rows.height - 1, `${lang}: ${canvas} drawn within rows ${rows.first}..${rows.last} of ${rows.height}`);
    }
    await snap(page, `everyday-6-speed-${theme}-${lang}`);
    await page.close();
  }
});

test('defect 7: the compact density shows twice the rows, and a new search, filter or sort starts at the top', async () => {
  const lots = many(400, 40);
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme, { downloads: lots, extra: { density: 'compact' } });
    const shown = await page.evaluate(() => {
      const rows = document.getElementById('rows');
      const box = rows.getBoundingClientRect();
      return [...document.querySelectorAll('.row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= box.top && b.bottom <= box.bottom; }).length;
    });
    assert.ok(shown >= 14, `${lang}: ${shown} whole rows at 1100×680`);
    assert.strictEqual(await page.$eval('.row', (r) => Math.round(r.getBoundingClientRect().height)), 32);
    await page.$eval('#rows', (r) => { r.scrollTop = 4000; });
    await frames(page, 2);
    await page.click('#search');
    await page.keyboard.type('zip');
    await frames(page, 3);
    assert.strictEqual(await page.$eval('#rows', (r) => r.scrollTop), 0, `${lang}: a new search shows its first hit`);
    await page.$eval('#rows', (r) => { r.scrollTop = 1500; });
    await page.click('.th[data-sort="size"]');
    await frames(page, 2);
    assert.strictEqual(await page.$eval('#rows', (r) => r.scrollTop), 0, `${lang}: a new sort starts at the top`);
    await page.$eval('#rows', (r) => { r.scrollTop = 800; });
    await page.click('[data-status="finished"]');
    await frames(page, 2);
    assert.strictEqual(await page.$eval('#rows', (r) => r.scrollTop), 0, `${lang}: a new filter starts at the top`);
    await page.keyboard.press('Escape');
    await page.click('[data-status="all"]');
    await frames(page, 2);
    await snap(page, `everyday-7-compact-${theme}-${lang}`);
    await page.close();
  }
});

test('defect 8: at the smallest window the side bar collapses and the drawer takes a share, so the list keeps several rows', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme, { viewport: { width: 860, height: 540 } });
    await clickRow(page, 'ubuntu');
    await page.click('#drawer-tab');
    await page.waitForSelector('.d-title .fname');
    await frames(page, 3);
    const seen = await page.evaluate(() => {
      const rows = document.getElementById('rows').getBoundingClientRect();
      const side = document.querySelector('.side').getBoundingClientRect();
      const card = document.querySelector('.speed-card').getBoundingClientRect();
      const name = document.querySelector('.d-title .fname');
      const sub = document.querySelector('.d-sub');
      const search = document.getElementById('search');
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = getComputedStyle(search).font;
      return {
        listHeight: rows.height,
        cardInside: card.bottom <= side.bottom + 1,
        sideScrolls: document.querySelector('.side').scrollHeight > document.querySelector('.side').clientHeight + 1,
        nameWidth: name.clientWidth,
        subLines: Math.round(sub.getBoundingClientRect().height / parseFloat(getComputedStyle(sub).lineHeight)),
        placeholderFits: ctx.measureText(search.placeholder).width <= search.clientWidth,
      };
    });
    assert.ok(seen.listHeight >= 3 * 64, `${lang}: the list keeps ${seen.listHeight} px, three rows or more`);
    assert.ok(seen.cardInside && !seen.sideScrolls, `${lang}: the side bar holds its speed card`);
    assert.ok(seen.nameWidth >= 200, `${lang}: the drawer's name has ${seen.nameWidth} px`);
    assert.strictEqual(seen.subLines, 1, `${lang}: the drawer's status is one line`);
    assert.ok(seen.placeholderFits, `${lang}: the search placeholder is whole`);
    await snap(page, `everyday-8-smallest-${theme}-${lang}`);
    await page.close();
  }
});

test('defect 9: a row\'s tooltip closes when its context menu or a dialog opens', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme);
    await clickRow(page, 'gimp');
    await hover(page, '.row[data-id="gimp"] .fname');
    const box = await (await page.$('.row[data-id="gimp"] .fname')).boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: 'right' });
    await page.waitForSelector('.menu');
    await new Promise((done) => setTimeout(done, 800));
    assert.strictEqual(await page.$eval('#tip', (t) => t.hidden), true, `${lang}: no tooltip over the menu`);
    await snap(page, `everyday-9-menu-no-tip-${theme}-${lang}`);
    await page.keyboard.press('Escape');
    await hover(page, '#btn-settings');
    await page.evaluate(() => window.FenwixMain.tools.scheduler());
    await page.waitForSelector('.modal.scheduler');
    assert.strictEqual(await page.$eval('#tip', (t) => t.hidden), true, `${lang}: a dialog closes the tooltip`);
    await page.close();
  }
});

test('defect 10 (page): drop-downs are drawn by the page in its theme and work with keys; the connection picker is labelled', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme);
    await page.evaluate(() => window.FenwixMain.tools.settings('connection'));
    await page.waitForSelector('[data-path="proxy.mode"]');
    await page.focus('[data-path="proxy.mode"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.menu.listbox');
    const list = await page.$eval('.menu.listbox', (m) => ({ bg: getComputedStyle(m).backgroundColor, options: [...m.querySelectorAll('[role="option"]')].map((o) => o.getAttribute('aria-selected')) }));
    assert.strictEqual(list.bg, theme === 'dark' ? 'rgb(15, 20, 31)' : 'rgb(255, 255, 255)');
    assert.deepStrictEqual(list.options, ['true', 'false', 'false']);
    await snap(page, `everyday-10-dropdown-${theme}-${lang}`);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepStrictEqual((await waitSent(page, 'settings:set')).map((m) => m.a[0]), [{ proxy: { mode: 'manual' } }]);
    await page.close();

    const add = await openPage(env.browser, env.server.url + '/renderer/add.html?id=1', { fixtures: D.addFixtures({ lang, theme }), handlers: D.dialogHandlers, viewport: { width: 600, height: 470 } });
    await waitInPage(add, () => window.FenwixAddPage.state.settings.language);
    assert.strictEqual(await add.$eval('.conn-label', (l) => l.textContent), lang === 'fa' ? 'تعداد اتصال' : 'Connections');
    assert.strictEqual(await add.$eval('#connections', (c) => c.getAttribute('aria-label')), lang === 'fa' ? 'تعداد اتصال' : 'Connections');
    await add.close();
  }
});

test('defect 11: paths and versions keep their order and dots in Persian; numbers in fields use the sliders\' digits', async () => {
  for (const [theme, lang] of COMBOS) {
    const page = await open(lang, theme, { downloads: [view({ id: 'deep', filename: 'ubuntu-24.04.1-desktop-amd64.iso', dir: '/home/user/Downloads/Linux images/Ubuntu Desktop/24.04 LTS', status: 'paused', size: 5900 * MB, received: 100 * MB })] });
    await page.evaluate(() => window.FenwixMain.tools.settings('general'));
    await page.waitForSelector('[data-path="startWithWindows"]');
    // "~/.config/autostart" reads left to right: the tilde first, "autostart" last.
    const order = await page.evaluate(() => {
      const hint = document.querySelector('[data-path="startWithWindows"]').closest('.switch-row').querySelector('.hint');
      const node = [...hint.childNodes].find((n) => n.nodeType === 3) || hint.firstChild;
      const text = node.textContent;
      const at = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
      const a = at(text.indexOf('~'));
      const b = at(text.indexOf('autostart') + 'autostart'.length - 1);
      const open = at(text.indexOf('('));
      const close = at(text.indexOf(')'));
      const rtl = document.documentElement.dir === 'rtl';
      return { sameLine: Math.abs(a.top - b.top) < 2, tildeLeft: a.left < b.left, parens: rtl ? open.left > b.left && close.right < a.right : open.right <= a.left + 1 && close.left >= b.right - 1, text };
    });
    assert.ok(order.sameLine, `${lang}: the path is on one line`);
    assert.ok(order.tildeLeft && order.parens, `${lang}: ~/.config/autostart in its order, inside its parentheses: ${JSON.stringify(order)}`);
    await snap(page, `everyday-11-general-${theme}-${lang}`);
    await page.evaluate(() => window.FenwixMain.tools.settings('downloads'));
    await page.waitForSelector('[data-path="retries"]');
    const digits = await page.evaluate(() => ({ field: document.querySelector('[data-path="retries"]').value, slider: document.querySelector('[data-path="connections"] + .range-out').textContent }));
    assert.deepStrictEqual(digits, lang === 'fa' ? { field: '۱۰', slider: '۸' } : { field: '10', slider: '8' });
    await page.evaluate(() => window.FenwixMain.tools.settings('about'));
    await page.waitForSelector('.about-ver');
    assert.strictEqual(await page.$eval('.about-ver', (v) => v.textContent), lang === 'fa' ? 'نسخه‌ی \u2066۱.۴.۲\u2069' : 'Version \u20661.4.2\u2069');
    await page.keyboard.press('Escape');
    await clickRow(page, 'deep');
    await page.click('#drawer-tab');
    await waitInPage(page, () => document.querySelector('#details dd.path').textContent !== '');
    await frames(page, 2);
    const saved = await page.$eval('#details dd.path', (dd) => ({ text: dd.textContent, fits: dd.firstChild.getBoundingClientRect().width <= dd.getBoundingClientRect().width + 1 }));
    assert.ok(saved.fits, `${lang}: the path fits`);
    assert.ok(('/home/user/Downloads/Linux images/Ubuntu Desktop/24.04 LTS/ubuntu-24.04.1-desktop-amd64.iso').endsWith(saved.text.replace(/^…/, '')), `${lang}: cut at a folder: ${saved.text}`);
    await snap(page, `everyday-11-saved-to-${theme}-${lang}`);
    await page.close();
  }
});

test('defect 13: the first start shows the browser extension\'s card once; the one-line side notice opens it again', async () => {
  for (const [theme, lang] of COMBOS) {
    const state = mainFixtures({ lang, theme, downloads: [], extra: { extensionCardSeen: false } })['app:state'];
    state.extConnected = false;
    state.extBrowsers = [];
    const fixtures = { 'app:state': state, 'app:extStatus': { connected: false, browsers: [], port: 58321 } };
    const page = await open(lang, theme, { fixtures });
    await page.waitForSelector('.modal.ext-card');
    await frames(page, 3);
    await snap(page, `everyday-13-card-${theme}-${lang}`);
    await page.click('#ext-card-folder');
    const [opened] = await waitSent(page, 'shell:openPath');
    const [copied] = await waitSent(page, 'ui:copyText');
    assert.deepStrictEqual([opened.a, copied.a], [['/home/user/.local/share/Fenwix/Browser Extension'], ['/home/user/.local/share/Fenwix/Browser Extension']]);
    await page.click('.modal.ext-card .modal-foot .btn:not(.primary)');
    const [seen] = await waitSent(page, 'settings:set');
    assert.deepStrictEqual(seen.a[0], { extensionCardSeen: true });
    await page.close();
  }
  // Connected from the start, or seen before: no card; the notice is one line and, unconnected, opens it.
  for (const [lang, connected, extra] of [['en', true, { extensionCardSeen: false }], ['en', false, { extensionCardSeen: true }], ['fa', false, { extensionCardSeen: true }]]) {
    const state = mainFixtures({ lang, extra })['app:state'];
    state.extConnected = connected;
    const page = await open(lang, 'dark', { extra, fixtures: { 'app:state': state } });
    await frames(page, 3);
    assert.strictEqual(await page.$('.modal.ext-card'), null, `${lang} ${connected}: no card`);
    const notice = await page.$eval('#ext-status', (b) => ({ height: b.getBoundingClientRect().height, cut: b.querySelector('.ext-text').scrollWidth > b.querySelector('.ext-text').clientWidth }));
    assert.ok(notice.height <= 33 && !notice.cut, `${lang}: one line, whole (${JSON.stringify(notice)})`);
    if (!connected) {
      await page.click('#ext-status');
      await page.waitForSelector('.modal.ext-card');
    }
    await page.close();
  }
});

test('defects 1 and 5 (pages): the add dialog names a link already in the list; the open-with choice from the list and the pop-up', async () => {
  const LINK = 'https://cdn.example.org/v/video-sample.mp4';
  for (const [theme, lang] of COMBOS) {
    const add = await openPage(env.browser, env.server.url + '/renderer/add.html?id=3', {
      fixtures: Object.assign(D.addFixtures({ lang, theme, link: LINK, probes: { [LINK]: D.fileProbe({ finalUrl: LINK, size: 96 * MB, mime: 'video/mp4' }) } }),
        { inList: { [LINK]: { id: 'seen', filename: 'video-sample.mp4', status: 'downloading', error: '' } } }),
      handlers: D.dialogHandlers, viewport: { width: 600, height: 560 },
    });
    await add.waitForSelector('.note[data-key="dup"] .note-actions .btn');
    await waitInPage(add, () => !window.FenwixAddPage.state.probing);
    await frames(add, 3);
    assert.strictEqual(await add.$eval('#start', (b) => b.classList.contains('primary')), false, `${lang}: Start is no longer the main button`);
    assert.deepStrictEqual(await add.$$eval('.note-actions .btn', (bs) => bs.map((b) => b.dataset.action)), ['show', 'again', 'anyway']);
    await snap(add, `everyday-1-duplicate-${theme}-${lang}`);
    await add.click('.note-actions .btn[data-action="anyway"]');
    await waitInPage(add, () => !document.querySelector('.note[data-key="dup"]'));
    assert.strictEqual(await add.$eval('#start', (b) => b.classList.contains('primary')), true, `${lang}: added anyway, Start is the main button again`);
    await add.close();

    const page = await open(lang, theme, { fixtures: { 'dl:open': { error: 'noapp' } } });
    await clickRow(page, 'gimp', { count: 2 });
    await page.waitForSelector('.modal.open-with');
    assert.strictEqual(await page.$('.toast'), null, `${lang}: not "no longer there"`);
    await snap(page, `everyday-5-open-with-${theme}-${lang}`);
    await page.click('.modal.open-with .modal-foot .btn.primary');
    assert.deepStrictEqual((await waitSent(page, 'dl:openWith')).map((m) => m.a), [['gimp']]);
    await page.close();

    const pop = await openPage(env.browser, env.server.url + '/renderer/popup.html?id=1', { fixtures: Object.assign(D.popupFixtures({ lang, theme }), { 'popup:action': { error: 'noapp' } }), viewport: { width: 380, height: 166 } });
    await pop.waitForSelector('#pop:not([hidden])');
    await pop.click('#actions .btn[data-action="open"]');
    await pop.waitForSelector('#actions .btn[data-action="openWith"]');
    await snap(pop, `everyday-5-popup-${theme}-${lang}`);
    await pop.close();
  }
});
