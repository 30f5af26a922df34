// How the main window looks: screenshots in both themes and both languages (written to
// $FENWIX_SCREENSHOTS, default the system's temporary folder), fonts, number order and the
// narrow-window layout.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { useBrowser, openMain, clickRow, push, frames, waitInPage } = require('../support/chromium');
const { mainFixtures, detailHandlers, showcase } = require('../support/fixtures');
const { decodePng, colourCount } = require('../support/png');

const SHOTS = process.env.FENWIX_SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'pages');
const BACKGROUND = { dark: [0x0b, 0x0f, 0x17], light: [0xf3, 0xf5, 0xfa] };
const env = useBrowser(undefined, () => fs.mkdirSync(SHOTS, { recursive: true }));

const open = (lang, theme, viewport) => openMain(env.browser, env.server.url, { fixtures: mainFixtures({ lang, theme }), handlers: detailHandlers, viewport });

// A running list with a speed history and the drawer open on the first download.
async function liven(page) {
  await page.evaluate(() => {
    const MB = 1048576;
    window.__standin.details = {
      ubuntu: {
        segments: [
          { start: 0, end: 1500 * MB - 1, done: 900 * MB, active: true }, { start: 1500 * MB, end: 3000 * MB - 1, done: 700 * MB, active: true },
          { start: 3000 * MB, end: 4500 * MB - 1, done: 380 * MB, active: true }, { start: 4500 * MB, end: 5900 * MB - 1, done: 300 * MB, active: false },
        ],
        history: Array.from({ length: 70 }, (_, i) => 3000000 + Math.sin(i / 5) * 1200000 + (i % 7) * 90000),
      },
    };
  });
  const running = showcase().filter((v) => v.status === 'downloading');
  for (let k = 0; k < 50; k++) await push(page, 'dl:tick', { updates: running, speed: 4000000 + Math.sin(k / 4) * 1500000 + k * 20000 });
  await clickRow(page, 'ubuntu');
  await page.click('#drawer-tab');
  await waitInPage(page, () => document.querySelector('.d-label span') && document.querySelector('.d-label span').textContent !== '');
  await frames(page, 3);
}

test('screenshots in both themes and languages are drawn, with the theme background at the corners', async () => {
  for (const theme of ['dark', 'light']) {
    for (const lang of ['fa', 'en']) {
      const page = await open(lang, theme, { width: 1280, height: 800 });
      await liven(page);
      await page.evaluate(() => document.fonts.ready);
      const file = path.join(SHOTS, `main-${theme}-${lang}.png`);
      const image = decodePng(await page.screenshot({ path: file }));
      const corner = lang === 'fa' ? image.pixel(2, image.height - 3) : image.pixel(image.width - 3, image.height - 3);
      assert.deepStrictEqual(corner, BACKGROUND[theme], `${file}: the bottom corner beside the list`);
      assert.ok(colourCount(image) > 400, `${file}: a drawn page, not a blank one`);
      assert.deepStrictEqual(page.errors, []);
      await page.close();
    }
  }
});

test('theme changes recolour the page at once, without loading it again', async () => {
  const page = await open('en', 'dark', { width: 1000, height: 700 });
  await page.evaluate(() => { window.sameDocument = true; });
  const settings = mainFixtures({ lang: 'en', theme: 'light' })['app:state'].settings;
  await push(page, 'settings:changed', settings);
  const light = decodePng(await page.screenshot({ path: path.join(SHOTS, 'theme-switched-light.png') }));
  assert.deepStrictEqual(light.pixel(light.width - 3, light.height - 3), BACKGROUND.light);
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  await push(page, 'settings:changed', Object.assign({}, settings, { theme: 'system' }));
  assert.strictEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await waitInPage(page, () => document.documentElement.dataset.theme === 'light', { timeout: 2000 });
  assert.strictEqual(await page.evaluate(() => window.sameDocument), true);
  await page.close();
});

test('a Persian speed keeps its number before the unit', async () => {
  const page = await open('fa', 'dark');
  const order = await page.$eval('.row[data-id="ubuntu"] .c-speed', (cell) => {
    const node = cell.firstChild;
    const range = document.createRange();
    const at = (i) => {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      return range.getBoundingClientRect().left;
    };
    return { text: node.textContent, digit: at(0), unit: at(node.textContent.indexOf('M')) };
  });
  assert.strictEqual(order.text, '۴٫۰۸ MB/s');
  assert.ok(order.digit < order.unit, `the digits (${order.digit}) stand left of the unit (${order.unit})`);
  await page.close();
});

test('an English page writes Persian names in Vazirmatn and Latin text in the desktop font', async () => {
  const page = await open('en', 'dark');
  await page.evaluate(() => document.fonts.ready);
  const client = await page.createCDPSession();
  await client.send('DOM.enable');
  await client.send('CSS.enable');
  const { root } = await client.send('DOM.getDocument');
  const fontsOf = async (selector) => {
    const { nodeId } = await client.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await client.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  };
  const persian = await fontsOf('.row[data-id="safar"] .fname');
  assert.ok(persian.some((f) => /Vazirmatn/.test(f)), `Persian name in ${persian}`);
  const latin = await fontsOf('.row[data-id="gimp"] .fname');
  assert.ok(latin.length && !latin.some((f) => /Vazirmatn/.test(f)), `Latin name in ${latin}`);
  const fa = await open('fa', 'dark');
  const farsiClient = await fa.createCDPSession();
  await farsiClient.send('DOM.enable');
  await farsiClient.send('CSS.enable');
  const doc = await farsiClient.send('DOM.getDocument');
  const { nodeId } = await farsiClient.send('DOM.querySelector', { nodeId: doc.root.nodeId, selector: '.row[data-id="gimp"] .fname' });
  const { fonts } = await farsiClient.send('CSS.getPlatformFontsForNode', { nodeId });
  assert.ok(fonts.every((f) => /Vazirmatn/.test(f.familyName)), 'a Persian page writes Latin names in Vazirmatn too');
  await fa.close();
  await page.close();
});

test('a window 1000 px wide gives the name its room before the date column, collapses the side bar and keeps the main label', async () => {
  const page = await open('en', 'dark', { width: 1000, height: 700 });
  const layout = await page.evaluate(() => ({
    dateHead: getComputedStyle(document.querySelector('.th-date')).display,
    dateCell: getComputedStyle(document.querySelector('.row .c-date')).display,
    addLabel: getComputedStyle(document.querySelector('#btn-add .lbl')).display,
    side: Math.round(document.querySelector('.side').getBoundingClientRect().width),
    navItem: Math.round(document.querySelector('.nav-item').getBoundingClientRect().height),
    graph: getComputedStyle(document.getElementById('side-graph')).display,
    name: Math.round(document.querySelector('.row .c-name').getBoundingClientRect().width),
  }));
  assert.notStrictEqual(layout.addLabel, 'none', 'the primary button keeps its label');
  assert.deepStrictEqual(layout, { dateHead: 'none', dateCell: 'none', addLabel: layout.addLabel, side: 58, navItem: 29, graph: 'none', name: layout.name });
  assert.ok(layout.name >= 300, `the name column keeps ${layout.name} px`);
  await page.screenshot({ path: path.join(SHOTS, 'main-narrow-1000.png') });
  await page.setViewport({ width: 1300, height: 820 });
  await frames(page, 3);
  const wide = await page.evaluate(() => ({
    dateCell: getComputedStyle(document.querySelector('.row .c-date')).display,
    columns: [...document.querySelector('.row').children].map((c) => Math.round(c.getBoundingClientRect().width)),
  }));
  assert.strictEqual(wide.dateCell, 'block');
  assert.deepStrictEqual(wide.columns.slice(2), [90, 130, 96, 84, 116]);
  assert.strictEqual(wide.columns[0], 40, 'the queue place before the name');
  await page.close();
});

test('no toolbar label and no row sub-line is cut where the desktop font is wide', async () => {
  for (const lang of ['en', 'fa']) {
    const page = await open(lang, 'light', { width: 1100, height: 680 });
    await page.evaluate(() => document.fonts.ready);
    await frames(page, 2);
    const seen = await page.evaluate(() => {
      const cut = (e) => e.getClientRects().length > 0 && e.scrollWidth > e.clientWidth + 1;
      const bar = document.getElementById('toolbar');
      const lineOf = (e) => (e.getClientRects().length ? Math.round(e.getBoundingClientRect().top) : null);
      return {
        labelsCut: [...bar.querySelectorAll('.lbl')].filter(cut).map((e) => e.textContent),
        barOverflows: bar.scrollWidth > bar.clientWidth + 1,
        // Every visible part of a sub-line sits on the line of its status; completed ones show the status whole.
        subLines: [...document.querySelectorAll('.row .sub')].map((sub) => {
          const status = sub.querySelector('.st');
          const where = sub.querySelector('.where');
          const box = sub.getBoundingClientRect();
          return {
            status: lineOf(status) === Math.round(box.top) || lineOf(status) === lineOf(sub.querySelector('.dot')),
            hostShown: lineOf(where) === lineOf(status),
            hostInside: lineOf(where) === null || lineOf(where) === lineOf(status) || lineOf(where) >= box.bottom,
            completedWhole: !sub.closest('.is-completed') || !cut(status),
          };
        }),
      };
    });
    assert.deepStrictEqual(seen.labelsCut, [], `${lang}: labels cut`);
    assert.strictEqual(seen.barOverflows, false, `${lang}: toolbar overflows`);
    for (const line of seen.subLines) {
      assert.ok(line.status && line.hostInside && line.completedWhole, `${lang}: ${JSON.stringify(line)}`);
    }
    assert.ok(seen.subLines.some((line) => line.hostShown), `${lang}: some host still shown`);
    await page.screenshot({ path: path.join(SHOTS, `main-1100-${lang}.png`) });
    await page.close();
  }
  const wide = await open('en', 'dark', { width: 1400, height: 800 });
  await wide.evaluate(() => document.fonts.ready);
  await frames(wide, 2);
  assert.notStrictEqual(await wide.evaluate(() => getComputedStyle(document.querySelector('#btn-resume .lbl')).display), 'none',
    'labels return where they fit');
  await wide.close();
});

test('reduced motion stops the animations and hides the decoration', async () => {
  const still = await open('en', 'dark');
  await still.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await still.click('[data-cat="music"]');
  await still.click('[data-status="finished"]');
  await frames(still);
  const motion = await still.evaluate(() => ({
    logo: parseFloat(getComputedStyle(document.getElementById('logo'), '::after').animationDuration),
    art: getComputedStyle(document.querySelector('.empty-art')).display,
  }));
  assert.ok(motion.logo < 0.01, `logo animation ${motion.logo}s`);
  assert.strictEqual(motion.art, 'none');
  await still.close();
});
