// What a user does with the extension, run the same way in each browser against a program (the
// stand-in or the real one): one browser and one program per run, the scenarios in order, the
// last one closing the program.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { startSite, ZIP_BYTES, LARGE_BYTES, SLOW_BYTES } = require('./site');
const { testMedia } = require('./media');
const { fmtSize, TEXTS } = require('../../../embedded/extension/content.js');

const SHOTS = process.env.FENWIX_SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'extension');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function boxOf(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

// Whether the extension's overlay is what the page has at a point.
const overlayAt = (page, x, y) => page.evaluate((px, py) => {
  const el = document.elementFromPoint(px, py);
  return Boolean(el && el.localName === 'fenwix-overlay');
}, x, y);

// Moves the pointer away and onto `hover` until the overlay shows at `probe` (the page script
// may still be reading its settings when the page has loaded).
async function hoverUntilOverlay(page, hover, probe) {
  await until(async () => {
    await page.mouse.move(2, 700);
    await sleep(60);
    await page.mouse.move(hover.x, hover.y, { steps: 3 });
    await sleep(350);
    return overlayAt(page, probe.x, probe.y);
  }, `the overlay at ${probe.x},${probe.y}`, 10000);
}

async function shot(page, name, clip) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file, clip });
  return file;
}

// The pop-up as the user sees it: its body, wherever the page put it (a right-to-left page in a
// tab puts it at the right), as far as the pop-up's window shows it.
async function popupShot(popup, name) {
  const clip = await popup.$eval('body', (b) => {
    const r = b.getBoundingClientRect();
    return { x: Math.max(0, r.left), y: 0, width: r.width, height: Math.min(r.height, window.innerHeight) };
  });
  return shot(popup, name, clip);
}

// The files the browser has finished saving.
function savedFiles(dir) {
  return fs.readdirSync(dir).filter((f) => !/\.(crdownload|part)$/.test(f) && !f.startsWith('.'));
}

// makeProgram() → a program (support/programs.js); makeDriver(program) → a browser driver
// (support/browsers.js) with the extension the program provides. altClick: the browser downloads
// a link on Alt+click (Chromium does, Firefox not by default).
function browserScenarios({ makeDriver, makeProgram, altClick = false }) {
  let site;
  let program;
  let driver;
  let page;
  let shots;

  before(async () => {
    site = await startSite();
    program = await makeProgram();
    await program.start();
    driver = await makeDriver(program);
    shots = (name) => `${driver.name}-${name}`;
  });

  after(async () => {
    if (driver) await driver.close();
    if (program) {
      await program.stop();
      if (program.cleanUp) program.cleanUp();
    }
    if (site) await site.close();
  });

  test('the worker finds the program and mirrors its settings', async () => {
    const cfg = await until(async () => {
      const stored = await driver.inExtension(async () => ((await (globalThis.browser || chrome).storage.local.get('cfg')) || {}).cfg);
      return stored && stored.online ? stored : null;
    }, 'the program to be found');
    assert.strictEqual(cfg.port, 58321);
    assert.strictEqual(cfg.language, 'en');
    assert.ok(cfg.captureExts.includes('zip'));
    // Chromium names the extension by the key in its manifest, the one id the program lets in.
    if (driver.name === 'chromium') assert.strictEqual(driver.origin, 'chrome-extension://eepbdpcdgolfkkjmckaicfmjibjppinp');
    page = await driver.newPage();
    await page.goto(site.url('/page.html'));
  });

  test('clicking a file link hands the download to the program; the browser keeps none', async () => {
    const zip = site.url('/files/archive.zip');
    await page.mouse.move(2, 700);
    await page.click('#zip');
    const add = await program.waitForAdd(zip, 'intercept');
    // The add came with the extension's own origin, which the program checked.
    if (await program.requestsFrom(driver.origin)) {
      await until(async () => (await program.requestsFrom(driver.origin)).some((r) => r.path === '/add' && r.status === 200),
        `an answered "/add" from ${driver.origin}`);
    }
    if (program.payloads) {
      assert.strictEqual(add.source, 'intercept');
      assert.strictEqual(add.referrer, site.url('/page.html'));
      assert.strictEqual(add.cookies, 'session=abc123');
      assert.match(add.userAgent, driver.name === 'firefox' ? /Firefox\// : /Chrome\//);
      if (driver.name === 'chromium') {
        assert.deepStrictEqual([add.filename, add.mime, add.size], ['archive.zip', 'application/zip', ZIP_BYTES]);
      }
    }
    if (program.finishedFile) assert.ok(fs.readFileSync(await program.finishedFile(zip)).equals(site.archive('archive.zip')));
    await sleep(1000);
    assert.deepStrictEqual(savedFiles(driver.downloads), []);
    const kept = await driver.inExtension(async () => (await (globalThis.browser || chrome).downloads.search({})).map((d) => d.url));
    assert.deepStrictEqual(kept.filter((u) => u === zip), []);
  });

  test('a download a page script starts on a button press is taken over too', async () => {
    const url = site.url('/files/scripted.zip');
    await page.click('#scripted');
    const add = await program.waitForAdd(url, 'intercept');
    if (program.payloads) {
      assert.deepStrictEqual([add.source, add.filename, add.mime], ['intercept', 'scripted.zip', 'application/zip']);
    }
    await sleep(1000);
    assert.deepStrictEqual(savedFiles(driver.downloads), []);
    assert.strictEqual(page.url(), site.url('/page.html'));
  });

  // The Firefox page script took over clicks a page script made, and a made-up Alt+click switched
  // the takeover off for the next download, in either browser.
  test('a page script can neither have its own click taken over nor switch the takeover off', async () => {
    const url = site.url('/files/synthetic.zip');
    // A tab of its own: Chromium lets a tab start one download without the user's gesture.
    const tab = await driver.newPage();
    await tab.goto(site.url('/page.html'));
    const prevented = await tab.evaluate((href) => {
      const about = document.getElementById('about');
      about.addEventListener('click', (e) => e.preventDefault(), { once: true });
      about.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, altKey: true }));
      const a = document.createElement('a');
      a.href = href;
      a.textContent = 'made by the page';
      document.body.append(a);
      const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
      a.dispatchEvent(click);
      return click.defaultPrevented;
    }, url);
    assert.strictEqual(prevented, false, 'the extension left the page\'s own click alone');
    // The download that click started meets the download hook like any other: taken over.
    await program.waitForAdd(url, 'intercept');
    await sleep(1000);
    assert.deepStrictEqual(savedFiles(driver.downloads), []);
    assert.strictEqual(tab.url(), site.url('/page.html'));
    await tab.close();
  });

  test('the link button appears beside a file link, not beside a page link, and sends the file', async () => {
    const edge = await boxOf(page, '#edge');
    // At the right edge of the page the button goes on the link's left.
    const probe = { x: edge.left - 40, y: edge.top + edge.height / 2 };
    await hoverUntilOverlay(page, { x: edge.left + 5, y: probe.y }, probe);
    await shot(page, shots('link-button'));
    await page.mouse.move(edge.left + 8, probe.y);
    await page.mouse.move(probe.x, probe.y, { steps: 4 });
    await page.mouse.click(probe.x, probe.y);
    const add = await program.waitForAdd(site.url('/files/edge.zip'), 'user');
    if (program.payloads) assert.strictEqual(add.source, 'user');

    const about = await boxOf(page, '#about');
    await page.mouse.move(2, 700);
    await page.mouse.move(about.left + 5, about.top + about.height / 2, { steps: 3 });
    await sleep(400);
    assert.strictEqual(await overlayAt(page, about.right + 40, about.top + about.height / 2), false);
  });

  test('a player covered by another layer gets the panel, which lists the stream and sends it; a small player gets none; a closed panel stays closed', async () => {
    await page.waitForFunction(() => window.hlsReady === true, { timeout: 20000 });
    const clip = await boxOf(page, '#mp4');
    // The row's main button starts at the panel's left; the close and list buttons take the
    // last 86 px of it.
    const main = { x: clip.right - 110, y: clip.top + 10 + 6 + 18 };
    await hoverUntilOverlay(page, { x: clip.left + 60, y: clip.top + 150 }, main);
    await page.mouse.move(main.x, main.y, { steps: 4 });
    await shot(page, shots('video-panel'));
    await page.mouse.click(main.x, main.y);
    await sleep(300);
    await shot(page, shots('video-panel-list'));
    const first = { x: main.x, y: clip.top + 10 + 6 + 36 + 6 + 20 };
    assert.ok(await overlayAt(page, first.x, first.y), 'the list of candidates is open');
    await page.mouse.click(first.x, first.y);
    const add = await program.waitForAdd((url) => /\/hls\/(stream|master)\.m3u8$|\/media\/clip\.mp4$/.test(url), 'user');
    if (program.payloads) assert.strictEqual(add.kind, add.url.endsWith('.m3u8') ? 'hls' : 'file');

    // A player smaller than 200 x 110 gets no panel, whatever the tab has found.
    const tiny = await boxOf(page, '#tiny');
    assert.ok(tiny.right < 1280 && tiny.bottom < 860, 'the small player is in view');
    await page.mouse.move(tiny.left + 40, tiny.top + 60, { steps: 3 });
    await sleep(400);
    assert.strictEqual(await overlayAt(page, tiny.right - 60, tiny.top + 34), false);

    // Closed, a player's panel stays closed.
    await hoverUntilOverlay(page, { x: clip.left + 60, y: clip.top + 150 }, main);
    const close = { x: clip.right - 10 - 6 - 16, y: main.y };
    await page.mouse.move(close.x, close.y, { steps: 4 });
    await page.mouse.click(close.x, close.y);
    await page.mouse.move(2, 700);
    await page.mouse.move(clip.left + 60, clip.top + 150, { steps: 3 });
    await sleep(500);
    assert.strictEqual(await overlayAt(page, main.x, main.y), false);
  });

  test('the pop-up lists the sniffed stream; "Download all links" sends the page\'s links', async () => {
    const popup = await driver.openPopup(page);
    const entries = await popup.$$eval('.entry', (list) => list.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    // The encoder's output size varies with its version and the machine's cores: the label is
    // the one the pop-up makes of the clip's real size.
    const clipLabel = `MP4 · ${fmtSize(fs.statSync(path.join(testMedia(), 'clip.mp4')).size, TEXTS.en)} clip.mp4`;
    assert.deepStrictEqual([...entries].sort(), ['HLS stream master.m3u8', 'HLS stream stream.m3u8', clipLabel]);
    assert.strictEqual(await popup.$eval('.status', (e) => e.innerText.trim()), 'Connected to the app');
    await popupShot(popup, shots('popup'));
    await popup.click('#all');
    const batch = await program.waitForBatch();
    if (program.payloads) {
      const urls = batch.items.map((i) => i.url);
      for (const p of ['/files/archive.zip', '/get?id=7', '/about.html', '/files/wide.zip', '/files/edge.zip', '/media/clip.mp4']) {
        assert.ok(urls.includes(site.url(p)), `${p} in ${urls.join(' ')}`);
      }
      assert.ok(!urls.some((u) => u.startsWith('blob:')));
      assert.deepStrictEqual([batch.referrer, batch.title, batch.cookies], [site.url('/page.html'), 'Fenwix test page', 'session=abc123']);
    }
    if (!popup.isClosed()) await popup.close().catch(() => {});
  });

  test('the pop-up lists what the program downloads now, with its progress kept fresh, and a click opens its details there', async () => {
    const url = site.url('/slow/running.zip');
    const MB = 1048576;
    let id = 'standin-running';
    if (program.showStatus) {
      program.showStatus({
        running: [{ id, name: 'running.zip', status: 'downloading', received: 1.2 * MB, size: 4 * MB, speed: 320 * 1024 }],
        finished: [{ id: 'standin-done', name: 'archive.zip', size: ZIP_BYTES, completedAt: Date.now() }],
      });
    } else {
      await page.bringToFront();
      await page.mouse.move(2, 700);
      await page.click('#running');
      id = (await program.waitRunning(url)).id;
    }
    const progress = async (popup) => popup.$eval(`#running .job[data-id="${id}"]`, (e) => [e.querySelector('.name').textContent, e.querySelector('.pct').textContent]);
    for (const [language, theme] of [['en', 'light'], ['fa', 'dark'], ['fa', 'light'], ['en', 'dark']]) {
      await program.setAppearance({ language, theme });
      const popup = await driver.openPopup(page);
      await popup.waitForSelector(`#running .job[data-id="${id}"]`, { timeout: 10000 });
      const [name, pct] = await progress(popup);
      assert.strictEqual(name, 'running.zip');
      assert.match(pct, /^\d{1,3}%$/);
      if (!program.showStatus) {
        // Asked again every second while open: the download moves on in the pop-up.
        await until(async () => (await progress(popup))[1] !== pct, 'the progress to move on', 8000);
      } else {
        assert.deepStrictEqual(await popup.$$eval('#finished .job .name', (l) => l.map((e) => e.textContent)), ['archive.zip']);
      }
      await popupShot(popup, shots(`popup-running-${language}-${theme}`));
      if (language === 'en' && theme === 'dark') {
        await popup.click(`#running .job[data-id="${id}"]`);
        await until(() => program.detailsShown(id), 'the program to show the download\'s details');
      } else if (!popup.isClosed()) {
        await popup.close().catch(() => {});
      }
    }
    await program.removeDownloads();
  });

  test('a web page cannot talk to the program, nor tell that it runs, with or without custom headers', async () => {
    const refuse = await driver.newPage();
    await refuse.goto(site.url('/refuse.html'));
    const attempts = await refuse.evaluate(() => window.attempts);
    // Every attempt fails as it would with no program there: not even an opaque answer comes back.
    for (const name of ['withHeaders', 'plain', 'config', 'noCors', 'ping']) {
      assert.deepStrictEqual(attempts[name], { error: 'TypeError' }, name);
    }
    const refused = await program.refusedRequests(site.origin);
    if (refused) assert.ok(refused.length >= 3 && refused.every((r) => r.status === 403 || r.status === 'closed'), JSON.stringify(refused));
    assert.ok(!(await program.adds()).some((a) => a.url.includes('evil.example')));
    await refuse.close();
  });

  if (altClick) {
    test('Alt+click leaves that download to the browser', async () => {
      const wide = await boxOf(page, '#wide');
      await page.keyboard.down('Alt');
      await page.mouse.click(wide.left + 20, wide.top + wide.height / 2);
      await page.keyboard.up('Alt');
      await until(() => savedFiles(driver.downloads).includes('wide.zip'), 'the browser to save wide.zip');
      assert.ok(!(await program.adds()).some((a) => a.url.endsWith('/wide.zip')));
      fs.rmSync(path.join(driver.downloads, 'wide.zip'));
    });
  }

  test('a large file of a type not captured is left to the browser, and taken once capture by size is on', async () => {
    const url = site.url('/files/large.dat');
    const browserSaved = async () => {
      await until(() => savedFiles(driver.downloads).includes('large.dat') &&
        fs.statSync(path.join(driver.downloads, 'large.dat')).size === LARGE_BYTES, 'the browser to save large.dat');
      fs.rmSync(path.join(driver.downloads, 'large.dat'));
    };
    await page.mouse.move(2, 700);
    await page.click('#large');
    await browserSaved();
    assert.ok(!(await program.adds()).some((a) => a.url === url));

    await program.setBrowserSettings({ captureLarge: true, captureLargeMB: 1 });
    // The pop-up asks the worker for a fresh configuration.
    const popup = await driver.openPopup(page);
    if (!popup.isClosed()) await popup.close().catch(() => {});
    if (altClick) {
      // Alt+click still leaves a download to the browser.
      const large = await boxOf(page, '#large');
      await page.keyboard.down('Alt');
      await page.mouse.click(large.left + 10, large.top + large.height / 2);
      await page.keyboard.up('Alt');
      await browserSaved();
    }
    await page.bringToFront();
    await page.mouse.move(2, 700);
    await page.click('#large');
    const add = await program.waitForAdd(url, 'intercept');
    if (program.payloads) assert.deepStrictEqual([add.filename, add.size], ['large.dat', LARGE_BYTES]);
    if (program.finishedFile) assert.ok(fs.readFileSync(await program.finishedFile(url)).equals(site.archive('large.dat')));
    await sleep(1000);
    assert.deepStrictEqual(savedFiles(driver.downloads), []);
    await program.setBrowserSettings({ captureLarge: false });
  });

  test('a download whose link expired is refreshed by clicking it again on the page and finishes without fetching its saved part again', async (t) => {
    if (!program.refreshFromBrowser) return t.skip('only the real program downloads');
    const mirror = await driver.newPage();
    try {
      await mirror.goto(site.url('/expiring.html'));
      const first = site.mirrorLink('bundle.zip');
      await mirror.click('#expiring');
      const { id } = await program.waitRunning(first);
      await program.waitFor(id, (v) => v.received > 1024 * 1024, 'a quarter of the file');
      site.expireMirrorLink();
      const failed = await program.waitFor(id, (v) => v.status === 'error', 'the download to fail');
      assert.strictEqual(failed.error, 'HTTP 403');
      const saved = await program.savedRanges(id);
      const savedBytes = saved.reduce((n, [a, b]) => n + b - a, 0);
      assert.ok(savedBytes > 0 && savedBytes < SLOW_BYTES, `saved ${savedBytes}`);
      await until(async () => (await program.refreshState(id)) === 'offer', 'the row to offer the refresh');
      await program.refreshFromBrowser(id);
      await until(async () => (await program.refreshState(id)) === 'wait', 'the row to wait for the browser');

      // The user opens the page again (a fresh link and its cookie) and clicks the download.
      await mirror.reload();
      const second = site.mirrorLink('bundle.zip');
      assert.notStrictEqual(second, first);
      await mirror.click('#expiring');
      const done = await program.waitFor(id, (v) => v.status === 'completed', 'the refreshed download to finish', 60000);
      assert.strictEqual(done.url, second);
      assert.ok(fs.readFileSync(path.join(done.dir, done.filename)).equals(site.slowArchive('bundle.zip')), 'byte for byte the file');
      assert.strictEqual((await program.adds()).filter((v) => v.filename.startsWith('bundle')).length, 1, 'no second download of it');
      // What the program fetched with the fresh link, with the cookie of that visit: the rest only.
      const fetched = site.mirrorLog().filter((r) => r.token === 2 && r.ranged);
      assert.ok(fetched.length > 0 && fetched.every((r) => r.granted));
      const overlap = (r) => saved.reduce((n, [a, b]) => n + Math.max(0, Math.min(b, r.start + r.sent) - Math.max(a, r.start)), 0);
      const again = fetched.reduce((n, r) => n + overlap(r), 0);
      // Each range request repeats up to 16 KiB before its range, to prove it continues the same
      // file; and Firefox hands over a clicked link without its size, which the program then asks
      // the server for with a request from byte 0 that it ends after the head.
      const allowed = fetched.length * 16 * 1024 + (driver.name === 'firefox' ? 64 * 1024 : 0);
      assert.ok(again <= allowed, `${again} saved bytes fetched again (${fetched.length} requests)`);
      const total = fetched.reduce((n, r) => n + r.sent, 0);
      t.diagnostic(`${driver.name}: ${savedBytes} bytes saved before the link expired; ${total} fetched with the fresh link in ${fetched.length} requests, ${again} of them saved already`);
      assert.ok(total <= SLOW_BYTES - savedBytes + again);
      await sleep(1000);
      assert.deepStrictEqual(savedFiles(driver.downloads), []);
    } finally {
      await mirror.close();
    }
    return undefined;
  });

  test('with the program not running, a clicked file link starts it through its native host; the file arrives through the program', async (t) => {
    if (!program.startsFromBrowser) return t.skip('the stand-in cannot be started by the browser');
    // The program registered its host with this browser when the extension first called it, in the
    // folder the browser reads, for our extension alone.
    const manifest = program.nativeHostManifest(driver.name);
    assert.ok(manifest, `a host manifest for ${driver.name}`);
    if (driver.name === 'firefox') assert.deepStrictEqual(manifest.allowed_extensions, [driver.package.id]);
    else assert.deepStrictEqual(manifest.allowed_origins, [`${driver.origin}/`]);
    await program.stop();
    const url = site.url('/files/started.zip');
    await page.bringToFront();
    await page.mouse.move(2, 700);
    await page.click('#started');
    await program.adoptStarted();
    const file = await program.finishedFile(url);
    assert.strictEqual(program.mainWindowShown(), false, 'started hidden');
    assert.ok(fs.readFileSync(file).equals(site.archive('started.zip')));
    await sleep(1000);
    assert.deepStrictEqual(savedFiles(driver.downloads), []);
    const kept = await driver.inExtension(async () => (await (globalThis.browser || chrome).downloads.search({})).map((d) => d.url));
    assert.deepStrictEqual(kept.filter((u) => u === url), []);
    return undefined;
  });

  test('with the program closed and no way to start it, the browser downloads the file itself and the pop-up says so', async () => {
    await program.stop();
    if (program.removeNativeHost) program.removeNativeHost();
    await page.mouse.move(2, 700);
    await page.click('#wide');
    const saved = await until(() => savedFiles(driver.downloads).find((f) => f.startsWith('wide')), 'the browser to save wide.zip', 20000);
    await until(() => fs.statSync(path.join(driver.downloads, saved)).size === ZIP_BYTES, 'the whole file');
    assert.ok(fs.readFileSync(path.join(driver.downloads, saved)).equals(site.archive('wide.zip')));
    const popup = await driver.openPopup(page);
    assert.strictEqual(await popup.$eval('.status', (e) => e.innerText.trim()), 'Fenwix app isn’t running');
    assert.strictEqual(await popup.$eval('#help', (e) => e.hidden), false);
    assert.strictEqual(await popup.$eval('#all', (e) => e.disabled), true);
    await popupShot(popup, shots('popup-offline'));
  });
}

module.exports = { browserScenarios, until, SHOTS };
