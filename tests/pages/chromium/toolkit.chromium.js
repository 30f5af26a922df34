// The page toolkit and the main page's menu and modal, in headless Chromium.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openMain, sent, frames, waitInPage } = require('../support/chromium');
const { mainFixtures } = require('../support/fixtures');

let page;
useBrowser(undefined, async (env) => {
  page = await openMain(env.browser, env.server.url, { fixtures: mainFixtures({ lang: 'en', downloads: [] }), viewport: { width: 1000, height: 700 } });
});

test('h builds elements: skipped props, listeners, data, flattened children with 0 kept', async () => {
  const built = await page.evaluate(() => {
    let clicked = 0;
    const el = window.F.h('div', { hidden: false, title: null, class: 'a b', dataset: { id: 'x' }, style: { color: 'red' }, onClick: () => clicked++, open: true, 'aria-label': 'L' }, [0, [false, 'a', [null, window.F.h('i', { text: '<b>' })]]]);
    el.click();
    return { html: el.outerHTML, clicked, hidden: el.hasAttribute('hidden'), title: el.hasAttribute('title') };
  });
  assert.deepStrictEqual(built, {
    html: '<div class="a b" data-id="x" open="" aria-label="L" style="color: red;">0a<i>&lt;b&gt;</i></div>',
    clicked: 1, hidden: false, title: false,
  });
});

test('applyI18n fills texts, placeholders and labels, and inserts each icon once', async () => {
  const filled = await page.evaluate(() => {
    const box = window.F.h('div', null,
      window.F.h('span', { 'data-i18n': 'tb.add' }),
      window.F.h('input', { 'data-i18n-ph': 'tb.search' }),
      window.F.h('button', { 'data-i18n-title': 'tb.settings', 'data-icon': 'settings', 'data-icon-class': 'lg' }));
    window.F.applyI18n(box);
    window.F.applyI18n(box);
    const button = box.querySelector('button');
    return [box.querySelector('span').textContent, box.querySelector('input').placeholder, button.title, button.getAttribute('aria-label'), button.querySelectorAll('svg.i.lg').length];
  });
  assert.deepStrictEqual(filled, ['Add URL', 'Search downloads', 'Settings', 'Settings', 1]);
});

test('toasts stack, show text as text, and leave after their time', async () => {
  const toasts = await page.evaluate(async () => {
    window.F.toast('<b>one</b>', { ms: 150 });
    window.F.toast('two', { icon: 'alert', ms: 5000 });
    const shown = [...document.querySelectorAll('#toasts .toast')].map((t) => [t.textContent, t.querySelectorAll('b').length, t.querySelector('svg').outerHTML.includes('16.3')]);
    await new Promise((done) => setTimeout(done, 700));
    return { shown, left: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent) };
  });
  assert.deepStrictEqual(toasts, { shown: [['<b>one</b>', 0, false], ['two', 0, true]], left: ['two'] });
});

test('a menu stays 8 px inside the window and opens upwards near the bottom; arrows move through its items', async () => {
  const place = (x, y, rtl) => page.evaluate((px, py, right) => {
    document.documentElement.dir = right ? 'rtl' : 'ltr';
    const items = [{ label: 'One', icon: 'play' }, '-', { label: 'Two', disabled: true }, null, false, { label: 'Three', kbd: 'Del', danger: true }];
    const menu = window.F.showMenu(px, py, items);
    const left = menu.offsetLeft;
    const top = menu.offsetTop;
    return { left, right: left + menu.offsetWidth, top, bottom: top + menu.offsetHeight, items: menu.children.length };
  }, x, y, rtl);
  const right = await place(990, 100, false);
  assert.strictEqual(right.right, 1000 - 8);
  assert.strictEqual(right.items, 4);
  const low = await place(100, 690, false);
  assert.deepStrictEqual([low.left, low.bottom], [100, 690]);
  const rtl = await place(500, 100, true);
  assert.strictEqual(rtl.right, 500, 'in right-to-left pages the menu opens to the left of the point');
  const focus = await page.evaluate(() => {
    const names = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      names.push(document.activeElement.textContent);
    }
    return names;
  });
  assert.deepStrictEqual(focus, ['One', 'ThreeDel', 'One', 'ThreeDel'], 'the disabled item is skipped and the focus wraps');
  await page.evaluate(() => { document.documentElement.dir = 'ltr'; window.F.closeMenu(); });
  assert.strictEqual(await page.$('.menu'), null);
});

test('a menu item closes the menu before its action; a press outside, resize or Escape close it too', async () => {
  const order = await page.evaluate(() => {
    const log = [];
    window.F.showMenu(100, 100, [{ label: 'Go', onClick: () => log.push(document.querySelector('.menu') ? 'open' : 'closed') }]);
    document.querySelector('.menu-item').click();
    return log;
  });
  assert.deepStrictEqual(order, ['closed']);
  await page.evaluate(() => window.F.showMenu(100, 100, [{ label: 'Go' }]));
  await page.mouse.click(600, 600);
  assert.strictEqual(await page.$('.menu'), null);
  await page.evaluate(() => window.F.showMenu(100, 100, [{ label: 'Go' }]));
  await page.keyboard.press('Escape');
  assert.strictEqual(await page.$('.menu'), null);
});

test('a modal action returning false keeps it open; Escape with a menu open closes only the menu', async () => {
  await page.evaluate(() => {
    window.closedCount = 0;
    window.dialog = window.F.openModal({
      title: 'Title',
      body: 'Body',
      onClose: () => window.closedCount++,
      actions: [{ label: 'Stay', kind: 'primary', onClick: () => false }, { label: 'Go' }],
    });
  });
  await waitInPage(page, () => document.activeElement.textContent === 'Stay', { timeout: 5000 }).catch(() => {});
  assert.strictEqual(await page.evaluate(() => document.activeElement.textContent), 'Stay', 'the primary action takes the focus');
  await page.click('.modal-foot .btn.primary');
  assert.ok(await page.$('.modal'));
  await page.evaluate(() => window.F.showMenu(100, 100, [{ label: 'Go' }]));
  await page.keyboard.press('Escape');
  assert.deepStrictEqual(await page.evaluate(() => [!!document.querySelector('.menu'), !!document.querySelector('.modal')]), [false, true]);
  await page.keyboard.press('Escape');
  assert.deepStrictEqual(await page.evaluate(() => [!!document.querySelector('.modal'), window.closedCount]), [false, 1]);
  await page.evaluate(() => window.dialog.close());
  assert.strictEqual(await page.evaluate(() => window.closedCount), 1, 'closing twice does nothing');

  await page.evaluate(() => window.F.openModal({ title: 'T', body: 'B', actions: [{ label: 'OK', kind: 'primary' }] }));
  await page.mouse.click(60, 300);
  assert.strictEqual(await page.$('.modal'), null, 'a press on the backdrop closes');
});

test('keys go nowhere while a modal is open; closeOnEscape asks to close the window', async () => {
  await page.evaluate(() => window.F.openModal({ title: 'T', body: 'B' }));
  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await page.keyboard.press('Escape');
  assert.deepStrictEqual(await sent(page, 'ui:addUrl'), []);
  await page.evaluate(() => window.F.closeOnEscape());
  await page.keyboard.press('Escape');
  await frames(page);
  assert.deepStrictEqual((await sent(page, 'win:close')).length, 1);
});

test('a press on a button starts a ripple', async () => {
  const box = await (await page.$('#empty-add')).boundingBox();
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  const ripple = await page.$eval('#empty-add .ripple', (r) => [parseFloat(r.style.width), parseFloat(r.style.left)]);
  await page.mouse.up();
  assert.strictEqual(Math.round(ripple[0]), Math.round(2.2 * box.width));
  assert.strictEqual(Math.round(ripple[1]), Math.round(10 - ripple[0] / 2));
});
