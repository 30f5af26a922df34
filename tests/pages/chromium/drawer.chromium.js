// The details drawer of the main window in headless Chromium.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openMain, clickRow, sent, push, frames, waitInPage } = require('../support/chromium');
const { mainFixtures, detailHandlers, showcase } = require('../support/fixtures');

const env = useBrowser();

const open = (options = {}) => openMain(env.browser, env.server.url, { fixtures: mainFixtures(Object.assign({ lang: 'en' }, options)), handlers: detailHandlers, viewport: options.viewport || { width: 1280, height: 1100 } });
const drawerState = (page) => page.evaluate(() => {
  const d = document.getElementById('drawer');
  return { shown: !d.hidden, open: d.classList.contains('open'), built: window.FenwixMain.state.detailsBuiltFor };
});
const detailCalls = async (page) => (await sent(page, 'dl:details')).map((m) => m.a[0]);
const info = (page) => page.$$eval('.info dt', (dts) => Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));

test('the tab follows a single selection; the panel opens by the tab, a second click or a double click', async () => {
  const page = await open();
  assert.deepStrictEqual(await drawerState(page), { shown: false, open: false, built: null });
  await clickRow(page, 'report');
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: false, built: null });
  await page.click('#drawer-tab');
  await frames(page);
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: true, built: 'report' });
  await clickRow(page, 'sonata', { modifiers: ['Control'] });
  assert.deepStrictEqual(await drawerState(page), { shown: false, open: false, built: null }, 'two selected rows hide the drawer');
  await clickRow(page, 'sonata');
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: false, built: null }, 'back to one row shows only the tab');

  await clickRow(page, 'sonata');
  await waitInPage(page, () => document.getElementById('drawer').classList.contains('open'));
  await clickRow(page, 'sonata');
  await waitInPage(page, () => !document.getElementById('drawer').classList.contains('open'));

  await clickRow(page, 'bunny', { count: 2 });
  await new Promise((done) => setTimeout(done, 400));
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: true, built: 'bunny' }, 'a double click on an unfinished row opens it once');
  await clickRow(page, 'gimp', { count: 2 });
  assert.deepStrictEqual((await sent(page, 'dl:open')).map((m) => m.a), [['gimp']], 'a double click on a finished row opens the file');
  await page.close();
});

test('the panel shows the record of dl:details and keeps it fresh only while the download runs', async () => {
  const page = await open();
  await page.evaluate(() => {
    window.__standin.details = { report: { segments: [{ start: 0, end: 4194303, done: 1048576, active: false }, { start: 4194304, end: 12582911, done: 2097152, active: false }], maxConnections: 5 } };
  });
  await clickRow(page, 'report');
  await page.click('#drawer-tab');
  await waitInPage(page, () => document.querySelector('.d-label span') && document.querySelector('.d-label span').textContent === '2 parts');
  const fields = await info(page);
  assert.deepStrictEqual(fields, {
    Address: 'https://www.example.ir/reports/annual-1403.pdf', 'Saved to': '/home/user/Downloads/گزارش سالانه ۱۴۰۳.pdf', Size: '12.0 MB',
    Downloaded: '3.00 MB  (25%)', Resumable: 'Yes', Connections: '0 / 5', 'Speed limit': 'KB/s', Speed: '—', 'Time spent': '—', Added: fields.Added,
  });
  await new Promise((done) => setTimeout(done, 2000));
  assert.deepStrictEqual(await detailCalls(page), ['report'], 'a paused download is fetched once');

  const longDir = Object.assign({}, showcase().find((v) => v.id === 'report'), { dir: '/home/user/' + 'very-long-folder-name/'.repeat(12) + 'Downloads' });
  await push(page, 'dl:changed', longDir);
  await waitInPage(page, () => document.querySelector('#details dd.path').textContent.startsWith('…'));
  const ends = await page.$eval('#details dd.path', (dd) => {
    const box = dd.getBoundingClientRect();
    const text = dd.firstChild.getBoundingClientRect();
    return { fits: text.width <= box.width + 1, text: dd.textContent, tip: dd.dataset.tip };
  });
  assert.ok(ends.fits, 'the shortened path fits its cell');
  assert.match(ends.text, /^…\/(very-long-folder-name\/)*Downloads\/گزارش سالانه ۱۴۰۳\.pdf$/, 'whole folders are dropped from its start, the file name stays');
  assert.strictEqual(ends.tip, longDir.dir + '/گزارش سالانه ۱۴۰۳.pdf', 'the whole path is in its tooltip');

  await clickRow(page, 'ubuntu');
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: true, built: 'ubuntu' }, 'another single row keeps the panel open');
  await new Promise((done) => setTimeout(done, 2000));
  const calls = await detailCalls(page);
  assert.ok(calls.filter((id) => id === 'ubuntu').length >= 3, `a running download is fetched every 800 ms: ${calls}`);
  assert.strictEqual((await info(page))['Referrer'], 'https://ubuntu.com/download/desktop');

  const base = showcase().find((v) => v.id === 'ubuntu');
  await push(page, 'dl:tick', { updates: [Object.assign({}, base, { received: base.size / 2, speed: 8 * 1048576 })], speed: 8 * 1048576 });
  assert.strictEqual((await info(page)).Speed, '8.00 MB/s', 'a tick refills the panel');
  await page.close();
});

test('the connection stepper stays within 1 and 32 and tells the native side', async () => {
  const page = await open();
  await page.evaluate(() => { window.__standin.details = { report: { maxConnections: 2 }, sonata: { maxConnections: 32 } }; });
  await clickRow(page, 'report');
  await page.click('#drawer-tab');
  await waitInPage(page, () => document.querySelector('.stepper .num') && document.querySelector('.stepper .num').textContent === '0 / 2');
  const [minus, plus] = await page.$$('.stepper button');
  await minus.click();
  await minus.click();
  assert.strictEqual(await page.$eval('.stepper .num', (n) => n.textContent), '0 / 1');
  await plus.click();
  assert.deepStrictEqual((await sent(page, 'dl:setConnections')).map((m) => m.a), [['report', 1], ['report', 2]]);

  await clickRow(page, 'sonata');
  await waitInPage(page, () => document.querySelector('.stepper .num') && document.querySelector('.stepper .num').textContent === '0 / 32');
  await (await page.$$('.stepper button'))[1].click();
  assert.strictEqual(await page.$eval('.stepper .num', (n) => n.textContent), '0 / 32');
  assert.strictEqual((await sent(page, 'dl:setConnections')).length, 2);
  await page.close();
});

test('an open drawer closes when its download is removed or filtered out', async () => {
  const page = await open();
  await clickRow(page, 'report');
  await page.click('#drawer-tab');
  await frames(page);
  await page.click('[data-status="finished"]');
  await frames(page);
  assert.deepStrictEqual(await drawerState(page), { shown: false, open: false, built: null });
  await page.click('[data-status="all"]');
  await frames(page);
  await clickRow(page, 'report');
  assert.deepStrictEqual(await drawerState(page), { shown: true, open: false, built: null }, 'reselecting shows only the tab');
  await page.click('#drawer-tab');
  await frames(page);
  await push(page, 'dl:removed', ['report']);
  await frames(page);
  assert.deepStrictEqual(await drawerState(page), { shown: false, open: false, built: null });
  await page.close();
});

test('the splitter keeps the information column between 240 px and the panel less 300, and remembers it', async () => {
  const page = await open();
  await clickRow(page, 'report');
  await page.click('#drawer-tab');
  await page.waitForSelector('.splitter');
  const width = () => page.$eval('.info', (i) => Math.round(i.getBoundingClientRect().width));
  assert.strictEqual(await width(), 360);
  const panel = await (await page.$('.details')).boundingBox();
  const drag = async (x) => {
    const split = await (await page.$('.splitter')).boundingBox();
    const y = split.y + split.height / 2;
    await page.mouse.move(split.x + 4, y);
    await page.mouse.down();
    await page.mouse.move(x, y, { steps: 4 });
    await page.mouse.up();
    return width();
  };
  assert.strictEqual(await drag(panel.x + panel.width - 100), 240);
  assert.strictEqual(await drag(panel.x + 10), Math.round(panel.width - 300));
  assert.strictEqual(await drag(panel.x + panel.width - 16 - 420), 420);
  assert.strictEqual(await page.evaluate(() => localStorage.getItem('fenwix.infoW')), '420');
  await clickRow(page, 'sonata');
  await waitInPage(page, () => window.FenwixMain.state.detailsBuiltFor === 'sonata');
  assert.strictEqual(await width(), 420, 'the width is applied when the drawer is built again');
  await page.click('.splitter', { count: 2 });
  assert.strictEqual(await width(), 360);
  await page.close();
});

test('the segment map and the graph are drawn, mirrored in Persian', async () => {
  const sample = (page, selector, fx) => page.$eval(selector, (canvas, f) => {
    const ctx = canvas.getContext('2d');
    const pixel = ctx.getImageData(Math.floor(canvas.width * f), Math.floor(canvas.height / 2), 1, 1).data;
    return [pixel[0], pixel[1], pixel[2]];
  }, fx);
  for (const lang of ['en', 'fa']) {
    const page = await open({ lang });
    await page.evaluate(() => { window.__standin.details = { bunny: { type: 'hls', segments: { kind: 'hls', total: 40, done: 10, ready: [12, 13], inflight: [11] }, history: [100, 200, 400, 800] } }; });
    await clickRow(page, 'bunny');
    await page.click('#drawer-tab');
    await waitInPage(page, () => /10/.test(document.querySelector('.d-label span').textContent) || /۱۰/.test(document.querySelector('.d-label span').textContent));
    await frames(page);
    const start = lang === 'en' ? 0.05 : 0.95;
    const far = lang === 'en' ? 0.9 : 0.1;
    const filled = await sample(page, '.d-seg', start);
    const empty = await sample(page, '.d-seg', far);
    assert.notDeepStrictEqual(filled, empty, `${lang}: the first quarter is filled from the start edge`);
    assert.ok(filled[2] > 150, `${lang}: gradient colour at the start ${filled}`);
    const graph = await page.$eval('.d-graph', (canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let lit = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) lit++;
      return lit;
    });
    assert.ok(graph > 100, `${lang}: the speed graph draws something`);
    await page.close();
  }
});
