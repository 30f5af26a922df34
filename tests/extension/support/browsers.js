// The two browsers with the extension installed, behind one small driver each:
//   name, browser, downloads (the folder the browser saves to), newPage(), openPopup(sitePage),
//   inExtension(fn, ...args) (runs fn where the extension's API is available), close().
// Chromium (Debian's) loads the extension folder unpacked, in the new headless mode; Firefox ESR
// (over WebDriver BiDi) installs the package as a temporary add-on. `env` is the environment the
// browser runs in (and hands to the native-messaging hosts it starts); Chromium's `userDataDir`
// is where it keeps its profile and looks for those hosts (a folder of its own by default).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { firefoxPackage } = require('./firefox_package');

const CHROMIUM = process.env.FENWIX_CHROMIUM || '/usr/bin/chromium';
const FIREFOX = process.env.FENWIX_FIREFOX || '/usr/bin/firefox-esr';
const VIEWPORT = { width: 1280, height: 860 };

function workDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `fenwix-${name}-`));
}

async function newPage(browser) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  await page.setViewport(VIEWPORT).catch(() => {});
  return page;
}

async function chromiumDriver({ extensionDir, userDataDir = null, env = process.env }) {
  const work = workDir('chromium');
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const profile = userDataDir || path.join(work, 'profile');
  // The download folder is set in the profile rather than over the DevTools protocol: a folder
  // set there makes Chromium skip the extensions' file-name hook, the very hook under test.
  fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({
    download: { default_directory: downloads, directory_upgrade: true, prompt_for_download: false },
    savefile: { default_directory: downloads },
  }));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    env,
    enableExtensions: true,
    defaultViewport: VIEWPORT,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      `--load-extension=${extensionDir}`, `--disable-extensions-except=${extensionDir}`,
    ],
  });
  const isWorker = (t) => t.type() === 'service_worker' && t.url().endsWith('/background.js');
  const workerTarget = await browser.waitForTarget(isWorker, { timeout: 20000 });
  const origin = `chrome-extension://${new URL(workerTarget.url()).host}`;

  // The service worker can be stopped and started again; each call finds the current one.
  async function worker() {
    const target = browser.targets().find(isWorker) || (await browser.waitForTarget(isWorker, { timeout: 20000 }));
    return target.worker();
  }

  return {
    name: 'chromium',
    browser,
    origin,
    downloads,
    newPage: () => newPage(browser),
    async inExtension(fn, ...args) {
      return (await worker()).evaluate(fn, ...args);
    },
    // The real toolbar pop-up, opened for the window of `sitePage`.
    async openPopup(sitePage) {
      await sitePage.bringToFront();
      await (await worker()).evaluate(() => chrome.action.openPopup());
      const target = await browser.waitForTarget((t) => t.url() === `${origin}/popup.html`, { timeout: 10000 });
      const popup = await target.asPage();
      await popup.waitForSelector('body.ready', { timeout: 15000 });
      return popup;
    },
    async close() {
      await browser.close();
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Opens one of the add-on's pages in `page`. The driver does not learn when such a navigation
// ends, so the page is watched until it shows the address.
async function openAddonPage(page, url) {
  page.goto(url, { timeout: 60000 }).catch(() => {});
  const deadline = Date.now() + 20000;
  for (;;) {
    const at = await page.evaluate(() => location.href).catch(() => '');
    if (at === url) return page;
    if (Date.now() > deadline) throw new Error(`${url} did not open (at ${at})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// xpi: a package to install (the program's); without it one is made from extensionDir.
async function firefoxDriver({ extensionDir, xpi = null, env = process.env }) {
  const work = workDir('firefox');
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const pkg = firefoxPackage(extensionDir, work, xpi);
  const uuid = crypto.randomUUID();
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    userDataDir: path.join(work, 'profile'),
    env,
    // Lets the driver open the add-on's own pages (moz-extension:) in a tab.
    args: ['--remote-allow-system-access'],
    extraPrefsFirefox: {
      'xpinstall.signatures.required': false,
      'extensions.webextensions.uuids': JSON.stringify({ [pkg.id]: uuid }),
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.download.alwaysOpenPanel': false,
      'media.autoplay.default': 0,
    },
  });
  await browser.installExtension(pkg.xpi);
  const origin = `moz-extension://${uuid}`;
  let extensionPage = null;

  return {
    name: 'firefox',
    browser,
    origin,
    downloads,
    package: pkg,
    newPage: () => newPage(browser),
    // Firefox's worker is a background page out of reach of the driver; an extension page of
    // the add-on has the same API.
    async inExtension(fn, ...args) {
      if (!extensionPage) {
        extensionPage = await openAddonPage(await browser.newPage(), `${origin}/popup.html`);
      }
      return extensionPage.evaluate(fn, ...args);
    },
    // The pop-up's page in a tab behind `sitePage`, so that `sitePage` is the active tab it
    // reports on: the toolbar pop-up itself is not reachable over WebDriver BiDi.
    async openPopup(sitePage) {
      const popup = await newPage(browser);
      await sitePage.bringToFront();
      await openAddonPage(popup, `${origin}/popup.html`);
      await popup.waitForFunction(() => document.body.classList.contains('ready'), { timeout: 15000 });
      return popup;
    },
    async close() {
      await browser.close();
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

module.exports = { chromiumDriver, firefoxDriver };
