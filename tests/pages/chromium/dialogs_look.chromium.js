// How the dialog windows' pages and the main window's settings and tools look: screenshots in both
// themes and both languages (written to $FENWIX_SCREENSHOTS, default the system's temporary
// folder), with the theme's background where the page shows it and no text overflowing its box.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useBrowser, openPage, openMain, push, frames } = require('../support/chromium');
const D = require('../support/dialogs');
const { mainFixtures } = require('../support/fixtures');
const { decodePng, colourCount } = require('../support/png');

const SHOTS = process.env.FENWIX_SCREENSHOTS || path.join(os.tmpdir(), 'fenwix-page-shots');
// The dialogs' background (--bg-elev).
const ELEVATED = { dark: [0x0f, 0x14, 0x1f], light: [0xff, 0xff, 0xff] };
const env = useBrowser(undefined, () => fs.mkdirSync(SHOTS, { recursive: true }));

const ISO = 'https://releases.example.com/iso/ubuntu-24.04.1-desktop-amd64.iso';
const MASTER = 'https://stream.example.com/show/master.m3u8';
const VARIANTS = [
  D.variant({ url: MASTER + '1', height: 1080, bandwidth: 5000000, estSize: 900 * 1048576, duration: 1500 }),
  D.variant({ url: MASTER + '2', height: 720, bandwidth: 2800000, estSize: 500 * 1048576, duration: 1500 }),
  D.variant({ url: MASTER + '3', bandwidth: 800000 }),
];
const COMBOS = [['dark', 'fa'], ['dark', 'en'], ['light', 'fa'], ['light', 'en']];

// Elements under `root` whose text runs out of their box without an ellipsis.
const overflowing = (page, root) => page.evaluate((r) => [...document.querySelector(r).querySelectorAll('button, .chip, .fld-label, .set-label, .note, .b-name, .pop-name, .title')]
  .filter((el) => el.offsetParent && getComputedStyle(el).textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible')
  .map((el) => el.className + ': ' + el.textContent.slice(0, 40)), root);

// Screenshots the page and checks it is drawn, with `corner` (x, y from the far edge when
// negative) showing the theme's dialog background.
async function shoot(page, name, theme, corner, root = 'body') {
  await page.evaluate(() => document.fonts.ready);
  await frames(page, 2);
  const file = path.join(SHOTS, name + '.png');
  const image = decodePng(await page.screenshot({ path: file }));
  assert.ok(colourCount(image) > 150, `${file}: a drawn page, not a blank one`);
  if (corner) {
    const [x, y] = corner.map((v, i) => (v < 0 ? (i ? image.height : image.width) + v : v));
    assert.deepStrictEqual(image.pixel(x, y), ELEVATED[theme], `${file}: background at ${x},${y}`);
  }
  assert.deepStrictEqual(await overflowing(page, root), [], `${file}: text cut without an ellipsis`);
  assert.deepStrictEqual(page.errors, [], file);
}

// The add dialog's window takes the height the page asks for.
async function fitted(page) {
  await page.waitForFunction(() => !window.FenwixAddPage.state.probing && !document.querySelector('.chip.ghost'));
  await frames(page, 3);
  await page.waitForFunction(() => window.__standin.sent.some((t) => t.includes('win:fit')));
  const height = await page.evaluate(() => JSON.parse(window.__standin.sent.filter((t) => t.includes('win:fit')).at(-1)).a[0]);
  await page.setViewport({ width: 600, height });
  await frames(page, 2);
}

test('add dialog: a file with a clash note and a stream with qualities', async () => {
  for (const [theme, lang] of COMBOS) {
    const file = await openPage(env.browser, env.server.url + '/renderer/add.html?id=1', {
      fixtures: D.addFixtures({ lang, theme, link: ISO, probes: { [ISO]: D.fileProbe({ finalUrl: ISO, resumable: false }) }, existing: [D.HOME + '/ubuntu-24.04.1-desktop-amd64.iso'] }),
      handlers: D.dialogHandlers, viewport: { width: 600, height: 470 },
    });
    await file.waitForSelector('.note[data-key="exists"]');
    await fitted(file);
    await shoot(file, `add-file-${theme}-${lang}`, theme, [-3, -3]);
    await file.close();

    const stream = await openPage(env.browser, env.server.url + '/renderer/add.html?id=1', {
      fixtures: D.addFixtures({ lang, theme, link: MASTER, fields: { title: lang === 'fa' ? 'اخبار شامگاهی' : 'Evening News' }, probes: { [MASTER]: D.streamProbe(VARIANTS, { separateAudio: true }) } }),
      handlers: D.dialogHandlers, viewport: { width: 600, height: 470 },
    });
    await stream.waitForSelector('.q-btn.on');
    await fitted(stream);
    await shoot(stream, `add-stream-${theme}-${lang}`, theme, [-3, -3]);
    await stream.close();
  }
});

test('batch dialog with page links, and the pop-ups of a completion and a failure', async () => {
  for (const [theme, lang] of COMBOS) {
    const batch = await openPage(env.browser, env.server.url + '/renderer/batch.html?id=1', {
      fixtures: D.batchFixtures({ lang, theme, title: lang === 'fa' ? 'آینه‌های نرم‌افزار آزاد' : 'Open Source Mirrors' }), handlers: D.dialogHandlers, viewport: { width: 820, height: 600 },
    });
    await batch.waitForSelector('.b-row');
    await shoot(batch, `batch-${theme}-${lang}`, theme, [-3, -3]);
    await batch.close();

    for (const kind of ['done', 'failed']) {
      const pop = await openPage(env.browser, env.server.url + '/renderer/popup.html?id=1', { fixtures: D.popupFixtures({ lang, theme, kind }), viewport: { width: 380, height: 166 } });
      await pop.waitForSelector('#pop:not([hidden])');
      // The corner away from the glow, above the timer bar.
      await shoot(pop, `popup-${kind}-${theme}-${lang}`, theme, [lang === 'fa' ? 3 : -3, -8]);
      await pop.close();
    }
  }
});

test('settings tabs, scheduler, limiter and the after-done countdown', async () => {
  for (const [theme, lang] of COMBOS) {
    const fixtures = Object.assign(mainFixtures({ lang, theme, extra: { resolvedFolders: D.RESOLVED, folders: { video: '/media/films' }, stickyDir: '/media/usb' } }), {
      'ext:firefox': { xpi: '/tmp/fenwix.xpi', browsers: [{ id: 'firefox', name: 'Firefox' }] },
    });
    const page = await openMain(env.browser, env.server.url, { fixtures, viewport: { width: 1280, height: 800 } });
    for (const tab of ['general', 'downloads', 'connection', 'browser', 'updates', 'about']) {
      await page.evaluate((t) => window.FenwixMain.tools.settings(t), tab);
      await page.waitForSelector(`.set-pane[data-tab="${tab}"]`);
      await new Promise((done) => setTimeout(done, 250));
      await shoot(page, `settings-${tab}-${theme}-${lang}`, theme, null, '.modal');
    }
    await page.keyboard.press('Escape');
    for (const tool of ['scheduler', 'limiter']) {
      await page.evaluate((t) => window.FenwixMain.tools[t](), tool);
      await page.waitForSelector(`.modal.${tool}`);
      await new Promise((done) => setTimeout(done, 250));
      await shoot(page, `${tool}-${theme}-${lang}`, theme, null, '.modal');
      await page.keyboard.press('Escape');
    }
    await push(page, 'afterdone:countdown', { action: 'shutdown', seconds: 42 });
    await page.waitForSelector('.countdown-modal');
    await new Promise((done) => setTimeout(done, 250));
    await shoot(page, `countdown-${theme}-${lang}`, theme, null, '.modal');
    await page.close();
  }
});
