// The main page's control over the queue and single downloads, in headless Chromium: each waiting
// download's place, moves from the menu and the keys, rows dragged when the list is sorted by place,
// the order of a batch, a download's own speed limit (drawer and dialog), the finished file's row
// actions, and lists in and out. Screenshots in both languages and themes.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { useBrowser, openMain, clickRow, sent, push, waitSent, frames, waitInPage } = require('../support/chromium');
const { mainFixtures, detailHandlers, showcase } = require('../support/fixtures');
const { view, BASE } = require('../support/views');
const { SHOTS, COMBOS, shoot, shotsReady } = require('../support/shots');

const env = useBrowser();

const open = (options = {}) => openMain(env.browser, env.server.url, Object.assign({ fixtures: mainFixtures(options), handlers: detailHandlers }, options.page));
const rowIds = (page) => page.evaluate(() => window.FenwixMain.state.order.filter((id) => document.querySelector(`.row[data-id="${id}"]`)));
const requests = async (page, channel) => (await sent(page, channel)).map((m) => m.a);
const places = (page) => page.$$eval('.row', (rows) => rows.map((r) => [r.dataset.id, r.querySelector('.c-queue').textContent]).sort());
const menuLabels = (page) => page.$$eval('.menu > *', (items) => items.map((i) => (i.classList.contains('menu-sep') ? '-' : i.querySelector('.label').textContent)));
const clickMenu = (page, label) => page.evaluate((l) => [...document.querySelectorAll('.menu-item')].find((i) => i.querySelector('.label').textContent === l).click(), label);
const toastShown = (page, text) => waitInPage(page, (t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), {}, text);

// Three queued and two paused downloads, one running, one finished; queue times out of list order.
function queueList() {
  return [
    view({ id: 'q1', filename: 'first-in-queue.iso', status: 'queued', addedAt: BASE + 1000, queueTime: BASE + 1000 }),
    view({ id: 'p1', filename: 'paused-early.zip', status: 'paused', addedAt: BASE + 2000, queueTime: BASE + 2000 }),
    view({ id: 'run', filename: 'running.mp4', category: 'video', status: 'downloading', speed: 1200000, connections: 4, received: 400000, addedAt: BASE + 3000 }),
    view({ id: 'q3', filename: 'resumed-last.pdf', category: 'documents', status: 'queued', addedAt: BASE + 500, queueTime: BASE + 9000 }),
    view({ id: 'q2', filename: 'second.flac', category: 'music', status: 'queued', addedAt: BASE + 4000, queueTime: BASE + 4000 }),
    view({ id: 'done', filename: 'finished.exe', category: 'programs', status: 'completed', received: 1048576, completedAt: BASE + 6000, addedAt: BASE + 5000 }),
    view({ id: 'p2', filename: 'paused-late.zip', status: 'paused', addedAt: BASE + 7000, queueTime: BASE + 7000 }),
  ];
}

test('each waiting download shows its place; sorting by it lists the queue, the rest after it', async () => {
  const page = await open({ lang: 'en', downloads: queueList() });
  assert.deepStrictEqual(await places(page), [['done', ''], ['p1', '2'], ['p2', '4'], ['q1', '1'], ['q2', '3'], ['q3', '5'], ['run', '']]);
  await page.click('.th[data-sort="queue"]');
  await frames(page);
  assert.deepStrictEqual(await rowIds(page), ['q1', 'p1', 'q2', 'p2', 'q3', 'run', 'done']);
  assert.strictEqual(await page.$eval('.th[data-sort="queue"]', (th) => th.classList.contains('sorted') && !!th.querySelector('.i')), true);
  // A download that starts leaves the queue: the places behind it move up.
  await push(page, 'dl:changed', Object.assign(queueList()[0], { status: 'connecting' }));
  await frames(page, 3);
  assert.deepStrictEqual(await places(page), [['done', ''], ['p1', '1'], ['p2', '3'], ['q1', ''], ['q2', '2'], ['q3', '4'], ['run', '']]);
  await page.close();
});

test('menu and keys move the selected waiting downloads; a finished one has no queue entries', async () => {
  const page = await open({ lang: 'en', downloads: queueList() });
  await clickRow(page, 'q2', { button: 'right' });
  const labels = await menuLabels(page);
  assert.ok(['Move to top', 'Move up', 'Move down', 'Move to bottom'].every((l) => labels.includes(l)), labels.join(', '));
  await clickMenu(page, 'Move to top');
  await clickRow(page, 'q2', { modifiers: ['Control'] });  // deselect
  await clickRow(page, 'p2');
  await clickRow(page, 'q1', { modifiers: ['Control'] });
  await page.keyboard.down('Alt');
  for (const key of ['ArrowUp', 'ArrowDown', 'Home', 'End']) await page.keyboard.press(key);
  await page.keyboard.up('Alt');
  await waitSent(page, 'queue:move', 5);
  assert.deepStrictEqual(await requests(page, 'queue:move'), [
    [['q2'], 'top'],
    [['q1', 'p2'], 'up'], [['q1', 'p2'], 'down'], [['q1', 'p2'], 'top'], [['q1', 'p2'], 'bottom'],
  ], 'in queue order, whatever order they were selected in');

  await clickRow(page, 'done', { button: 'right' });
  assert.ok(!(await menuLabels(page)).includes('Move to top'));
  await page.keyboard.press('Escape');
  // The manager's answer: new queue times in dl:changed events reorder the places.
  await push(page, 'dl:changed', Object.assign(queueList()[4], { queueTime: BASE }));
  await frames(page, 3);
  assert.deepStrictEqual((await places(page)).find(([id]) => id === 'q2'), ['q2', '1']);
  await page.close();
});

test('rows sorted by place are dragged to another place; sorted otherwise a drag selects', async () => {
  const page = await open({ lang: 'en', downloads: queueList() });
  await page.click('.th[data-sort="queue"]');
  await frames(page);
  await clickRow(page, 'q2');
  await clickRow(page, 'p2', { modifiers: ['Shift'] });  // q2 and p2, places 3 and 4
  const from = await (await page.$('.row[data-id="p2"]')).boundingBox();
  const to = await (await page.$('.row[data-id="q1"]')).boundingBox();
  await page.mouse.move(from.x + 60, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 60, from.y - 20, { steps: 4 });
  await page.mouse.move(to.x + 60, to.y + 6, { steps: 8 });
  assert.strictEqual(await page.$eval('.table', (t) => t.classList.contains('moving-rows') && !!document.querySelector('.drop-line')), true);
  await page.screenshot({ path: path.join(SHOTS, 'queue-drag-en-dark.png') });
  await page.mouse.up();
  await waitSent(page, 'queue:moveBefore');
  assert.deepStrictEqual(await requests(page, 'queue:moveBefore'), [[['q2', 'p2'], 'q1']], 'dropped in front of the first row');
  assert.deepStrictEqual([...await page.evaluate(() => [...window.FenwixMain.state.sel.selected].sort())], ['p2', 'q2'], 'the rows stay selected');

  await page.click('.th[data-sort="addedAt"]');
  await frames(page);
  const a = await (await page.$('.row[data-id="q1"]')).boundingBox();
  await page.mouse.move(a.x + 60, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + 60, a.y + a.height * 2.5, { steps: 6 });
  await page.mouse.up();
  assert.strictEqual((await requests(page, 'queue:moveBefore')).length, 1, 'no move outside the queue order');
  await page.close();
});

// Twenty links of one batch, five of them added in one millisecond and the rest in the next: they
// read 01…20 (or 20…01) however the times fell.
test('a batch keeps its order in the list', async () => {
  const batch = [];
  for (let i = 1; i <= 20; i++) {
    const n = String(i).padStart(2, '0');
    batch.push(view({ id: 'b' + n, filename: 'part-' + n + '.zip', status: i === 6 ? 'error' : 'queued', error: i === 6 ? 'HTTP 404' : null, addedAt: BASE + (i <= 5 ? 0 : 1), queueTime: BASE + (i <= 5 ? 0 : 1) }));
  }
  const page = await open({ lang: 'en', downloads: batch, page: { viewport: { width: 1300, height: 1600 } } });
  const want = batch.map((v) => v.id);
  assert.deepStrictEqual(await rowIds(page), [...want].reverse(), 'newest first: 20 down to 01');
  await page.click('.th[data-sort="addedAt"]');
  await frames(page);
  assert.deepStrictEqual(await rowIds(page), want);
  await page.click('.th[data-sort="queue"]');
  await frames(page);
  assert.deepStrictEqual(await rowIds(page), want.filter((id) => id !== 'b06').concat(['b06']), 'the failed link is not waiting');
  await page.close();
});

test('a download\'s own speed limit from the drawer\'s field and presets, and from the menu\'s dialog', async () => {
  const page = await open({ lang: 'en' });
  await clickRow(page, 'report');
  await page.click('#drawer-tab');
  await page.waitForSelector('#details .own-limit-input');
  assert.strictEqual(await page.$eval('#details .own-limit-input', (i) => [i.value, i.placeholder].join('|')), '|Unlimited');
  await page.click('#details .own-limit-input');
  await page.keyboard.type('512');
  await page.keyboard.press('Enter');
  await waitSent(page, 'dl:setSpeedLimit');
  await page.click('#details .own-limit-presets');
  await page.waitForSelector('.menu');
  assert.deepStrictEqual((await menuLabels(page)).slice(0, 3), ['Unlimited', '64.0 KB/s', '128 KB/s']);
  await clickMenu(page, '1.00 MB/s');
  await waitSent(page, 'dl:setSpeedLimit', 2);
  // The manager's answer comes back in the view.
  await push(page, 'dl:changed', Object.assign(showcase().find((v) => v.id === 'report'), { speedLimit: 1048576 }));
  await frames(page, 3);
  assert.strictEqual(await page.$eval('#details .own-limit-input', (i) => i.value), '1024');
  await page.screenshot({ path: path.join(SHOTS, 'drawer-own-limit-en-dark.png') });

  await page.click('#rows');
  await page.keyboard.press('Escape');  // no selection: the drawer goes, with the rows under it
  await frames(page);
  await clickRow(page, 'ubuntu');
  await clickRow(page, 'sonata', { modifiers: ['Control'] });
  await clickRow(page, 'sonata', { button: 'right' });
  await clickMenu(page, 'Speed limit…');
  await page.waitForSelector('.modal .own-limit-input');
  await page.click('.modal .own-limit-input');
  await page.keyboard.type('۲۵۶');
  await page.click('.modal-foot .btn.primary');
  await frames(page, 3);
  assert.deepStrictEqual(await requests(page, 'dl:setSpeedLimit'), [['report', 524288], ['report', 1048576], ['ubuntu', 262144], ['sonata', 262144]]);
  await page.close();
});

test('a finished file: open with, copy its path, move it; the answers become toasts', async () => {
  const page = await open({ lang: 'en' });
  await clickRow(page, 'gimp', { button: 'right' });
  await clickMenu(page, 'Copy file path');
  await toastShown(page, 'File path copied');
  await clickRow(page, 'gimp', { button: 'right' });
  await clickMenu(page, 'Move file to…');
  await toastShown(page, 'Moved to \u2066/home/user/Archive\u2069');
  await page.evaluate(() => { window.__standin.fixtures['dl:moveTo'] = { error: 'unwritable' }; });
  await clickRow(page, 'gimp', { button: 'right' });
  await clickMenu(page, 'Move file to…');
  await toastShown(page, 'That folder cannot be written to; the file stayed where it was');
  await clickRow(page, 'gimp', { button: 'right' });
  await clickMenu(page, 'Open with…');
  await waitSent(page, 'dl:openWith');
  assert.deepStrictEqual(await requests(page, 'dl:copyPath'), [['gimp']]);
  assert.deepStrictEqual(await requests(page, 'dl:moveTo'), [['gimp'], ['gimp']]);
  await page.close();
});

test('lists in and out: import from the add menu with its error and line, export of the selection or of all', async () => {
  const page = await open({ lang: 'en' });
  await page.click('#btn-add-more');
  await page.waitForSelector('.menu');
  assert.deepStrictEqual(await menuLabels(page), ['Add links from the clipboard', 'Add links from a text file…', '-', 'Import a download list…', 'Export all downloads…']);
  await clickMenu(page, 'Import a download list…');
  await waitSent(page, 'ui:importList');
  assert.strictEqual(await page.$('.modal'), null, 'an import that opened the batch dialog says nothing here');

  await page.evaluate(() => {
    window.__standin.fixtures['ui:importList'] = { error: 'value', line: 7, name: 'split', text: 'split needs a whole number of connections, not "many"' };
  });
  await page.click('#btn-add-more');
  await page.waitForSelector('.menu');
  await clickMenu(page, 'Import a download list…');
  await page.waitForSelector('.modal.list-error');
  const error = await page.$eval('.modal.list-error', (m) => [m.querySelector('.title').textContent, m.querySelector('.list-error-text').textContent, m.querySelector('.list-error-detail').textContent]);
  assert.deepStrictEqual(error, ['The list could not be read', 'Line 7: The value of “split” cannot be used', 'split needs a whole number of connections, not "many"']);
  await page.evaluate(() => Promise.allSettled(document.getAnimations().map((a) => a.finished)));
  await page.screenshot({ path: path.join(SHOTS, 'import-error-en-dark.png') });
  await page.click('.modal-foot .btn.primary');
  await frames(page);

  await clickRow(page, 'gimp');
  await clickRow(page, 'aurora', { modifiers: ['Control'] });
  await clickRow(page, 'aurora', { button: 'right' });
  await clickMenu(page, 'Export list…');
  await page.waitForSelector('.modal');
  assert.strictEqual(await page.$eval('.modal .title', (t) => t.textContent), 'Export 2 downloads');
  await page.click('.modal-foot .btn.primary');
  await toastShown(page, 'Saved: \u2066/home/user/Downloads/links.txt\u2069');
  await page.click('#btn-add-more');
  await page.waitForSelector('.menu');
  await clickMenu(page, 'Export all downloads…');
  await page.waitForSelector('.modal');
  await page.evaluate(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === 'List of links').click());
  await waitSent(page, 'ui:exportList', 2);
  const exported = await requests(page, 'ui:exportList');
  assert.deepStrictEqual(exported.map(([ids, format]) => [ids.slice().sort(), format]), [[['aurora', 'gimp'], 'aria2'], [[], 'links']]);
  await page.close();
});

test('screenshots: the queue column, the menu and the speed-limit dialog in both languages and themes', async () => {
  shotsReady();
  for (const [theme, lang] of COMBOS) {
    const page = await open({ lang, theme, downloads: queueList(), page: { viewport: { width: 1300, height: 760 } } });
    await page.click('.th[data-sort="queue"]');
    await frames(page);
    await clickRow(page, 'q2', { button: 'right' });
    await page.waitForSelector('.menu');
    await shoot(page, `queue-menu-${lang}-${theme}`, theme);
    await page.keyboard.press('Escape');
    await clickRow(page, 'q2', { button: 'right' });
    await page.evaluate(() => [...document.querySelectorAll('.menu-item')].find((i) => i.querySelector('.label').textContent === window.F.t('cm.speedLimit')).click());
    await page.waitForSelector('.modal .own-limit-input');
    await shoot(page, `own-limit-dialog-${lang}-${theme}`, theme);
    await page.keyboard.press('Escape');
    await clickRow(page, 'q2');
    await page.click('#drawer-tab');
    await page.waitForSelector('#details .own-limit-input');
    await frames(page, 3);
    await shoot(page, `drawer-own-limit-${lang}-${theme}`, theme);
    await page.close();
  }
});
