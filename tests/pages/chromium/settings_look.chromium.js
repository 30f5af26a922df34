// How the main window's settings panel and tool dialogs look: screenshots of every tab, the
// scheduler, the limiter and the after-done countdown in both themes and both languages (the
// remote-control tab switched on, reachable from the network without TLS: its warning shown).
'use strict';

const { test } = require('node:test');
const { useBrowser, openMain, push, frames } = require('../support/chromium');
const { RESOLVED } = require('../support/dialogs');
const { mainFixtures } = require('../support/fixtures');
const { COMBOS, shoot, shotsReady } = require('../support/shots');

const env = useBrowser(undefined, shotsReady);

// Lets a modal's opening animation (0.2 s) finish.
const settle = () => new Promise((done) => setTimeout(done, 250));

test('settings tabs, scheduler, limiter and the after-done countdown', async () => {
  for (const [theme, lang] of COMBOS) {
    const fixtures = Object.assign(mainFixtures({ lang, theme, extra: { resolvedFolders: RESOLVED, folders: { video: '/media/films' }, stickyDir: '/media/usb' } }), {
      'ext:firefox': { xpi: '/tmp/fenwix.xpi', browsers: [{ id: 'firefox', name: 'Firefox' }] },
      'remote:state': { enabled: true, fixed: false, port: 6800, token: 'q7Rk2mXc9LpT4vWb8NsY3eHd6JfA1gZu', secure: false, listenAll: true,
        link: 'http://127.0.0.1:6800/#token=q7Rk2mXc9LpT4vWb8NsY3eHd6JfA1gZu', error: '' },
    });
    const page = await openMain(env.browser, env.server.url, { fixtures, viewport: { width: 1280, height: 800 } });
    await page.evaluate(() => window.FenwixMain.tools.settings('general'));
    await settle();
    for (const tab of ['general', 'downloads', 'connection', 'browser', 'remote', 'updates', 'about']) {
      await page.evaluate((t) => window.FenwixMain.tools.settings(t), tab);
      await page.waitForSelector(tab === 'remote' ? '.set-pane[data-tab="remote"] .copy-chip' : `.set-pane[data-tab="${tab}"]`);
      await frames(page, 2);
      await shoot(page, `settings-${tab}-${theme}-${lang}`, theme, null, '.modal');
    }
    await page.keyboard.press('Escape');
    for (const tool of ['scheduler', 'limiter']) {
      await page.evaluate((t) => window.FenwixMain.tools[t](), tool);
      await page.waitForSelector(`.modal.${tool}`);
      await settle();
      await shoot(page, `${tool}-${theme}-${lang}`, theme, null, '.modal');
      await page.keyboard.press('Escape');
    }
    await push(page, 'afterdone:countdown', { action: 'shutdown', seconds: 42 });
    await page.waitForSelector('.countdown-modal');
    await settle();
    await shoot(page, `countdown-${theme}-${lang}`, theme, null, '.modal');
    await page.close();
  }
});
