// The add dialog's page in headless Chromium with the stand-in native side: probing, stream
// variants, name clashes, the sticky folder and what "add:confirm" receives.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { useBrowser, openPage, sent, push, waitSent, frames, waitInPage, pickOption } = require('../support/chromium');
const D = require('../support/dialogs');
const en = require('../../../embedded/shared/i18n.js').create('en');

const env = useBrowser();

const ISO = 'https://releases.example.com/iso/ubuntu-24.04.1-desktop-amd64.iso';
const MASTER = 'https://stream.example.com/show/master.m3u8';
const THREE = [
  D.variant({ url: MASTER + '?v=1080', height: 1080, bandwidth: 5000000, estSize: 900 * 1048576, duration: 1500 }),
  D.variant({ url: MASTER + '?v=720', height: 720, bandwidth: 2800000, estSize: 500 * 1048576, duration: 1500, fmp4: true }),
  D.variant({ url: MASTER + '?v=audio', bandwidth: 96000 }),
];

async function openAdd(options = {}, page = {}) {
  const p = await openPage(env.browser, env.server.url + '/renderer/add.html?id=' + (page.id || 7), {
    fixtures: Object.assign(D.addFixtures(options), page.fixtures || {}), handlers: D.dialogHandlers, viewport: { width: 600, height: 640 },
  });
  if (!page.noWait) await waitInPage(p, () => window.FenwixAddPage && window.FenwixAddPage.state.settings.language);
  return p;
}

// Waits until no check of the link is running and the last name check has answered.
const settled = (page) => waitInPage(page, () => {
  const st = window.FenwixAddPage.state;
  return !st.probing && document.getElementById('spinner').hidden && !document.querySelector('.chip.ghost');
});
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const notes = (page) => page.$$eval('.note', (els) => els.map((e) => `${e.dataset.key}:${e.classList[1]}:${e.textContent}`));
const buttons = (page) => page.evaluate(() => [document.getElementById('start').disabled, document.getElementById('later').disabled]);
const value = (page, id) => page.$eval('#' + id, (e) => e.value);
const channels = async (page) => (await sent(page)).map((m) => m.c).filter((c) => !c.startsWith('win:') && c !== 'hb');

test('a file link: probed at once, clash renamed, confirmed with exactly the download object', async () => {
  const page = await openAdd({
    link: ISO,
    fields: { referrer: 'https://releases.example.com/', title: 'Ubuntu' },
    probes: { [ISO]: D.fileProbe({ finalUrl: 'https://www.mirror.example.net/ubuntu.iso', size: 6203355136, resumable: true, mime: 'application/x-iso9660-image' }) },
    existing: [D.RESOLVED.compressed + '/ubuntu-24.04.1-desktop-amd64.iso'],
    extra: { connections: 6 },
  });
  await settled(page);
  await page.waitForSelector('.note[data-key="exists"]');
  assert.strictEqual(await value(page, 'url'), ISO);
  assert.strictEqual(await value(page, 'filename'), 'ubuntu-24.04.1-desktop-amd64.iso', 'the typed name stays; the clash decides the saved one');
  assert.strictEqual(await value(page, 'folder'), D.RESOLVED.compressed, 'a disc image is filed with the compressed files, in their folder');
  assert.strictEqual(await value(page, 'connections'), '6');
  assert.deepStrictEqual(await texts(page, '#chips .chip'), ['5.78 GB', 'Resumable', 'mirror.example.net']);
  assert.deepStrictEqual(await notes(page), ['exists:warn:A file with this name already exists here; it will be saved as “\u2068ubuntu-24.04.1-desktop-amd64 (1).iso\u2069”.']);
  assert.strictEqual(await page.$eval('#qualities', (q) => q.hidden), true);
  assert.deepStrictEqual(await buttons(page), [false, false]);
  const probe = (await sent(page, 'add:probe'))[0].a[0];
  assert.deepStrictEqual(probe, { url: ISO, referrer: 'https://releases.example.com/', cookies: '', userAgent: '', title: 'Ubuntu', filename: '' });

  await pickOption(page, '#connections', '12');
  await page.click('#start');
  const [confirm] = await waitSent(page, 'add:confirm');
  assert.deepStrictEqual(confirm.a, [7, {
    url: ISO, type: 'http', filename: 'ubuntu-24.04.1-desktop-amd64 (1).iso', dir: D.RESOLVED.compressed, category: 'compressed',
    size: 6203355136, resumable: true, mime: 'application/x-iso9660-image', start: true, connections: 12,
  }]);
  const order = await channels(page);
  assert.deepStrictEqual(order.slice(0, 4), ['add:init', 'add:find', 'add:guess', 'add:probe']);
  assert.ok(order.indexOf('add:checkName') > order.indexOf('add:probe'));
  assert.strictEqual(order.at(-1), 'add:confirm');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('a master playlist: three quality buttons, the first chosen; another choice renames and is confirmed for later', async () => {
  const page = await openAdd({ link: MASTER, fields: { title: 'Evening News: Part 2' }, probes: { [MASTER]: D.streamProbe(THREE) } });
  await settled(page);
  await waitInPage(page, () => document.getElementById('filename').value.endsWith('.ts'));
  assert.deepStrictEqual(await texts(page, '.q-btn b'), ['1080p', '720p', '96 kbps']);
  assert.deepStrictEqual(await texts(page, '.q-btn small'), ['~900 MB · 5000 kbps', '~500 MB · 2800 kbps', '96 kbps']);
  assert.deepStrictEqual(await page.$$eval('.q-btn', (bs) => bs.map((b) => b.classList.contains('on'))), [true, false, false]);
  assert.strictEqual(await value(page, 'filename'), 'Evening News_ Part 2.ts');
  assert.strictEqual(await page.$eval('#ficon', (e) => e.className), 'ficon cat-video');
  assert.strictEqual(await value(page, 'folder'), D.RESOLVED.video);
  assert.deepStrictEqual(await texts(page, '#chips .chip'), ['HLS', '~900 MB', '25m', 'stream.example.com']);
  assert.deepStrictEqual(await notes(page), ['hls:info:Streaming video (HLS) — chunks are fetched over several connections and joined into one \u2068.ts\u2069 file.']);

  await page.click('.q-btn[data-index="1"]');
  await waitInPage(page, () => document.getElementById('filename').value.endsWith('.mp4'));
  const names = await sent(page, 'add:hlsName');
  assert.deepStrictEqual(names.map((m) => m.a), [['Evening News: Part 2', false], ['Evening News: Part 2', true]]);
  await waitInPage(page, () => document.querySelector('.note[data-key="hls"]').textContent.includes('.mp4'));
  const checks = (await sent(page, 'add:checkName')).length;
  await page.click('#later');
  const [confirm] = await waitSent(page, 'add:confirm');
  assert.ok((await sent(page, 'add:checkName')).length > checks, 'the name is checked once more before confirming');
  assert.deepStrictEqual(confirm.a[1], {
    url: MASTER + '?v=720', type: 'hls', filename: 'Evening News_ Part 2.mp4', dir: D.RESOLVED.video, category: 'video',
    size: -1, resumable: false, mime: '', start: false, connections: 8,
  });
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('streams that cannot be saved, web pages, servers that cannot resume and failed checks', async () => {
  const cases = [
    { probe: D.streamProbe(THREE, { live: true }), notes: ['hls:err:' + en.t('err.LIVE')], blocked: true, qualities: true },
    { probe: D.streamProbe(THREE.slice(0, 1), { drm: true, separateAudio: true }), notes: ['hls:err:' + en.t('err.DRM'), 'audio:warn:This video streams its audio separately; the saved file won’t include sound.'], blocked: true, qualities: false },
    { probe: D.streamProbe([]), notes: [], blocked: true, qualities: false },
    { probe: D.fileProbe({ isHtml: true, resumable: false, mime: 'text/html', finalUrl: ISO }), notes: ['html:warn:This link leads to a web page, not a file. If unsure, click the download button on that page instead.'], blocked: false },
    { probe: D.fileProbe({ resumable: false, size: 10, finalUrl: ISO }), notes: ['resume:info:This server doesn’t support resuming; if the download is interrupted it restarts from the beginning.'], blocked: false, chips: ['10 B', 'Not resumable', 'releases.example.com'] },
    // A link the server refuses: an error, and starting it is no longer the main button.
    { probe: { error: 'HTTP 404' }, notes: ['probe:err:\u2068The server says the file is not there (404).\u2069 Starting it will most likely fail the same way.'], blocked: false, chips: ['releases.example.com'], mainStart: false },
    { probe: { error: 'HTTP 403' }, notes: ['probe:err:\u2068Access denied (403) — the link may have expired.\u2069 Starting it will most likely fail the same way.'], blocked: false, mainStart: false },
    // A server that did not answer in time may answer the download: a warning, Start stays the main button.
    { probe: { error: 'Connection timed out' }, notes: ['probe:warn:Couldn’t check the link (\u2068' + en.t('err.TIMEOUT') + '\u2069). You can still start the download.'], blocked: false, mainStart: true },
  ];
  for (const c of cases) {
    const page = await openAdd({ link: ISO, probes: { [ISO]: c.probe } });
    await settled(page);
    await frames(page);
    const label = JSON.stringify(c.probe).slice(0, 60);
    assert.deepStrictEqual(await notes(page), c.notes, label);
    assert.deepStrictEqual(await buttons(page), [c.blocked, c.blocked], label);
    if (c.qualities !== undefined) assert.strictEqual(await page.$eval('#qualities', (q) => !q.hidden), c.qualities, label);
    if (c.chips) assert.deepStrictEqual(await texts(page, '#chips .chip'), c.chips, label);
    if (c.mainStart !== undefined) assert.strictEqual(await page.$eval('#start', (b) => b.classList.contains('primary')), c.mainStart, label);
    assert.deepStrictEqual(page.errors, [], label);
    await page.close();
  }
});

test('typing a link checks it once, 650 ms after the last key; a typed name outlives guesses and probes', async () => {
  const page = await openAdd({ probes: { [ISO]: D.fileProbe({ finalUrl: ISO, filename: 'from-server.iso' }) } });
  assert.strictEqual(await page.$eval('#name-field', (f) => f.hidden), true, 'no name field without a link');
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'url');
  assert.deepStrictEqual(await buttons(page), [true, true]);
  await page.evaluate(() => {
    window.__standin.probeDelay = 3000; // the name below is typed while the check is out
    // When the last key went in, and when the check went out, by the page's own clock.
    document.getElementById('url').addEventListener('input', () => { window.__lastKey = performance.now(); });
    const post = window.chrome.webview.postMessage;
    window.chrome.webview.postMessage = (text) => {
      if (text.includes('"add:probe"')) window.__probeAt = performance.now();
      post(text);
    };
  });
  await page.type('#url', ISO, { delay: 15 });
  assert.strictEqual(await page.$eval('#name-field', (f) => f.hidden), false);
  await waitSent(page, 'add:probe');
  const quiet = await page.evaluate(() => window.__probeAt - window.__lastKey);
  assert.ok(quiet >= 645, `the check went out ${quiet} ms after the last key`);
  assert.strictEqual(await page.$eval('#spinner', (s) => s.hidden), false);
  await page.$eval('#filename', (f) => { f.value = ''; });
  await page.type('#filename', 'my copy.iso');
  await settled(page);
  await new Promise((done) => setTimeout(done, 500));
  assert.strictEqual((await sent(page, 'add:probe')).length, 1);
  assert.strictEqual(await value(page, 'filename'), 'my copy.iso');
  const guess = (await sent(page, 'add:guess')).map((m) => m.a);
  assert.deepStrictEqual(guess.at(-1), [ISO, 'my copy.iso', 'application/x-iso9660-image'], 'the typed name is guessed with the probe\'s type');
  assert.deepStrictEqual(await buttons(page), [false, false]);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('the sticky folder follows every window; a changed folder is checked and sent along', async () => {
  const page = await openAdd({ link: ISO, probes: { [ISO]: D.fileProbe({ finalUrl: ISO }) }, existing: ['/media/films/ubuntu-24.04.1-desktop-amd64.iso'] });
  await settled(page);
  await page.evaluate(() => { window.__standin.picked = '/media/films'; });
  await page.click('#browse');
  await page.waitForSelector('.note[data-key="exists"]');
  assert.deepStrictEqual((await sent(page, 'dialog:folder')).map((m) => m.a), [[D.RESOLVED.compressed]]);
  assert.strictEqual(await value(page, 'folder'), '/media/films');
  assert.deepStrictEqual((await sent(page, 'settings:set')).length, 0, 'no sticky folder while unticked');

  await page.click('#sticky');
  const [sticky] = await waitSent(page, 'settings:set');
  assert.deepStrictEqual(sticky.a, [{ stickyDir: '/media/films' }]);
  await push(page, 'settings:changed', D.dialogSettings({ language: 'en', stickyDir: '/srv/elsewhere' }));
  await waitInPage(page, () => document.getElementById('folder').value === '/srv/elsewhere');
  await waitInPage(page, () => !document.querySelector('.note[data-key="exists"]'));
  await push(page, 'settings:changed', D.dialogSettings({ language: 'en', stickyDir: '' }));
  await waitInPage(page, () => document.getElementById('folder').value === '/home/user/Downloads/Compressed');
  assert.strictEqual(await page.$eval('#sticky', (s) => s.checked), false);

  await push(page, 'settings:changed', D.dialogSettings({ language: 'fa', theme: 'light', stickyDir: '' }));
  await waitInPage(page, () => document.documentElement.dir === 'rtl');
  assert.strictEqual(await page.$eval('#start', (b) => b.textContent), 'شروع دانلود');
  assert.strictEqual(await page.$eval('#connections', (o) => o.textContent), '۸', 'the connection picker in the page\'s digits');
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('overwrite shows no clash; a refused confirm enables the buttons again; Enter starts', async () => {
  const page = await openAdd({
    link: ISO, probes: { [ISO]: D.fileProbe({ finalUrl: ISO }) }, existing: [D.RESOLVED.compressed + '/ubuntu-24.04.1-desktop-amd64.iso'], extra: { duplicateAction: 'overwrite' },
  }, { fixtures: { 'add:confirm': { error: 'invalid' } } });
  await settled(page);
  await frames(page, 3);
  assert.deepStrictEqual(await notes(page), []);
  await page.focus('#filename');
  await page.keyboard.press('Enter');
  const [confirm] = await waitSent(page, 'add:confirm');
  assert.strictEqual(confirm.a[1].filename, 'ubuntu-24.04.1-desktop-amd64.iso');
  assert.strictEqual(confirm.a[1].start, true);
  await page.waitForSelector('.toast');
  assert.deepStrictEqual(await buttons(page), [false, false]);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});

test('pasting several links hands them to a batch dialog; a gone dialog closes; Escape and cancel close', async () => {
  const page = await openAdd();
  await page.focus('#url');
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'https://a.example/1.zip\nhttps://a.example/2.zip');
    document.getElementById('url').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  const [links] = await waitSent(page, 'ui:addLinks');
  assert.deepStrictEqual(links.a, ['text', 'https://a.example/1.zip\nhttps://a.example/2.zip']);
  await waitSent(page, 'win:close');
  assert.strictEqual(await value(page, 'url'), '');
  await page.close();

  const gone = await openAdd({}, { fixtures: { 'add:init': null }, noWait: true });
  await waitSent(gone, 'win:close');
  await gone.close();

  const keys = await openAdd();
  await keys.keyboard.press('Escape');
  await waitSent(keys, 'win:close');
  await keys.click('#cancel');
  await keys.click('#min');
  await waitSent(keys, 'win:close', 2);
  await waitSent(keys, 'win:minimize');
  await keys.close();
});

test('the window follows its content: a fit when the name field shows and when notes change', async () => {
  const page = await openAdd({ probes: { [ISO]: D.fileProbe({ finalUrl: ISO, resumable: false, size: 5 }) } });
  const fits = async () => (await sent(page, 'win:fit')).map((m) => m.a[0]);
  await waitInPage(page, () => window.__standin.sent.some((t) => t.includes('win:fit')));
  const [first] = await fits();
  await page.type('#url', ISO);
  await settled(page);
  await waitInPage(page, (n) => window.__standin.sent.filter((t) => t.includes('win:fit')).length > n, {}, 1);
  const all = await fits();
  assert.ok(all.at(-1) > first + 80, `the window grew: ${all.join(', ')}`);
  const natural = await page.evaluate(() => Math.ceil(document.querySelector('.win-head').offsetHeight + document.getElementById('body').scrollHeight + document.querySelector('.dlg-foot').offsetHeight));
  assert.strictEqual(all.at(-1), natural);
  for (let i = 1; i < all.length; i++) assert.notStrictEqual(all[i], all[i - 1], 'the same height is not sent twice');
  await page.close();
});
