// How the dialog windows' pages look: screenshots in both themes and both languages, with the
// theme's background where the page shows it and no text overflowing its box.
'use strict';

const { test } = require('node:test');
const { useBrowser, openPage, frames, waitInPage } = require('../support/chromium');
const D = require('../support/dialogs');
const { COMBOS, shoot, shotsReady } = require('../support/shots');

const env = useBrowser(undefined, shotsReady);

const ISO = 'https://releases.example.com/iso/ubuntu-24.04.1-desktop-amd64.iso';
const MASTER = 'https://stream.example.com/show/master.m3u8';
const VARIANTS = [
  D.variant({ url: MASTER + '1', height: 1080, bandwidth: 5000000, estSize: 900 * 1048576, duration: 1500 }),
  D.variant({ url: MASTER + '2', height: 720, bandwidth: 2800000, estSize: 500 * 1048576, duration: 1500 }),
  D.variant({ url: MASTER + '3', bandwidth: 800000 }),
];

// The add dialog's window takes the height the page asks for.
async function fitted(page) {
  await waitInPage(page, () => !window.FenwixAddPage.state.probing && !document.querySelector('.chip.ghost'));
  await frames(page, 3);
  await waitInPage(page, () => window.__standin.sent.some((t) => t.includes('win:fit')));
  const height = await page.evaluate(() => JSON.parse(window.__standin.sent.filter((t) => t.includes('win:fit')).at(-1)).a[0]);
  await page.setViewport({ width: 600, height });
  await frames(page, 2);
}

test('add dialog: a file with a clash note and a stream with qualities', async () => {
  for (const [theme, lang] of COMBOS) {
    const file = await openPage(env.browser, env.server.url + '/renderer/add.html?id=1', {
      fixtures: D.addFixtures({ lang, theme, link: ISO, probes: { [ISO]: D.fileProbe({ finalUrl: ISO, resumable: false }) }, existing: [D.RESOLVED.compressed + '/ubuntu-24.04.1-desktop-amd64.iso'] }),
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
