// The main window's page in headless Chromium: the list, filters, selection, commands and events.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openMain, clickRow, selectedIds, sent, push, waitSent, frames, waitInPage } = require('../support/chromium');
const { mainFixtures, detailHandlers, showcase } = require('../support/fixtures');
const { view, many } = require('../support/views');
const en = require('../../../embedded/shared/i18n.js').create('en');

const env = useBrowser();

const open = (options = {}) => openMain(env.browser, env.server.url, Object.assign({ fixtures: mainFixtures(options), handlers: detailHandlers }, options.page));
const rowIds = (page) => page.evaluate(() => window.FenwixMain.state.order.filter((id) => document.querySelector(`.row[data-id="${id}"]`)));
const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const requests = async (page, channel) => (await sent(page, channel)).map((m) => m.a);

test('the list shows the downloads of app:state with counts, heading, version and extension status', async () => {
  const page = await open({ lang: 'en' });
  assert.deepStrictEqual(await rowIds(page), ['ubuntu', 'bunny', 'safar', 'gimp', 'report', 'sonata', 'photos', 'aurora']);
  const counts = await page.$$eval('.nav-item', (items) => items.map((b) => (b.dataset.status || b.dataset.cat) + '=' + b.querySelector('.count').textContent));
  assert.deepStrictEqual(counts, ['all=8', 'active=3', 'unfinished=6', 'failed=1', 'finished=2', 'all=8', 'video=2', 'music=1', 'compressed=1', 'documents=1', 'programs=1', 'images=1', 'other=1']);
  assert.strictEqual(await text(page, '#view-title'), 'All');
  assert.strictEqual(await text(page, '#view-count'), '8');
  assert.strictEqual(await text(page, '#brand-ver'), 'v1.4.2');
  assert.strictEqual(await text(page, '#ext-status .ext-text'), 'Extension connected');
  assert.strictEqual(await page.$eval('#ext-status', (b) => b.dataset.tip), 'Chromium، Firefox');
  assert.strictEqual(await page.$eval('.th[data-sort="addedAt"]', (th) => th.className + ':' + !!th.querySelector('.i')), 'th th-date sorted:true');
  const error = await page.$eval('.row[data-id="photos"]', (r) => [r.className, r.querySelector('.st').textContent]);
  assert.deepStrictEqual(error, ['row is-error', 'Not enough free disk space.']);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('filters, category counts within the status, sorting by a column and searching with Escape', async () => {
  const page = await open({ lang: 'en' });
  await page.click('[data-status="active"]');
  await frames(page);
  assert.deepStrictEqual(await rowIds(page), ['ubuntu', 'bunny', 'safar']);
  assert.strictEqual(await page.$eval('[data-cat="music"]', (b) => b.className), 'nav-item cat-music empty-cat');
  assert.strictEqual(await text(page, '[data-cat="video"] .count'), '2');
  await page.click('[data-cat="video"]');
  await frames(page);
  assert.deepStrictEqual(await rowIds(page), ['bunny', 'safar']);
  assert.strictEqual(await text(page, '#view-title'), 'Active · Video');
  await page.click('[data-cat="music"]');
  await frames(page);
  assert.deepStrictEqual(await page.$eval('#empty', (e) => [e.hidden, e.classList.contains('filtered'), e.querySelector('.empty-text').textContent]), [false, true, '8 downloads are hidden by the filter']);
  await page.click('#empty-all');
  await frames(page);
  assert.strictEqual((await rowIds(page)).length, 8);

  await page.click('.th[data-sort="filename"]');
  await frames(page);
  assert.deepStrictEqual((await rowIds(page)).slice(0, 3), ['bunny', 'gimp', 'sonata']);
  await page.click('.th[data-sort="filename"]');
  await frames(page);
  assert.strictEqual((await rowIds(page)).at(-1), 'bunny');

  await page.click('#search');
  await page.keyboard.type('EXAMPLE.ir');
  await frames(page, 3);
  assert.deepStrictEqual((await rowIds(page)).sort(), ['report', 'safar']);
  await page.keyboard.press('Escape');
  await frames(page);
  assert.strictEqual((await rowIds(page)).length, 8);
  assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('search').value, document.activeElement.id]), ['', '']);
  await page.close();
});

test('selection by click, ctrl, shift, arrows, ctrl+A and a rubber band; the scroll bar is left alone', async () => {
  const page = await open({ lang: 'en', downloads: many(60), page: { viewport: { width: 1280, height: 700 } } });
  const ids = await rowIds(page);
  await clickRow(page, ids[1]);
  assert.deepStrictEqual(await selectedIds(page), [ids[1]]);
  await clickRow(page, ids[3], { modifiers: ['Control'] });
  assert.deepStrictEqual(await selectedIds(page), [ids[1], ids[3]].sort());
  await clickRow(page, ids[4], { modifiers: ['Shift'] });
  assert.deepStrictEqual(await selectedIds(page), [ids[3], ids[4]].sort(), 'shift takes the range from the last ctrl-clicked row');
  await clickRow(page, ids[2]);
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.up('Shift');
  await frames(page);
  assert.deepStrictEqual(await selectedIds(page), [ids[2], ids[3]].sort());
  await page.keyboard.press('ArrowDown');
  await frames(page);
  assert.deepStrictEqual(await selectedIds(page), [ids[4]]);
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await frames(page);
  assert.strictEqual(await page.evaluate(() => window.FenwixMain.state.sel.selected.size), 60);
  await page.keyboard.press('Escape');
  await frames(page);
  assert.deepStrictEqual(await selectedIds(page), []);

  const list = await (await page.$('#rows')).boundingBox();
  const first = await (await page.$(`.row[data-id="${ids[0]}"]`)).boundingBox();
  await page.mouse.move(list.x + 300, first.y + 20);
  await page.mouse.down();
  await page.mouse.move(list.x + 340, first.y + 100, { steps: 4 });
  await page.mouse.move(list.x + 360, first.y + 150, { steps: 4 });
  await frames(page);
  assert.strictEqual(await page.$$eval('.drag-box', (b) => b.length), 1);
  assert.deepStrictEqual(await selectedIds(page), [ids[0], ids[1], ids[2]].sort());
  await page.mouse.move(list.x + 360, list.y + list.height - 5);
  await waitInPage(page, () => document.getElementById('rows').scrollTop > 100);
  await page.mouse.up();
  const scrolled = await page.evaluate(() => ({ top: document.getElementById('rows').scrollTop, size: window.FenwixMain.state.sel.selected.size, box: document.querySelectorAll('.drag-box').length }));
  assert.ok(scrolled.size > 8, `the band selected ${scrolled.size} rows while the list scrolled itself`);
  assert.strictEqual(scrolled.box, 0);

  await page.$eval('#rows', (rows) => { rows.scrollTop = 0; });
  await frames(page);
  await clickRow(page, ids[2]);
  const before = await selectedIds(page);
  assert.deepStrictEqual(before, [ids[2]]);
  await page.mouse.click(list.x + list.width - 4, list.y + 200);
  await page.mouse.move(list.x + list.width - 4, list.y + 200);
  await page.mouse.down();
  await page.mouse.move(list.x + list.width - 4, list.y + 260, { steps: 3 });
  await page.mouse.up();
  assert.deepStrictEqual(await selectedIds(page), before, 'a press on the scroll bar changes nothing');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('resume goes one by one up to the concurrency limit, else through the queue; pause, space and delete', async () => {
  const paused = ['p1', 'p2', 'p3'].map((id, i) => view({ id, status: 'paused', addedAt: 1000 + i }));
  const downloads = [...paused, view({ id: 'done', status: 'completed', addedAt: 999, received: 1048576 })];
  for (const [limit, want] of [[2, { resume: [[['p3', 'p2', 'p1']]], startNow: [] }], [3, { resume: [], startNow: [['p3'], ['p2'], ['p1']] }]]) {
    const page = await open({ lang: 'en', downloads, extra: { maxConcurrent: limit } });
    await clickRow(page, 'p3');
    await clickRow(page, 'p1', { modifiers: ['Shift'] });
    await page.click('#btn-resume');
    await frames(page);
    assert.deepStrictEqual({ resume: await requests(page, 'dl:resume'), startNow: await requests(page, 'dl:startNow') }, want, `limit ${limit}`);
    await page.close();
  }

  const page = await open({ lang: 'en', downloads: [...downloads, view({ id: 'run', status: 'downloading', addedAt: 2000 })] });
  await clickRow(page, 'run');
  await clickRow(page, 'p1', { modifiers: ['Control'] });
  await page.keyboard.press(' ');
  assert.deepStrictEqual(await requests(page, 'dl:pause'), [[['run']]], 'space pauses when some of the selection runs');
  await clickRow(page, 'done');
  await clickRow(page, 'p2', { modifiers: ['Control'] });
  await page.keyboard.press('Delete');
  await page.waitForSelector('.modal');
  const modal = await page.$eval('.modal', (m) => [m.querySelector('.title').textContent, !!m.querySelector('#del-with-file')]);
  assert.deepStrictEqual(modal, ['Delete 2 downloads?', true]);
  await page.click('#del-with-file');
  await page.click('.modal-foot .btn.danger');
  await frames(page);
  assert.deepStrictEqual(await requests(page, 'dl:remove'), [[['done', 'p2'], true]]);
  assert.strictEqual(await page.$('.modal'), null);
  await page.close();
});

test('context menu: entries for a finished download, commands it sends, toasts for missing files and failed renames', async () => {
  const page = await open({ lang: 'en' });
  await page.evaluate(() => {
    window.__standin.fixtures['dl:open'] = { error: 'missing' };
    window.__standin.fixtures['dl:rename'] = false;
  });
  await clickRow(page, 'gimp', { button: 'right' });
  await page.waitForSelector('.menu');
  const labels = await page.$$eval('.menu > *', (items) => items.map((i) => (i.classList.contains('menu-sep') ? '-' : i.querySelector('.label').textContent)));
  assert.deepStrictEqual(labels, ['Open', 'Open with…', 'Open folder', 'Copy file path', 'Move file to…', '-', 'Download again', 'Rename…', 'Copy link', '-', 'Details', '-', 'Export list…', 'Delete', 'Delete with file']);
  await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.querySelector('.label').textContent === 'Open').click());
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'The file is no longer there'));

  await clickRow(page, 'gimp', { button: 'right' });
  await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.textContent.startsWith('Rename')).click());
  // The field takes the focus and selects the name once the dialog is in place.
  await waitInPage(page, () => document.querySelector('.modal input') && document.activeElement === document.querySelector('.modal input'));
  const field = await page.$eval('.modal input', (i) => [i.value, document.activeElement === i, i.selectionEnd - i.selectionStart]);
  assert.deepStrictEqual(field, ['gimp-2.10.38-setup.exe', true, 22]);
  await page.keyboard.type('gimp.exe');
  await page.keyboard.press('Enter');
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'The file could not be renamed'));
  assert.deepStrictEqual(await requests(page, 'dl:rename'), [['gimp', 'gimp.exe']]);

  await clickRow(page, 'bunny', { button: 'right' });
  await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.textContent.startsWith('Refresh')).click());
  await page.waitForSelector('.modal input.ltr');
  await page.$eval('.modal input', (i) => { i.value = 'https://mirror.example.org/bunny.mp4'; });
  await page.click('.modal-foot .btn.primary');
  await frames(page);
  assert.deepStrictEqual(await requests(page, 'dl:refreshUrl'), [['bunny', 'https://mirror.example.org/bunny.mp4']]);

  await clickRow(page, 'aurora', { button: 'right' });
  await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.textContent === 'Copy link').click());
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Link copied'));
  assert.deepStrictEqual(await requests(page, 'dl:copyUrl'), [['aurora']]);
  await page.close();
});

test('add buttons, the add-more menu and dropped links or text', async () => {
  const page = await open({ lang: 'en' });
  await page.evaluate(() => { window.__standin.fixtures['ui:addLinks'] = 'none'; });
  await page.click('#btn-add');
  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await page.click('#btn-add-more');
  await page.waitForSelector('.menu');
  const menuBox = await page.$eval('.menu', (m) => m.offsetTop);
  const anchor = await page.$eval('#btn-add-more', (b) => b.getBoundingClientRect().bottom);
  assert.strictEqual(Math.round(menuBox - anchor), 6);
  await page.evaluate(() => document.querySelector('.menu-item').click());
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'No links found in what was dropped'));

  const drop = (data) => page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const [type, value] of Object.entries(items)) transfer.setData(type, value);
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    const shown = !document.getElementById('drop-overlay').hidden;
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    return shown;
  }, data);
  assert.strictEqual(await drop({ 'text/plain': 'look: https://a.example/get?u=https://b.example/f.zip' }), true);
  await drop({ 'text/uri-list': '# comment\r\nhttps://x.example/1.zip\r\nhttps://x.example/2.zip', 'text/plain': 'ignored' });
  await drop({ 'text/plain': 'nothing to see' });
  await frames(page, 3);
  assert.deepStrictEqual(await requests(page, 'ui:addUrl'), [[], [], ['https://a.example/get?u=https://b.example/f.zip']]);
  assert.deepStrictEqual(await requests(page, 'ui:addLinks'), [['clipboard'], ['text', 'https://x.example/1.zip\nhttps://x.example/2.zip']]);
  assert.strictEqual(await page.$eval('#drop-overlay', (o) => o.hidden), true);
  await page.close();
});

test('ticks update rows in place, ignore unknown ids, and render fully on a status change', async () => {
  const page = await open({ lang: 'en' });
  await page.evaluate(() => { window.ubuntuRow = document.querySelector('.row[data-id="ubuntu"]'); });
  const base = showcase().find((v) => v.id === 'ubuntu');
  await push(page, 'dl:tick', { updates: [Object.assign({}, base, { speed: 2 * 1048576, received: base.received + 1048576 }), view({ id: 'ghost', status: 'downloading' })], speed: 2 * 1048576 });
  const after = await page.evaluate(() => ({
    same: document.querySelector('.row[data-id="ubuntu"]') === window.ubuntuRow,
    speed: window.ubuntuRow.querySelector('.c-speed').textContent,
    ghost: window.FenwixMain.state.downloads.has('ghost'),
    chip: [document.getElementById('speed-chip').hidden, document.getElementById('speed-chip-text').textContent],
    side: document.getElementById('side-speed').textContent,
  }));
  assert.deepStrictEqual(after, { same: true, speed: '2.00 MB/s', ghost: false, chip: [false, '2.00 MB/s'], side: '2.00 MB/s' });

  await push(page, 'dl:tick', { updates: [Object.assign({}, base, { status: 'completed', received: base.size })], speed: 0 });
  await frames(page);
  assert.strictEqual(await text(page, '[data-status="finished"] .count'), '3');
  await push(page, 'dl:tick', { updates: [], speed: 0 });
  assert.deepStrictEqual(await page.$eval('#speed-chip', (c) => [c.hidden, document.getElementById('speed-chip-text').textContent]), [true, '0 B/s']);

  await page.click('[data-status="finished"]');
  await frames(page);
  await push(page, 'dl:added', view({ id: 'fresh', status: 'queued', filename: 'fresh.zip', addedAt: Date.now() }));
  await frames(page);
  assert.deepStrictEqual([await page.evaluate(() => window.FenwixMain.state.status), (await rowIds(page))[0]], ['all', 'fresh'], 'a new download clears the filters');

  await clickRow(page, 'fresh');
  await push(page, 'dl:removed', ['fresh', 'unknown']);
  await frames(page);
  assert.deepStrictEqual([await selectedIds(page), (await rowIds(page)).includes('fresh')], [[], false]);

  await push(page, 'dl:changed', Object.assign({}, base, { filename: 'renamed.iso' }));
  await frames(page);
  assert.strictEqual(await text(page, '.row[data-id="ubuntu"] .fname'), 'renamed.iso');
  await push(page, 'toast', { key: 'toast.added', vars: { name: 'x.zip' } });
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent === '“x.zip” added'));
  await push(page, 'ext:status', { connected: false, browsers: [] });
  assert.strictEqual(await text(page, '#ext-status .ext-text'), 'Add the browser extension');
  await push(page, 'afterdone:changed', 'shutdown');
  assert.deepStrictEqual(await page.$eval('#armed', (a) => [a.hidden, a.textContent]), [false, en.t('ad.armed', { action: en.t('ad.shutdown') })]);
  assert.strictEqual(await page.$eval('#btn-afterdone', (b) => b.classList.contains('on')), true);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('ui:select shows the download alone with its drawer open, scrolled to the middle', async () => {
  const page = await open({ lang: 'en', downloads: many(300), page: { viewport: { width: 1280, height: 720 } } });
  await page.click('[data-status="active"]');
  await push(page, 'ui:select', 'dl-150');
  await frames(page);
  const state = await page.evaluate(() => {
    const rows = document.getElementById('rows');
    const row = document.querySelector('.row[data-id="dl-150"]').getBoundingClientRect();
    const box = rows.getBoundingClientRect();
    return { status: window.FenwixMain.state.status, open: document.getElementById('drawer').classList.contains('open'), middle: Math.abs((row.top + row.bottom) / 2 - (box.top + box.bottom) / 2) < 40 };
  });
  assert.deepStrictEqual(state, { status: 'all', open: true, middle: true });
  assert.deepStrictEqual(await selectedIds(page), ['dl-150']);
  await page.close();
});

test('the page reports the list band to the bridge and toggles its caption glyph when maximised', async () => {
  const page = await open({ lang: 'en' });
  const bands = (await waitSent(page, 'bands')).at(-1).a;
  const band = await page.evaluate(() => {
    const row = document.querySelector('.row');
    const name = row.querySelector('.c-name').getBoundingClientRect();
    const size = row.querySelector('.c-size').getBoundingClientRect();
    return [Math.round(document.querySelector('.thead').getBoundingClientRect().top), Math.round(document.getElementById('rows').getBoundingClientRect().bottom), Math.round(name.right), Math.round(size.left)];
  });
  assert.ok(bands.some((b) => JSON.stringify(b) === JSON.stringify(band)), JSON.stringify(bands));
  assert.strictEqual(bands.length, 3, 'title bar, toolbar and list');
  await push(page, 'win:maximized', true);
  assert.deepStrictEqual(await page.$eval('[data-cap="max"]', (b) => [getComputedStyle(b.querySelector('.g-max')).display, getComputedStyle(b.querySelector('.g-restore')).display]), ['none', 'block']);
  await page.close();
});
