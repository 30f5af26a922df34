// The main window's settings panel and tool dialogs in headless Chromium with the stand-in native
// side: every control writes its one setting, the answer redraws the pane, and the scheduler,
// limiter, after-done menu and countdown send what they should.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openMain, sent, push, waitSent, frames, waitInPage, pickOption } = require('../support/chromium');
const { mainFixtures } = require('../support/fixtures');
const { RESOLVED } = require('../support/dialogs');

const env = useBrowser();

// "settings:set" merges the patch into the stored settings (one level deep, as the native side
// patches) and "dialog:folder" answers `__standin.picked`. Runs in the page.
function settingsHandlers(standin) {
  return {
    'settings:set': (patch) => {
      const s = standin.fixtures['app:state'].settings;
      for (const [key, value] of Object.entries(patch)) {
        s[key] = value && typeof value === 'object' && !Array.isArray(value) && key !== 'folders' ? Object.assign({}, s[key], value) : value;
      }
      return JSON.parse(JSON.stringify(s));
    },
    'dialog:folder': () => standin.picked || null,
  };
}

const FIREFOX = { xpi: '/home/user/.local/share/Fenwix/fenwix.xpi', browsers: [{ id: 'firefox', name: 'Firefox' }] };

async function open({ lang = 'en', extra = {}, fixtures = {}, viewport } = {}) {
  const all = Object.assign(mainFixtures({ lang, extra: Object.assign({ resolvedFolders: RESOLVED, folders: { music: '/srv/music' }, stickyDir: '/media/usb' }, extra) }), {
    'ext:firefox': FIREFOX, 'ext:installGecko': '', 'ext:showXpi': '', 'ui:copyText': null, 'shell:openPath': '', 'shell:openExternal': null,
    'queue:afterDone': null, 'afterdone:cancel': null,
  }, fixtures);
  return openMain(env.browser, env.server.url, { fixtures: all, handlers: settingsHandlers, viewport });
}

async function tab(page, name) {
  await page.evaluate((n) => window.FenwixMain.tools.settings(n), name);
  await page.waitForSelector(`.set-pane[data-tab="${name}"]`);
}

// Runs `act` and returns the one "settings:set" patch it caused, once the answer is applied.
async function patchOf(page, act) {
  const before = (await sent(page, 'settings:set')).length;
  await act();
  await waitSent(page, 'settings:set', before + 1);
  await frames(page, 2);
  const after = await sent(page, 'settings:set');
  assert.strictEqual(after.length, before + 1, 'one write per change');
  return after.at(-1).a[0];
}

const control = (path) => `[data-path="${path}"]`;
const click = (page, selector) => page.$eval(selector, (el) => el.click());
const setValue = (page, selector, value) => page.$eval(selector, (el, v) => {
  el.focus();
  el.value = v;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  el.blur();
}, value);

test('every control of the panel writes its one setting and the answer redraws the pane', async () => {
  const page = await open();
  const written = [];
  const expect = async (label, act, want, after) => {
    const patch = await patchOf(page, act);
    assert.deepStrictEqual(patch, want, label);
    written.push(label);
    if (after) await after();
  };
  await page.evaluate(() => { window.__standin.picked = '/data/chosen'; });

  await tab(page, 'general');
  await expect('theme', () => click(page, `${control('theme')} [data-value="light"]`), { theme: 'light' },
    async () => assert.strictEqual(await page.evaluate(() => document.documentElement.dataset.theme), 'light'));
  await expect('density', () => click(page, `${control('density')} [data-value="compact"]`), { density: 'compact' },
    async () => assert.strictEqual(await page.evaluate(() => document.getElementById('table').classList.contains('compact')), true, 'the list takes the density at once'));
  for (const key of ['closeToTray', 'startWithWindows', 'showCompletePopup', 'playSound', 'clipboardMonitor', 'resumeOnStartup']) {
    const was = await page.$eval(control(key), (el) => el.checked);
    await expect(key, () => click(page, control(key)), { [key]: !was },
      async () => assert.strictEqual(await page.$eval(control(key), (el) => el.checked), !was, `${key} redrawn from the answer`));
  }

  await tab(page, 'downloads');
  await expect('stickyDir', () => click(page, '.set-note .btn'), { stickyDir: '' },
    async () => assert.strictEqual(await page.$('.set-note'), null));
  await expect('downloadDir', () => click(page, '.set-pane > .set-field .path-row .btn'), { downloadDir: '/data/chosen' });
  assert.deepStrictEqual((await sent(page, 'dialog:folder')).at(-1).a, ['/home/user/Downloads'], 'the picker starts at the current folder');
  await expect('categoryFolders', () => click(page, control('categoryFolders')), { categoryFolders: false });
  await expect('folders (video chosen)', () => click(page, '.cat-row[data-cat="video"] .path-row .btn'), { folders: { music: '/srv/music', video: '/data/chosen' } });
  assert.deepStrictEqual((await sent(page, 'dialog:folder')).at(-1).a, [RESOLVED.video]);
  assert.deepStrictEqual(await page.$$eval('.cat-row .reset', (bs) => bs.map((b) => b.closest('.cat-row').dataset.cat)), ['video', 'music']);
  await expect('folders (music reset)', () => click(page, '.cat-row[data-cat="music"] .reset'), { folders: { video: '/data/chosen' } });
  await expect('maxConcurrent', () => setValue(page, control('maxConcurrent'), '7'), { maxConcurrent: 7 });
  await expect('connections', () => setValue(page, control('connections'), '16'), { connections: 16 },
    async () => assert.strictEqual(await page.$eval(`${control('connections')} + .range-out`, (o) => o.textContent), '16'));
  await expect('duplicateAction', () => pickOption(page, control('duplicateAction'), 'Replace the file'), { duplicateAction: 'overwrite' });
  await expect('retries', () => setValue(page, control('retries'), '250'), { retries: 100 },
    async () => assert.strictEqual(await page.$eval(control('retries'), (el) => el.value), '100'));
  await expect('timeoutSec', () => setValue(page, control('timeoutSec'), ''), { timeoutSec: 5 },
    async () => assert.strictEqual(await page.$eval(control('timeoutSec'), (el) => el.value), '5'));

  await tab(page, 'connection');
  await expect('speedLimitEnabled', () => click(page, control('speedLimitEnabled')), { speedLimitEnabled: true });
  await expect('speedLimit', () => setValue(page, control('speedLimit'), '3'), { speedLimit: 8 });
  assert.strictEqual(await page.$(control('proxy.host')), null, 'manual proxy fields only in manual mode');
  await expect('proxy.mode', () => pickOption(page, control('proxy.mode'), 'Manual'), { proxy: { mode: 'manual' } });
  await page.waitForSelector(control('proxy.host'));
  await expect('proxy.type', () => pickOption(page, control('proxy.type'), 'SOCKS5'), { proxy: { type: 'socks5' } });
  await expect('proxy.host', () => setValue(page, control('proxy.host'), '  10.0.0.2 '), { proxy: { host: '10.0.0.2' } });
  await expect('proxy.port', () => setValue(page, control('proxy.port'), '1080'), { proxy: { port: 1080 } });
  await expect('proxy.username', () => setValue(page, control('proxy.username'), 'me'), { proxy: { username: 'me' } });
  assert.strictEqual(await page.$eval(control('proxy.password'), (el) => el.type), 'password');
  await expect('proxy.password', () => setValue(page, control('proxy.password'), 's3cret'), { proxy: { password: 's3cret' } });
  await expect('userAgent', () => setValue(page, control('userAgent'), ' Agent/1.0 '), { userAgent: 'Agent/1.0' });

  await tab(page, 'browser');
  for (const key of ['browser.enabled', 'showAddDialog', 'browser.linkButton', 'browser.videoPanel']) {
    const [head, tail] = key.split('.');
    await expect(key, () => click(page, control(key)), tail ? { [head]: { [tail]: false } } : { [head]: false });
  }
  await expect('browser.captureExts', () => setValue(page, control('browser.captureExts'), 'zip, mp4;iso\nrar'), { browser: { captureExts: ['zip', 'mp4', 'iso', 'rar'] } });
  assert.strictEqual(await page.$(control('browser.captureLargeMB')), null, 'the size only while capture by size is on');
  await expect('browser.captureLarge', () => click(page, control('browser.captureLarge')), { browser: { captureLarge: true } });
  await page.waitForSelector(control('browser.captureLargeMB'));
  assert.strictEqual(await page.$eval(control('browser.captureLargeMB'), (el) => el.value), '100');
  await expect('browser.captureLargeMB', () => setValue(page, control('browser.captureLargeMB'), '2500000'), { browser: { captureLargeMB: 1048576 } });

  await tab(page, 'general');
  await expect('language', () => click(page, `${control('language')} [data-value="fa"]`), { language: 'fa' },
    async () => assert.deepStrictEqual(await page.evaluate(() => [document.querySelector('.modal-head .title').textContent, document.querySelector('.set-tab').textContent]), ['تنظیمات', 'عمومی']));

  assert.deepStrictEqual(new Set(written).size, written.length);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('typing in a field is never redrawn away; a switch redraws the pane in place', async () => {
  const page = await open({ extra: { proxy: { mode: 'manual', type: 'http', host: '', port: 0, username: '', password: '' } }, viewport: { width: 1100, height: 560 } });
  await tab(page, 'connection');
  await page.focus(control('proxy.host'));
  await page.keyboard.type('192.168.');
  await push(page, 'settings:changed', await page.evaluate(() => Object.assign({}, window.FenwixMain.state.settings, { retries: 42 })));
  await frames(page, 2);
  assert.deepStrictEqual(await page.evaluate(() => [document.activeElement.dataset.path, document.activeElement.value]), ['proxy.host', '192.168.']);
  await page.keyboard.type('1.9');
  await page.keyboard.press('Enter');
  const [host] = (await waitSent(page, 'settings:set')).map((m) => m.a[0]);
  assert.deepStrictEqual(host, { proxy: { host: '192.168.1.9' } });
  // The answer redraws the pane: the switch below is the one drawn after it.
  await frames(page, 2);

  await page.$eval('.set-pane', (p) => { p.scrollTop = 60; });
  const before = await page.$(control('speedLimitEnabled'));
  await click(page, control('speedLimitEnabled'));
  await waitSent(page, 'settings:set', 2);
  await frames(page, 2);
  const after = await page.$(control('speedLimitEnabled'));
  assert.strictEqual(await page.evaluate((a, b) => a === b, before, after), false, 'the pane was drawn again');
  assert.strictEqual(await page.$eval('.set-pane', (p) => p.scrollTop), 60, 'at the same scroll position');
  // The broadcast of the same settings to every window does not draw it once more.
  await push(page, 'settings:changed', await page.evaluate(() => window.FenwixMain.state.settings));
  await frames(page, 2);
  assert.strictEqual(await page.evaluate((a) => a === document.querySelector('[data-path="speedLimitEnabled"]'), after), true, 'the same settings again leave the pane as it is');
  await page.close();
});

test('browser tab: copy chips, Firefox steps, extension status in place; updates and about links', async () => {
  const page = await open();
  await tab(page, 'browser');
  assert.deepStrictEqual(await page.$$eval('.copy-chip code', (cs) => cs.map((c) => c.textContent)),
    ['chrome://extensions', 'edge://extensions', 'brave://extensions', 'opera://extensions', '/home/user/.local/share/Fenwix/Browser Extension']);
  await page.click('.copy-chip:nth-child(2) .btn');
  assert.deepStrictEqual((await waitSent(page, 'ui:copyText')).map((m) => m.a), [['edge://extensions']]);
  assert.strictEqual(await page.$eval('.copy-chip:nth-child(2) .btn', (b) => b.textContent), 'Copied');
  await waitInPage(page, () => document.querySelector('.copy-chip:nth-child(2) .btn').textContent === 'Copy', { timeout: 3000 });

  await page.waitForSelector('#ff-first .btn.primary');
  assert.strictEqual(await page.$eval('#ff-first .btn.primary', (b) => b.textContent), 'Install in Firefox');
  await page.click('#ff-first .btn.primary');
  assert.deepStrictEqual((await waitSent(page, 'ext:installGecko')).map((m) => m.a), [['firefox']]);
  await page.click('#ff-first .btn:not(.primary)');
  await waitSent(page, 'ext:showXpi');

  assert.deepStrictEqual(await page.$eval('#ext-block', (b) => b.textContent), 'Connected browsers:ChromiumFirefox');
  await push(page, 'ext:status', { connected: true, browsers: ['Chromium', 'Firefox', 'Vivaldi'] });
  await waitInPage(page, () => document.getElementById('ext-block').textContent.endsWith('Vivaldi'));
  await page.close();

  const without = await open({ fixtures: { 'ext:firefox': { __error: 'internal error' } } });
  await tab(without, 'browser');
  await frames(without, 4);
  assert.strictEqual(await without.$eval('#ff-first', (s) => s.textContent), 'Firefox was not found on this computer.Show the extension file');
  await without.close();

  const about = await open();
  await tab(about, 'updates');
  await about.click('.updates .link');
  await tab(about, 'about');
  await about.click('.visit .link');
  await about.click('.about ~ .set-field .btn');
  assert.deepStrictEqual((await waitSent(about, 'shell:openExternal', 2)).map((m) => m.a), [['https://fenwix.app/'], ['https://fenwix.app/']]);
  assert.deepStrictEqual((await waitSent(about, 'shell:openPath')).map((m) => m.a), [['/home/user/.config/Fenwix']]);
  assert.deepStrictEqual(about.errors, []);
  await about.close();
});

// The remote control as the desktop program's native side answers: off until switched on, and
// then on the port of remote-control.json with the kept token. Runs in the page, so it refers to
// nothing outside itself.
function remoteHandlers(standin) {
  const state = (enabled) => Object.assign({ enabled, fixed: false, port: 6800, token: '', secure: false, listenAll: false, link: '', error: '' },
    enabled ? { token: 'T0k3n+/=', link: 'http://127.0.0.1:6800/#token=T0k3n%2B%2F%3D' } : {}, standin.remoteFailure ? { enabled: false, error: standin.remoteFailure } : {});
  standin.remoteOn = false;
  return {
    'remote:state': () => state(standin.remoteOn),
    'remote:set': (on) => {
      standin.remoteOn = on && !standin.remoteFailure;
      return state(standin.remoteOn);
    },
  };
}

test('remote tab: the switch turns the remote control on and off, and shows the link and the token to copy', async () => {
  const page = await openMain(env.browser, env.server.url, {
    fixtures: Object.assign(mainFixtures({ lang: 'en' }), { 'ui:copyText': null }), handlers: remoteHandlers,
  });
  await tab(page, 'remote');
  const pane = '.set-pane[data-tab="remote"]';
  const remoteSwitch = `${pane} input.switch`;
  await page.waitForSelector(remoteSwitch);
  assert.strictEqual(await page.$eval(remoteSwitch, (s) => s.checked), false, 'off by default');
  assert.strictEqual(await page.$$eval(`${pane} .copy-chip`, (c) => c.length), 0, 'no link and no token while off');
  assert.match(await page.$eval(pane, (p) => p.textContent.replace(/[\u2066-\u2069]/g, '')), /On port 6800; off by default\./);

  await click(page, remoteSwitch);
  assert.deepStrictEqual((await waitSent(page, 'remote:set')).map((m) => m.a), [[true]]);
  await page.waitForSelector(`${pane} .copy-chip`);
  assert.deepStrictEqual(await page.$$eval(`${pane} .copy-chip code`, (cs) => cs.map((c) => c.textContent)),
    ['http://127.0.0.1:6800/#token=T0k3n%2B%2F%3D', 'T0k3n+/='], 'the link with the token in its fragment, then the token');
  assert.strictEqual(await page.$eval(remoteSwitch, (s) => s.checked), true);
  assert.match(await page.$eval(pane, (p) => p.textContent.replace(/[\u2066-\u2069]/g, '')), /Reachable from this computer only/);
  await page.$$eval(`${pane} .copy-chip .btn`, (buttons) => buttons[1].click());
  assert.deepStrictEqual((await waitSent(page, 'ui:copyText')).map((m) => m.a), [['T0k3n+/=']]);
  await page.$$eval(`${pane} .copy-chip .btn`, (buttons) => buttons[0].click());
  assert.deepStrictEqual((await waitSent(page, 'ui:copyText', 2)).map((m) => m.a)[1], ['http://127.0.0.1:6800/#token=T0k3n%2B%2F%3D']);

  // Closing the panel and opening it again asks the program anew.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.modal .set-tabs'));
  await tab(page, 'remote');
  await page.waitForSelector(`${pane} .copy-chip`);
  await click(page, remoteSwitch);
  assert.deepStrictEqual((await waitSent(page, 'remote:set', 2)).map((m) => m.a)[1], [false]);
  await page.waitForFunction((p) => !document.querySelector(`${p} .copy-chip`), {}, pane);
  assert.strictEqual(await page.$eval(remoteSwitch, (s) => s.checked), false);

  // A port another program holds: the switch stays off and says why.
  await page.evaluate(() => { window.__standin.remoteFailure = 'listen 127.0.0.1:6800: address already in use'; });
  await click(page, remoteSwitch);
  await page.waitForSelector(`${pane} .set-note.warn`);
  assert.strictEqual(await page.$eval(`${pane} .set-note.warn`, (n) => n.textContent), 'Could not switch on: listen 127.0.0.1:6800: address already in use');
  assert.strictEqual(await page.$eval(remoteSwitch, (s) => s.checked), false);
  assert.deepStrictEqual(page.errors, []);
  await page.close();

  // fenwixd serves it always: a note in place of the switch.
  const daemon = await openMain(env.browser, env.server.url, {
    fixtures: Object.assign(mainFixtures({ lang: 'en' }), {
      'remote:state': { enabled: true, fixed: true, port: 6801, token: 'abc', secure: true, listenAll: true, link: 'https://127.0.0.1:6801/#token=abc', error: '' },
    }),
  });
  await tab(daemon, 'remote');
  await daemon.waitForSelector(`${pane} .copy-chip`);
  assert.strictEqual(await daemon.$(remoteSwitch), null);
  assert.match(await daemon.$eval(pane, (p) => p.textContent.replace(/[\u2066-\u2069]/g, '')), /always serves the web interface and the remote control, on port 6801\..*Reachable from the network, over TLS\./);
  assert.deepStrictEqual(daemon.errors, []);
  await daemon.close();
});

test('scheduler: Persian week from Saturday, a toggled day moves to the end, one save of the whole object', async () => {
  const page = await open({ lang: 'fa', extra: { scheduler: { enabled: false, startTime: '02:00', stopEnabled: false, stopTime: 'nonsense', days: [0, 1, 2, 3], afterDone: 'none' } } });
  await page.evaluate(() => window.FenwixMain.tools.scheduler());
  await page.waitForSelector('.modal.scheduler');
  assert.deepStrictEqual(await page.$$eval('.day', (ds) => ds.map((d) => d.textContent)), ['شنبه', 'یکشنبه', 'دوشنبه', 'سه‌شنبه', 'چهارشنبه', 'پنجشنبه', 'جمعه']);
  assert.deepStrictEqual(await page.$$eval('.time-pick .dropdown', (ss) => ss.map((s) => s.value)), ['02', '00', '00', '00']);
  assert.deepStrictEqual(await page.$$eval('.time-pick .dropdown', (ss) => ss.map((s) => s.textContent)), ['۰۲', '۰۰', '۰۰', '۰۰']);
  await page.click('.modal.scheduler .switch');
  await page.click('.day[data-day="1"]');
  await page.click('.day[data-day="1"]');
  await page.click('.modal.scheduler .check');
  const pickers = await page.$$('.time-pick .dropdown');
  await pickers[0].click();
  await page.waitForSelector('.menu.listbox');
  assert.strictEqual(await page.$eval('.menu.listbox [role="option"]:nth-child(24)', (o) => o.textContent), '۲۳');
  // The list is operated with keys too: down from the chosen hour, then Enter.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await frames(page);
  assert.strictEqual(await page.evaluate((el) => el.value, pickers[0]), '03', 'ArrowDown and Enter chose the next hour');
  await pickOption(page, pickers[0], '۲۳');
  await pickOption(page, pickers[1], '۴۵');
  await pickOption(page, pickers[2], '۰۶');
  await pickOption(page, '.modal.scheduler .tool-body > .set-field .dropdown', 'خواب رایانه');
  assert.strictEqual((await sent(page, 'settings:set')).length, 0, 'nothing is saved before Save');
  await page.click('.modal.scheduler .modal-foot .btn.primary');
  const saved = await waitSent(page, 'settings:set');
  assert.deepStrictEqual(saved.map((m) => m.a[0]), [{ scheduler: { enabled: true, startTime: '23:45', stopEnabled: true, stopTime: '06:00', days: [0, 2, 3, 1], afterDone: 'sleep' } }]);
  await waitInPage(page, () => !document.querySelector('.modal.scheduler'));

  await page.evaluate(() => window.FenwixMain.tools.scheduler());
  await page.waitForSelector('.modal.scheduler');
  await page.keyboard.press('Escape');
  await frames(page);
  assert.strictEqual((await sent(page, 'settings:set')).length, 1, 'cancel saves nothing');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('limiter presets switch the limit on; the after-done menu arms; the countdown cancels however it is closed', async () => {
  const page = await open({ extra: { speedLimitEnabled: false, speedLimit: 2048 } });
  await page.click('#btn-limiter');
  await page.waitForSelector('.modal.limiter');
  assert.deepStrictEqual(await page.$$eval('.preset', (ps) => ps.map((p) => p.textContent)), ['128 KB', '256 KB', '512 KB', '1.00 MB', '2.00 MB', '5.00 MB']);
  await page.click('.preset[data-kib="512"]');
  await page.click('.modal.limiter .modal-foot .btn.primary');
  assert.deepStrictEqual((await waitSent(page, 'settings:set')).map((m) => m.a[0]), [{ speedLimitEnabled: true, speedLimit: 512 }]);
  await page.click('#btn-limiter');
  await page.waitForSelector('.modal.limiter');
  await page.$eval('.modal.limiter input.num', (i) => { i.value = ''; });
  await page.click('.modal.limiter .modal-foot .btn.primary');
  assert.deepStrictEqual((await waitSent(page, 'settings:set', 2)).at(-1).a[0], { speedLimitEnabled: true, speedLimit: 1024 });

  await page.click('#btn-afterdone');
  await page.waitForSelector('.menu');
  assert.deepStrictEqual(await page.$$eval('.menu-item', (is) => is.map((i) => i.textContent.trim())), ['Do nothing', 'Exit Fenwix', 'Sleep', 'Shut down']);
  await page.click('.menu-item:nth-child(3)');
  assert.deepStrictEqual((await waitSent(page, 'queue:afterDone')).map((m) => m.a), [['sleep']]);

  await push(page, 'afterdone:countdown', { action: 'shutdown', seconds: 60 });
  await page.waitForSelector('.countdown-modal');
  await push(page, 'afterdone:countdown', { action: 'shutdown', seconds: 42 });
  await frames(page);
  assert.deepStrictEqual(await page.evaluate(() => [document.querySelector('.countdown-modal .modal-head .title').textContent, document.querySelector('.cd-num').textContent, document.querySelector('.cd-line').textContent]),
    ['Shut down', '42', 'The computer shuts down in 42 seconds']);
  assert.strictEqual(await page.$$eval('.countdown-modal', (m) => m.length), 1, 'one countdown dialog');
  await page.keyboard.press('Escape');
  await waitSent(page, 'afterdone:cancel');
  await push(page, 'afterdone:countdown', null);
  await frames(page);

  await push(page, 'afterdone:countdown', { action: 'exit', seconds: 5 });
  await page.waitForSelector('.countdown-modal');
  await page.click('.countdown-modal .modal-foot .btn');
  await waitSent(page, 'afterdone:cancel', 2);
  await push(page, 'afterdone:countdown', { action: 'sleep', seconds: 3 });
  await page.waitForSelector('.countdown-modal');
  await push(page, 'afterdone:countdown', null);
  await waitInPage(page, () => !document.querySelector('.countdown-modal'));
  await frames(page, 2);
  assert.strictEqual((await sent(page, 'afterdone:cancel')).length, 2, 'a countdown that ended is not cancelled');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

// The limit per server is off until its switch is on; the number keeps its value while off. The
// settings file goes out and comes back through its two buttons; a file that cannot be read is
// named with its line and changes nothing.
test('downloads per server, and the settings file out and back', async () => {
  const page = await open({ fixtures: {
    'settings:export': { ok: true, path: '/home/user/fenwix-settings.json' },
    'settings:import': { error: 'notJSON', line: 12, name: '', text: 'not JSON: syntax error while parsing object' },
  } });
  await tab(page, 'downloads');
  assert.strictEqual(await page.$eval(control('maxPerHost'), (i) => [i.value, i.disabled].join()), '2,true', 'off: the number waits at its default');
  assert.deepStrictEqual(await patchOf(page, () => click(page, control('maxPerHost.on'))), { maxPerHost: 2 });
  assert.strictEqual(await page.$eval(control('maxPerHost'), (i) => i.disabled), false);
  assert.deepStrictEqual(await patchOf(page, () => setValue(page, control('maxPerHost'), '4')), { maxPerHost: 4 });
  assert.deepStrictEqual(await patchOf(page, () => click(page, control('maxPerHost.on'))), { maxPerHost: 0 });
  assert.strictEqual(await page.$eval(control('maxPerHost'), (i) => [i.value, i.disabled].join()), '4,true', 'the number stays for the next time');

  await tab(page, 'general');
  await page.evaluate(() => [...document.querySelectorAll('.set-buttons .btn')].find((b) => b.textContent === 'Export settings…').click());
  await waitInPage(page, () => [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Saved: ')));
  await page.evaluate(() => [...document.querySelectorAll('.set-buttons .btn')].find((b) => b.textContent === 'Import settings…').click());
  await page.waitForSelector('.modal.list-error');
  assert.strictEqual(await page.$eval('.modal.list-error .list-error-text', (p) => p.textContent), 'Line 12: The file is not valid JSON');
  assert.strictEqual((await sent(page, 'settings:import')).length, 1);
  await page.close();
});

test('screenshots: the limit per server and the settings file in both languages and themes', async () => {
  const { COMBOS, shoot, shotsReady } = require('../support/shots');
  shotsReady();
  for (const [theme, lang] of COMBOS) {
    const page = await open({ lang, extra: { theme, maxPerHost: 3 } });
    await tab(page, 'downloads');
    await page.$eval('.per-host', (row) => row.scrollIntoView({ block: 'center' }));
    await shoot(page, `settings-per-host-${lang}-${theme}`, theme);
    await tab(page, 'general');
    await page.$eval('.set-buttons', (row) => row.scrollIntoView({ block: 'center' }));
    await shoot(page, `settings-file-${lang}-${theme}`, theme);
    await page.close();
  }
});
