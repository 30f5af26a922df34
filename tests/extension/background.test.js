// The background worker in node: its decisions as tables, and the worker itself against a fake of
// the browser's extension API and a real stand-in of the program's loopback server.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const bg = require(path.join(__dirname, '..', '..', 'embedded', 'extension', 'background.js'));
const { fakeBrowser, sendMessage } = require('./support/fake_browser');
const { startStandin } = require('./support/program_standin');
const { closedPort, silentServer, routedFetch } = require('./support/routes');

const UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36';
const PAGE = { id: 7, url: 'https://site.example/page.html', title: 'The page' };

let closed;
before(async () => { closed = await closedPort(); });

// A worker on a fake browser whose program calls go to `routes` ({fixed port: real port}).
// `sleep` (optional) replaces the worker's waits, as a fake clock does.
function newWorker({ routes = {}, firefox = false, clock = { now: 1_000_000 }, stored, tabs = [PAGE], cookies = [], nativeHost = null, sleep } = {}) {
  const api = fakeBrowser({ firefox, tabs, cookies, nativeHost });
  if (stored) api.storage.local.data.set('cfg', stored);
  const fetch = routedFetch(routes, closed);
  const worker = bg.createWorker(api, {
    fetch, now: () => clock.now, sleep, navigator: { userAgent: UA, userAgentData: { brands: [{ brand: 'Chromium' }] } },
  });
  return { api, worker, fetch, clock };
}

describe('browser name', () => {
  test('detection table', () => {
    const rows = [
      [{ firefoxName: 'Firefox', userAgent: 'Chrome/1' }, 'Firefox'],
      [{ brave: true, brands: ['Google Chrome'] }, 'Brave'],
      [{ brands: ['Microsoft Edge', 'Chromium'] }, 'Edge'],
      [{ userAgent: 'Mozilla Chrome/120 Edg/120' }, 'Edge'],
      [{ userAgent: 'Chrome/120 OPR/105' }, 'Opera'],
      [{ brands: ['Brave', 'Chromium'] }, 'Brave'],
      [{ brands: ['VIVALDI'] }, 'Vivaldi'],
      [{ userAgent: 'Chrome/120 YaBrowser/24' }, 'Yandex'],
      [{ userAgent: 'Mozilla/5.0 Gecko/20100101 Firefox/128.0' }, 'Firefox'],
      [{ brands: ['Not)A;Brand', 'Google Chrome', 'Chromium'] }, 'Chrome'],
      [{ brands: ['Chromium'] }, 'Chromium'],
      [{ userAgent: 'edg/ opr/' }, 'Chromium'],
      [{ firefoxName: 'Fire/fox <Nightly> with a name far longer than thirty-two' }, 'Firefox Nightly with a name far '],
    ];
    for (const [input, want] of rows) assert.strictEqual(bg.browserNameFrom(input), want, JSON.stringify(input));
  });

  test('the worker sends the name it detected with every call', async () => {
    const program = await startStandin({ firstPort: 0 });
    const { worker } = newWorker({ routes: { 58321: program.port }, firefox: true });
    assert.strictEqual(await worker.refreshConfig(), true);
    const call = program.log.requests.find((r) => r.path === '/config');
    assert.strictEqual(call.headers['x-fenwix'], '1');
    assert.strictEqual(call.headers['x-fenwix-browser'], 'Firefox');
    assert.deepStrictEqual(program.log.seen, ['Firefox']);
    await program.close();
  });
});

describe('finding the program', () => {
  let program;
  let silent;
  before(async () => {
    program = await startStandin({ firstPort: 0, settings: { captureExts: ['iso', 'zip'], language: 'en', theme: 'light', linkButton: false, captureLarge: true, captureLargeMB: 64 } });
    silent = await silentServer();
  });
  after(async () => {
    await program.close();
    await silent.close();
  });

  test('searches the ports in order past a refused and a silent port, then tries the found port first', async () => {
    const { worker, fetch, api, clock } = newWorker({ routes: { 58322: silent.port, 58323: program.port } });
    const started = Date.now();
    assert.strictEqual(await worker.refreshConfig(), true);
    assert.ok(Date.now() - started >= 1400, 'the silent port is given up after its time limit');
    assert.deepStrictEqual(fetch.attempts, ['58321 /config', '58322 /config', '58323 /config']);
    const cfg = api.storage.local.data.get('cfg');
    assert.deepStrictEqual(
      [cfg.port, cfg.online, cfg.checkedAt, cfg.captureExts, cfg.language, cfg.theme, cfg.linkButton, cfg.enabled, cfg.captureLarge, cfg.captureLargeMB],
      [58323, true, clock.now, ['iso', 'zip'], 'en', 'light', false, true, true, 64]);
    fetch.attempts.length = 0;
    await worker.refreshConfig();
    assert.deepStrictEqual(fetch.attempts, ['58323 /config']);
  });

  test('a saved port is tried first; with no answer anywhere the program is offline', async () => {
    const stored = { ...bg.DEFAULT_CFG, port: 58324, online: true, checkedAt: 5 };
    const { worker, fetch, api, clock } = newWorker({ stored });
    assert.strictEqual(await worker.refreshConfig(), false);
    assert.deepStrictEqual(fetch.attempts.map((a) => a.split(' ')[0]), ['58324', '58321', '58322', '58323', '58325']);
    const cfg = api.storage.local.data.get('cfg');
    assert.deepStrictEqual([cfg.online, cfg.checkedAt, cfg.port], [false, clock.now, 58324]);
  });

  test('an answer from something that is not the program does not count', async () => {
    const other = await startStandin({ firstPort: 0 });
    other.setSettings({ app: 'other' });
    const { worker } = newWorker({ routes: { 58321: other.port } });
    assert.strictEqual(await worker.refreshConfig(), false);
    await other.close();
  });

  test('sending searches again when the saved port fails, and posts once more where it found the program', async () => {
    const stored = { ...bg.DEFAULT_CFG, port: 58321, online: true, checkedAt: 0 };
    const { worker, fetch } = newWorker({ routes: { 58325: program.port }, stored });
    const shows = program.log.shows;
    assert.strictEqual(await worker.send('/show', {}), true);
    assert.strictEqual(program.log.shows, shows + 1);
    assert.deepStrictEqual(fetch.attempts, [
      '58321 /show', '58321 /config', '58322 /config', '58323 /config', '58324 /config', '58325 /config', '58325 /show',
    ]);
  });

  test('several refreshes at once share one search', async () => {
    const { worker, fetch } = newWorker({ routes: { 58321: program.port } });
    await Promise.all([worker.refreshConfig(), worker.refreshConfig(), worker.refreshConfig()]);
    assert.deepStrictEqual(fetch.attempts, ['58321 /config']);
  });
});

describe('taking over downloads', () => {
  const online = (clock) => ({ ...bg.DEFAULT_CFG, captureExts: ['exe', 'zip', 'pdf'], port: 58321, online: true, checkedAt: clock.now });

  test('decision table', () => {
    const cfg = { ...bg.DEFAULT_CFG, captureExts: ['exe', 'zip', 'pdf', 'mp4'] };
    const MB = 1048576;
    const large = { captureLarge: true, captureLargeMB: 200 };
    const now = 50_000;
    const rows = [
      ['path setup.EXE with a query', { url: 'https://a.example/dl/setup.EXE?token=1' }, {}, true],
      ['final URL is judged', { url: 'https://a.example/go?id=1', finalUrl: 'https://cdn.example/f/app.exe' }, {}, true],
      ['chosen file name wins', { url: 'https://a.example/get.php', filename: '/home/u/Downloads/report.pdf' }, {}, true],
      ['Windows file name', { url: 'https://a.example/get', filename: 'C:\\Users\\u\\Downloads\\x.zip' }, {}, true],
      ['file name without extension falls back to the URL', { url: 'https://a.example/a.zip', filename: 'download' }, {}, true],
      ['percent-encoded path', { url: 'https://a.example/%D9%81%D8%A7%DB%8C%D9%84.zip' }, {}, true],
      ['undecodable path', { url: 'https://a.example/bad%E0%A4%A.zip' }, {}, false],
      ['not in the list', { url: 'https://a.example/a.rar' }, {}, false],
      ['extension of 13 characters', { url: 'https://a.example/a.abcdefghijklm' }, { captureExts: ['abcdefghijklm'] }, false],
      ['blob download', { url: 'blob:https://a.example/1234', filename: 'x.zip' }, {}, false],
      ['data download', { url: 'data:application/zip;base64,AA==', filename: 'x.zip' }, {}, false],
      ['integration off', { url: 'https://a.example/a.zip' }, { enabled: false }, false],
      ['paused in the pop-up', { url: 'https://a.example/a.zip' }, { paused: true }, false],
      ['empty capture list', { url: 'https://a.example/a.zip' }, { captureExts: [] }, false],
      ['large, of another type, by size off', { url: 'https://a.example/a.dat', totalBytes: 300 * MB }, {}, false],
      ['large, of another type, by size on', { url: 'https://a.example/a.dat', totalBytes: 300 * MB }, large, true],
      ['large by its file size', { url: 'https://a.example/a.dat', totalBytes: -1, fileSize: 300 * MB }, large, true],
      ['exactly the size is not larger', { url: 'https://a.example/a.dat', totalBytes: 200 * MB }, large, false],
      ['unknown size, of another type', { url: 'https://a.example/a.dat', totalBytes: -1 }, large, false],
      ['small, of a captured type', { url: 'https://a.example/a.zip', totalBytes: 10 }, large, true],
      ['large blob download', { url: 'blob:https://a.example/1', totalBytes: 300 * MB }, large, false],
      ['large while paused', { url: 'https://a.example/a.dat', totalBytes: 300 * MB }, { ...large, paused: true }, false],
    ];
    for (const [name, item, change, want] of rows) {
      const got = bg.decideTakeOver(item, { cfg: { ...cfg, ...change }, bypassUntil: 0, now, own: false });
      assert.strictEqual(got.take, want, name);
    }
    const zip = { url: 'https://a.example/a.zip' };
    assert.deepStrictEqual(bg.decideTakeOver(zip, { cfg, bypassUntil: now + 1, now, own: false }), { take: false, bypassUntil: 0 });
    assert.deepStrictEqual(bg.decideTakeOver(zip, { cfg, bypassUntil: now - 1, now, own: false }), { take: true, bypassUntil: now - 1 });
    assert.deepStrictEqual(bg.decideTakeOver(zip, { cfg, bypassUntil: now + 1, now, own: true }), { take: false, bypassUntil: now + 1 },
      'the extension\'s own download does not use up a bypass');
  });

  for (const firefox of [false, true]) {
    const hook = firefox ? 'onCreated' : 'onDeterminingFilename';
    // Fires the browser's event; resolves to whether the browser was told to go on (Chromium).
    const start = async (api, worker, item) => {
      let suggested = false;
      if (firefox) api.downloads.onCreated.fire(item);
      else api.downloads.onDeterminingFilename.fire(item, () => { suggested = true; });
      await new Promise((r) => setTimeout(r, 30));
      await worker.ready;
      return suggested;
    };

    test(`${firefox ? 'Firefox' : 'Chromium'} (${hook}): a captured download goes to the program with what the browser knows`, async () => {
      const program = await startStandin({ firstPort: 0 });
      const clock = { now: 1_000_000 };
      const cookies = [{ domain: 'files.example', name: 'sid', value: 'abc' }, { domain: 'files.example', name: 'lang', value: 'en' }];
      const { api, worker } = newWorker({ routes: { 58321: program.port }, firefox, clock, stored: online(clock), cookies });
      worker.install();
      const item = {
        id: 11, url: 'https://files.example/pub/tool.zip', referrer: 'https://files.example/list.html', filename: 'tool.zip',
        mime: 'application/zip', totalBytes: 0, fileSize: 123456,
      };
      const suggested = await start(api, worker, item);
      await program.until((log) => log.adds.length === 1);
      assert.strictEqual(suggested, false);
      assert.deepStrictEqual([api.record.cancelled, api.record.removedFiles, api.record.erased], [[11], [11], [11]]);
      assert.deepStrictEqual(program.log.adds[0], {
        url: item.url, referrer: item.referrer, cookies: 'sid=abc; lang=en', userAgent: UA, filename: 'tool.zip',
        mime: 'application/zip', size: 123456, title: '', kind: 'file', source: 'intercept',
      });
      await program.close();
    });

    test(`${firefox ? 'Firefox' : 'Chromium'}: a bypass lets exactly the next download through; a failed hand-off goes back to the browser`, async () => {
      const program = await startStandin({ firstPort: 0 });
      const clock = { now: 1_000_000 };
      const { api, worker } = newWorker({ routes: { 58321: program.port }, firefox, clock, stored: online(clock) });
      worker.install();
      assert.deepStrictEqual(await sendMessage(api, { type: 'bypass' }, { tab: PAGE }), { ok: true });
      clock.now += 4000;
      const zip = (id) => ({ id, url: `https://files.example/${id}.zip`, filename: `${id}.zip` });
      assert.strictEqual(await start(api, worker, zip(1)), !firefox);
      assert.strictEqual(await start(api, worker, zip(2)), false);
      await program.until((log) => log.adds.length === 1);
      assert.deepStrictEqual(api.record.cancelled, [2]);

      // The program went away after the last check: the download is handed back, and the
      // browser's new download of it is left alone.
      await program.close();
      await start(api, worker, zip(3));
      await new Promise((r) => setTimeout(r, 100));
      assert.deepStrictEqual(api.record.cancelled, [2, 3]);
      assert.deepStrictEqual(api.record.started, ['https://files.example/3.zip']);
      assert.strictEqual(await start(api, worker, zip(3)), !firefox);
      assert.deepStrictEqual(api.record.cancelled, [2, 3]);
    });
  }

  test('Firefox: a download of a type not captured whose size shows up after its start is taken by its size', async () => {
    const program = await startStandin({ firstPort: 0 });
    const clock = { now: 1_000_000 };
    const stored = { ...online(clock), captureLarge: true, captureLargeMB: 10 };
    const { api, worker } = newWorker({ routes: { 58321: program.port }, firefox: true, clock, stored, sleep: async () => {} });
    worker.install();
    await worker.ready;
    const big = { id: 21, url: 'https://files.example/disk.img2', filename: '/dl/disk.img2', totalBytes: -1, fileSize: -1, state: 'in_progress' };
    let looks = 0;
    api.downloads.search = async ({ id }) => {
      looks++;
      return [{ ...big, id, totalBytes: looks < 3 ? -1 : 11 * 1048576 }];
    };
    api.downloads.onCreated.fire(big);
    await program.until((log) => log.adds.length === 1);
    assert.deepStrictEqual([program.log.adds[0].url, program.log.adds[0].size, looks], [big.url, 11 * 1048576, 3]);
    assert.deepStrictEqual(api.record.cancelled, [21]);

    // One that stays small, or whose size never shows, is left to the browser.
    api.downloads.search = async ({ id }) => [{ ...big, id, totalBytes: id === 22 ? 4 * 1048576 : -1 }];
    api.downloads.onCreated.fire({ ...big, id: 22 });
    api.downloads.onCreated.fire({ ...big, id: 23 });
    await new Promise((r) => setTimeout(r, 200));
    assert.deepStrictEqual(api.record.cancelled, [21]);
    assert.strictEqual(program.log.adds.length, 1);
    await program.close();
  });

  test('waiting for a size: only when the size alone can still decide', () => {
    const cfg = { ...bg.DEFAULT_CFG, captureExts: ['zip'], captureLarge: true, captureLargeMB: 10 };
    const rows = [
      ['unknown size, another type', { url: 'https://a.example/a.dat', totalBytes: -1 }, {}, true],
      ['known size', { url: 'https://a.example/a.dat', totalBytes: 5 }, {}, false],
      ['a captured type decides by itself', { url: 'https://a.example/a.zip', totalBytes: -1 }, {}, false],
      ['capture by size off', { url: 'https://a.example/a.dat', totalBytes: -1 }, { captureLarge: false }, false],
      ['paused', { url: 'https://a.example/a.dat', totalBytes: -1 }, { paused: true }, false],
      ['blob', { url: 'blob:https://a.example/1', totalBytes: -1 }, {}, false],
    ];
    for (const [name, item, change, want] of rows) assert.strictEqual(bg.awaitsSize(item, { ...cfg, ...change }), want, name);
  });

  test('with the program closed for longer than 20 s a download triggers a port search and stays with the browser', async () => {
    const clock = { now: 1_000_000 };
    const { api, worker, fetch } = newWorker({ clock, stored: online(clock) });
    worker.install();
    await worker.refreshConfig();
    clock.now += 20_001;
    fetch.attempts.length = 0;
    let suggested = false;
    api.downloads.onDeterminingFilename.fire({ id: 5, url: 'https://files.example/a.zip', filename: 'a.zip' }, () => { suggested = true; });
    await new Promise((r) => setTimeout(r, 200));
    assert.strictEqual(suggested, true);
    assert.strictEqual(fetch.attempts.length, 5);
    assert.deepStrictEqual(api.record.cancelled, []);
  });
});

describe('starting the program through its native host', () => {
  const START = { application: 'app.fenwix.downloader', message: { type: 'start' } };
  const zip = (id) => ({ id, url: `https://files.example/${id}.zip`, filename: `${id}.zip`, totalBytes: 1000 });
  // Fires Chromium's file-name hook; resolves once the worker decided, to whether the browser
  // was told to go on with the download itself.
  const decided = (api, item) => new Promise((resolve) => {
    api.downloads.onDeterminingFilename.fire(item, () => resolve(true));
    setTimeout(() => resolve(false), 3000);
  });

  test('a download with the program closed starts it; the download goes to the program once it answers', async () => {
    const routes = {};
    let program = null;
    const clock = { now: 1_000_000 };
    // The host "starts" the program: a stand-in that comes up a moment later.
    const nativeHost = () => {
      setTimeout(async () => {
        program = await startStandin({ firstPort: 0 });
        routes[58321] = program.port;
      }, 300);
      return { ok: true };
    };
    const { api, worker } = newWorker({ routes, clock, nativeHost });
    worker.install();
    await worker.refreshConfig();
    const kept = decided(api, zip(1));
    await new Promise((r) => setTimeout(r, 1500));
    assert.ok(program, 'the program was started');
    await program.until((log) => log.adds.length === 1);
    assert.strictEqual(await kept, false);
    assert.deepStrictEqual(api.record.nativeMessages, [START]);
    assert.deepStrictEqual([program.log.adds[0].url, program.log.adds[0].source], ['https://files.example/1.zip', 'intercept']);
    assert.deepStrictEqual([api.record.cancelled, api.record.started], [[1], []]);
    // Running now, the program gets the next one without a start.
    await decided(api, zip(2));
    await program.until((log) => log.adds.length === 2);
    assert.strictEqual(api.record.nativeMessages.length, 1);
    await program.close();
  });

  test('a link sent from the page starts the program too', async () => {
    const routes = {};
    let program = null;
    const nativeHost = () => {
      setTimeout(async () => {
        program = await startStandin({ firstPort: 0 });
        routes[58322] = program.port;
      }, 100);
      return { ok: true };
    };
    const { api, worker } = newWorker({ routes, nativeHost, firefox: true });
    worker.install();
    assert.deepStrictEqual(await sendMessage(api, { type: 'download', url: 'https://f.example/a.zip' }, { tab: PAGE, url: PAGE.url }), { ok: true });
    assert.deepStrictEqual(program.log.adds.map((a) => a.url), ['https://f.example/a.zip']);
    assert.deepStrictEqual(api.record.nativeMessages, [START]);
    await program.close();
  });

  for (const [name, nativeHost] of [
    ['no program comes up', () => ({ ok: true })],
    ['the host cannot start it', () => ({ ok: false, error: 'cannot start /usr/lib/fenwix/fenwix: No such file or directory' })],
    ['the browser has no such host', () => { throw new Error('Specified native messaging host not found.'); }],
    ['the host answers nonsense', () => 'ok'],
  ]) {
    test(`when ${name}, the browser keeps the download; the next start is tried 30 s later`, async () => {
      const clock = { now: 1_000_000 };
      const waited = [];
      const sleep = async (ms) => {
        waited.push(ms);
        clock.now += ms;
      };
      const { api, worker } = newWorker({ clock, nativeHost, sleep });
      worker.install();
      await worker.refreshConfig();
      assert.strictEqual(await decided(api, zip(1)), true);
      assert.deepStrictEqual(api.record.cancelled, []);
      assert.deepStrictEqual(api.record.nativeMessages, [START]);
      if (name === 'no program comes up') assert.strictEqual(waited.reduce((a, b) => a + b, 0), 8000, 'a started program has 8 s to answer');
      else assert.deepStrictEqual(waited, []);
      clock.now += 29_000;
      assert.strictEqual(await decided(api, zip(2)), true);
      assert.strictEqual(api.record.nativeMessages.length, 1);
      clock.now += 1_001;
      assert.strictEqual(await decided(api, zip(3)), true);
      assert.strictEqual(api.record.nativeMessages.length, 2);
    });
  }

  test('downloads meanwhile share one start', async () => {
    const clock = { now: 1_000_000 };
    const sleep = (ms) => new Promise((r) => setTimeout(() => { clock.now += ms; r(); }, 5));
    const { api, worker } = newWorker({ clock, nativeHost: () => ({ ok: true }), sleep });
    worker.install();
    await worker.refreshConfig();
    const all = await Promise.all([decided(api, zip(1)), decided(api, zip(2)), decided(api, zip(3))]);
    assert.deepStrictEqual(all, [true, true, true]);
    assert.strictEqual(api.record.nativeMessages.length, 1);
  });
});

describe('sniffed media', () => {
  const response = (url, type, headers = {}, extra = {}) => ({
    tabId: 7, frameId: 0, statusCode: 200, url, type: 'media',
    responseHeaders: [{ name: 'Content-Type', value: type }, ...Object.entries(headers).map(([name, value]) => ({ name, value }))],
    ...extra,
  });

  test('which responses are listed', () => {
    const big = { 'Content-Length': '900000' };
    const rows = [
      ['mp4 video', response('https://v.example/a.mp4', 'video/mp4', big), { kind: 'file', mime: 'video/mp4', size: 900000 }],
      ['100 KiB audio', response('https://v.example/a.mp3', 'audio/mpeg', { 'Content-Length': '102400' }), null],
      ['100 KiB HLS playlist', response('https://v.example/a.m3u8', 'application/vnd.apple.mpegurl', { 'Content-Length': '102400' }), { kind: 'hls', size: 102400 }],
      ['playlist by URL only', response('https://v.example/live.M3U8?t=1', 'text/plain'), { kind: 'hls', mime: 'text/plain' }],
      ['type with parameters', response('https://v.example/x', 'Audio/OGG; codecs=opus', big), { kind: 'file', mime: 'audio/ogg' }],
      ['octet-stream with a media URL', response('https://v.example/a.webm?x=1', 'application/octet-stream', big), { kind: 'file' }],
      ['octet-stream without one', response('https://v.example/a.bin', 'application/octet-stream', big), null],
      ['unknown size is kept', response('https://v.example/a.mp4', 'video/mp4'), { size: -1 }],
      ['size from Content-Range', response('https://v.example/a.mp4', 'video/mp4', { 'Content-Length': '2', 'Content-Range': 'bytes 0-1/5000000' }, { statusCode: 206 }), { size: 5000000 }],
      ['transport stream piece', response('https://v.example/a', 'video/mp2t', big), null],
      ['fMP4 piece type', response('https://v.example/a', 'video/iso.segment', big), null],
      ['segment URL', response('https://v.example/hls/seg-12.ts', 'video/mp4', big), null],
      ['range query', response('https://v.example/v.mp4?range=0-1000', 'video/mp4', big), null],
      ['not found', response('https://v.example/a.mp4', 'video/mp4', big, { statusCode: 404 }), null],
      ['outside a tab', response('https://v.example/a.mp4', 'video/mp4', big, { tabId: -1 }), null],
      ['YouTube media host', response('https://r3---sn-abc.googlevideo.com/videoplayback?id=1', 'video/mp4', big), null],
      ['page type', response('https://v.example/a.html', 'text/html', big), null],
    ];
    for (const [name, details, want] of rows) {
      const got = bg.sniffedItem(details, 42);
      if (want === null) assert.strictEqual(got, null, name);
      else {
        assert.ok(got, name);
        for (const [k, v] of Object.entries(want)) assert.strictEqual(got[k], v, `${name}: ${k}`);
        assert.strictEqual(got.time, 42);
      }
    }
  });

  test('a tab keeps its 25 newest, a repeat moves to the front, the badge and page script follow', async () => {
    const { api, worker } = newWorker();
    worker.install();
    const mp4 = (i) => response(`https://v.example/clip${i}.mp4`, 'video/mp4', { 'Content-Length': '300000' });
    // Fired all at once: the single queue must not lose any of them.
    for (let i = 1; i <= 26; i++) api.webRequest.onHeadersReceived.fire(mp4(i));
    await worker.idle();
    let list = (await sendMessage(api, { type: 'getMedia' }, { tab: PAGE })).list;
    assert.strictEqual(list.length, 25);
    assert.strictEqual(list[0].url, 'https://v.example/clip26.mp4');
    assert.strictEqual(list[24].url, 'https://v.example/clip2.mp4');
    assert.strictEqual(list[0].page, PAGE.url);
    api.webRequest.onHeadersReceived.fire(mp4(10));
    await worker.idle();
    list = (await sendMessage(api, { type: 'getMedia', tabId: 7 })).list;
    assert.deepStrictEqual(list.slice(0, 2).map((m) => m.url), ['https://v.example/clip10.mp4', 'https://v.example/clip26.mp4']);
    assert.strictEqual(list.length, 25);
    assert.deepStrictEqual([api.record.badges.get(7), api.record.badgeColors.get(7)], ['25', '#6366f1']);
    assert.deepStrictEqual(api.record.tabMessages.at(-1), { tabId: 7, msg: { type: 'media-updated' } });
    assert.strictEqual(api.storage.session.data.get('media_7').length, 25);

    // A frame's navigation leaves the list alone; the top frame's empties it.
    api.webNavigation.onCommitted.fire({ tabId: 7, frameId: 3, url: 'https://ads.example/' });
    await worker.idle();
    assert.strictEqual((await worker.mediaList(7)).length, 25);
    api.webNavigation.onCommitted.fire({ tabId: 7, frameId: 0, url: 'https://site.example/next.html' });
    await worker.idle();
    assert.deepStrictEqual((await sendMessage(api, { type: 'getMedia' }, { tab: PAGE })).list, []);
    assert.strictEqual(api.record.badges.get(7), '');

    api.webRequest.onHeadersReceived.fire(response('https://v.example/s.m3u8', 'application/x-mpegurl', {}, { documentUrl: 'https://frame.example/player' }));
    await worker.idle();
    assert.strictEqual((await worker.mediaList(7))[0].page, 'https://frame.example/player');
    api.tabs.onRemoved.fire(7);
    await worker.idle();
    assert.strictEqual(api.storage.session.data.has('media_7'), false);
  });

  test('a worker started again finds the lists of the one before', async () => {
    const first = newWorker();
    first.worker.install();
    first.api.webRequest.onHeadersReceived.fire(response('https://v.example/s.m3u8', 'application/vnd.apple.mpegurl'));
    await first.worker.idle();
    const api = fakeBrowser({ tabs: [PAGE] });
    api.storage.session.data.set('media_7', first.api.storage.session.data.get('media_7'));
    const again = bg.createWorker(api, { fetch: routedFetch({}, closed), navigator: {} });
    again.install();
    assert.strictEqual((await sendMessage(api, { type: 'getMedia' }, { tab: PAGE })).list[0].url, 'https://v.example/s.m3u8');
  });
});

describe('context menus', () => {
  test('built in Persian until the program says English; rebuilt once per change; never twice the same id', async () => {
    const program = await startStandin({ firstPort: 0, settings: { language: 'fa' } });
    const { api, worker } = newWorker({ routes: { 58321: program.port } });
    await worker.install();
    api.runtime.onInstalled.fire({ reason: 'install' });
    await new Promise((r) => setTimeout(r, 50));
    await worker.idle();
    const titles = () => [...api.record.menus.values()].map((m) => [m.id, m.contexts.join(','), m.title]);
    assert.deepStrictEqual(titles(), [
      ['fenwix-link', 'link', bg.MENU_TEXTS.fa.link],
      ['fenwix-media', 'video,audio', bg.MENU_TEXTS.fa.media],
      ['fenwix-selection', 'selection', bg.MENU_TEXTS.fa.selection],
      ['fenwix-all', 'page', bg.MENU_TEXTS.fa.all],
    ]);
    const builds = api.record.menuBuilds;
    program.setSettings({ language: 'en' });
    await Promise.all([worker.refreshConfig(), worker.rebuildMenus('en', false), worker.rebuildMenus('en', false)]);
    await worker.idle();
    assert.deepStrictEqual(titles().map((t) => t[2]), ['Download with Fenwix', 'Download this media with Fenwix', 'Download selected links with Fenwix', 'Download all links with Fenwix']);
    assert.strictEqual(api.record.menuBuilds, builds + 1);
    program.setSettings({ language: 'de' });
    await worker.refreshConfig();
    await worker.idle();
    assert.strictEqual(api.record.menus.get('fenwix-all').title, bg.MENU_TEXTS.fa.all, 'an unknown language gives Persian');
    await program.close();
  });

  test('menu entries send the link, the media or the links of the page', async () => {
    const program = await startStandin({ firstPort: 0 });
    const clock = { now: 1_000_000 };
    const stored = { ...bg.DEFAULT_CFG, port: 58321, online: true, checkedAt: clock.now };
    const { api, worker } = newWorker({ routes: { 58321: program.port }, clock, stored });
    worker.install();
    const click = (info) => worker.onMenuClicked({ pageUrl: PAGE.url, ...info }, PAGE);

    await click({ menuItemId: 'fenwix-link', linkUrl: 'https://v.example/live/index.M3U8?k=1' });
    api.webRequest.onHeadersReceived.fire({
      tabId: 7, frameId: 0, statusCode: 200, url: 'https://v.example/master.m3u8',
      responseHeaders: [{ name: 'content-type', value: 'application/vnd.apple.mpegurl' }],
    });
    await worker.idle();
    await click({ menuItemId: 'fenwix-media', srcUrl: 'blob:https://site.example/5f1c' });
    await click({ menuItemId: 'fenwix-media', srcUrl: 'https://v.example/direct.mp4' });
    assert.deepStrictEqual(program.log.adds.map((a) => [a.url, a.kind, a.referrer, a.title]), [
      ['https://v.example/live/index.M3U8?k=1', 'hls', PAGE.url, PAGE.title],
      ['https://v.example/master.m3u8', 'hls', PAGE.url, PAGE.title],
      ['https://v.example/direct.mp4', 'file', PAGE.url, PAGE.title],
    ]);

    api.frameScripts.set(7, [[{ url: 'https://a.example/1.zip', text: 'one' }], [], [{ url: 'https://b.example/2.zip', text: 'two' }]]);
    assert.strictEqual(await click({ menuItemId: 'fenwix-selection' }), true);
    assert.deepStrictEqual(api.record.injected.at(-1).args, [true]);
    assert.strictEqual(api.record.injected.at(-1).allFrames, true);
    assert.deepStrictEqual(program.log.batches[0], {
      items: [{ url: 'https://a.example/1.zip', text: 'one' }, { url: 'https://b.example/2.zip', text: 'two' }],
      referrer: PAGE.url, cookies: '', userAgent: UA, title: PAGE.title,
    });
    api.frameScripts.set(7, new Error('Cannot access contents of the page'));
    assert.strictEqual(await click({ menuItemId: 'fenwix-all' }), false);
    assert.deepStrictEqual(api.record.injected.at(-1).args, [false]);
    assert.strictEqual(program.log.batches.length, 1);
    await program.close();
  });
});

describe('messages from the page script and the pop-up', () => {
  test('each message and its answer', async () => {
    const program = await startStandin({ firstPort: 0 });
    const clock = { now: 1_000_000 };
    const { api, worker, fetch } = newWorker({ routes: { 58321: program.port }, clock });
    worker.install();
    await worker.refreshConfig();
    const fromPage = { tab: PAGE, frameId: 0, url: PAGE.url };

    assert.deepStrictEqual(await sendMessage(api, { type: 'download', url: 'https://f.example/a.zip' }, fromPage), { ok: true });
    assert.deepStrictEqual(await sendMessage(api, {
      type: 'download', url: 'https://f.example/b.m3u8', kind: 'hls', source: 'intercept', filename: 'b', referrer: 'https://frame.example/', title: 'T',
    }, fromPage), { ok: true });
    assert.deepStrictEqual(await sendMessage(api, { type: 'download', url: 'https://f.example/c.zip', source: 'clipboard' }, {}), { ok: true });
    assert.deepStrictEqual(await sendMessage(api, { type: 'download', url: 'javascript:alert(1)' }, fromPage), { ok: false });
    assert.deepStrictEqual(program.log.adds.map((a) => [a.url, a.kind, a.source, a.filename, a.referrer, a.title]), [
      ['https://f.example/a.zip', 'file', 'user', '', PAGE.url, PAGE.title],
      ['https://f.example/b.m3u8', 'hls', 'intercept', 'b', 'https://frame.example/', 'T'],
      ['https://f.example/c.zip', 'file', 'user', '', '', ''],
    ]);

    // The page script only ever sees its own tab's list.
    await worker.onResponse({ tabId: 9, frameId: 0, statusCode: 200, url: 'https://v.example/other.m3u8', responseHeaders: [] });
    assert.deepStrictEqual(await sendMessage(api, { type: 'getMedia', tabId: 9 }, fromPage), { list: [] });
    assert.strictEqual((await sendMessage(api, { type: 'getMedia', tabId: 9 }, {})).list.length, 1);
    assert.deepStrictEqual(await sendMessage(api, { type: 'getMedia' }, {}), { list: [] });
    const popupInTab = { tab: { id: 12, url: api.runtime.getURL('popup.html') }, url: api.runtime.getURL('popup.html') };
    assert.strictEqual((await sendMessage(api, { type: 'getMedia', tabId: 9 }, popupInTab)).list.length, 1);

    const refreshed = await sendMessage(api, { type: 'refresh' }, {});
    assert.strictEqual(refreshed.online, true);
    assert.strictEqual(refreshed.cfg.port, 58321);

    fetch.attempts.length = 0;
    clock.now += 3000;
    assert.deepStrictEqual(await sendMessage(api, { type: 'syncCfg' }, fromPage), {});
    assert.deepStrictEqual(fetch.attempts, [], 'a sync within 3 s of the last check does nothing');
    clock.now += 1;
    await sendMessage(api, { type: 'syncCfg' }, fromPage);
    assert.deepStrictEqual(fetch.attempts, ['58321 /config']);

    assert.deepStrictEqual(await sendMessage(api, { type: 'show' }, {}), { ok: true });
    assert.strictEqual(program.log.shows, 1);
    assert.deepStrictEqual(await sendMessage(api, { type: 'showDownload', id: 'a1b2' }, {}), { ok: true });
    assert.deepStrictEqual(program.log.shown, ['', 'a1b2']);

    program.setStatus({
      running: [{ id: 'r1', name: 'big.iso', status: 'downloading', received: 10, size: 100, speed: 5, url: 'https://secret.example/' }, { name: 'no id' }, 'junk'],
      finished: [{ id: 'f1', name: 'done.zip', size: 7, completedAt: 3 }],
    });
    assert.deepStrictEqual(await sendMessage(api, { type: 'status' }, {}), {
      online: true,
      running: [{ id: 'r1', name: 'big.iso', status: 'downloading', received: 10, size: 100, speed: 5 }],
      finished: [{ id: 'f1', name: 'done.zip', size: 7, completedAt: 3 }],
    });
    assert.deepStrictEqual(await sendMessage(api, { type: 'downloadAll', tabId: 7 }, {}), { ok: false }, 'no links found');
    assert.deepStrictEqual(await sendMessage(api, { type: 'setPaused', paused: true }, {}), { ok: true });
    assert.strictEqual(api.storage.local.data.get('cfg').paused, true);
    await worker.refreshConfig();
    assert.strictEqual(api.storage.local.data.get('cfg').paused, true, 'the program\'s settings leave the pause alone');
    assert.deepStrictEqual(await sendMessage(api, { type: 'nonsense' }, fromPage), {});
    await program.close();
    await worker.refreshConfig();
    fetch.attempts.length = 0;
    assert.deepStrictEqual(await sendMessage(api, { type: 'status' }, {}), { online: false });
    assert.deepStrictEqual(fetch.attempts, [], 'an offline program is not asked');
    assert.deepStrictEqual(await sendMessage(api, null, fromPage), {});
  });
});
