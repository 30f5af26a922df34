// Who may use the web interface, in headless Chromium against the real fenwixd: without the token
// every page leads to the sign-in page and nothing of the program answers; a wrong token is
// refused; the token, typed or carried in the address's fragment, signs in with an http-only,
// same-site cookie and leaves no trace in the address; and a page of another origin — even a
// loopback one, in the signed-in browser — cannot open the pages' WebSocket.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { launchBrowser } = require('../support/chromium');
const { startDaemon, openSignedIn } = require('../support/daemon');

let browser;
let daemon;

before(async () => {
  daemon = await startDaemon();
  browser = await launchBrowser();
});

after(async () => {
  await browser.close();
  await daemon.stop();
});

// In the page: whether a WebSocket to `url` opens ("open"), or closes without opening ("refused").
function tryWebSocket(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onopen = () => {
      ws.close();
      resolve('open');
    };
    ws.onclose = () => resolve('refused');
  });
}

const socketUrl = (port) => `ws://127.0.0.1:${port}/__bridge/socket?kind=main`;

test('without the token every page leads to the sign-in page, which refuses a wrong one', async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(daemon.url + '/', { waitUntil: 'load' });
  assert.strictEqual(new URL(page.url()).pathname, '/renderer/login.html');
  await page.goto(daemon.url + '/renderer/index.html', { waitUntil: 'load' });
  assert.strictEqual(new URL(page.url()).pathname, '/renderer/login.html', 'the main page is not served');
  const answers = await page.evaluate(async () => Promise.all(['/__bridge/main.js', '/renderer/app.js', '/files/anything', '/shared/i18n.js']
    .map(async (p) => [p, (await fetch(p)).status])));
  assert.deepStrictEqual(answers, [['/__bridge/main.js', 401], ['/renderer/app.js', 401], ['/files/anything', 401], ['/shared/i18n.js', 200]]);
  assert.strictEqual(await page.evaluate(tryWebSocket, socketUrl(daemon.port)), 'refused', 'no WebSocket without the session');

  await page.waitForSelector('#token');
  await page.type('#token', 'not-the-token');
  await page.click('#go');
  await page.waitForSelector('#error:not([hidden])');
  assert.strictEqual(await page.$eval('#error', (e) => e.textContent), 'That token is not right.');
  assert.deepStrictEqual(await context.cookies(daemon.url), [], 'nothing signs in');

  await page.$eval('#token', (input) => { input.value = ''; });
  await page.type('#token', daemon.token);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#go')]);
  assert.strictEqual(new URL(page.url()).pathname, '/renderer/index.html');
  const [cookie] = await context.cookies(daemon.url);
  assert.strictEqual(cookie.name, `fenwix-session-${daemon.port}`);
  assert.strictEqual(cookie.httpOnly, true);
  assert.strictEqual(cookie.sameSite, 'Strict');
  assert.ok(!cookie.value.includes(daemon.token), 'the cookie is not the token');
  assert.strictEqual(await page.evaluate(() => document.cookie), '', 'scripts cannot read it');
  await context.close();
});

test('the token in the address\'s fragment signs in and is gone from the address at once', async () => {
  const context = await browser.createBrowserContext();
  const page = await openSignedIn(context, daemon);
  assert.strictEqual(page.url(), daemon.url + '/renderer/index.html');
  assert.strictEqual(await page.evaluate(() => document.documentElement.classList.contains('web-shell')), true);
  assert.deepStrictEqual(await page.evaluate(() => [...document.querySelectorAll('.caption-btns, .fenwix-edge')]
    .filter((e) => getComputedStyle(e).display !== 'none').length), 0, 'no window controls, no edge-resize bands');
  assert.deepStrictEqual(page.errors, []);
  await context.close();
});

test('the settings of a tab show the link by the address the tab reached the program at', async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  const other = `http://localhost:${daemon.port}`;
  await page.goto(`${other}/#token=${daemon.token}`, { waitUntil: 'load' });
  await page.waitForFunction(() => location.pathname === '/renderer/index.html' && window.FenwixMain, { timeout: 20000 });
  await page.click('#btn-settings');
  await page.waitForSelector('.set-tab[data-tab="remote"]');
  await page.click('.set-tab[data-tab="remote"]');
  await page.waitForSelector('.set-pane[data-tab="remote"] .copy-chip');
  assert.deepStrictEqual(await page.$$eval('.set-pane .copy-chip code', (codes) => codes.map((c) => c.textContent)),
    [`${other}/#token=${daemon.token}`, daemon.token]);
  assert.deepStrictEqual(page.errors, []);
  await context.close();
});

test('a page of another origin cannot open the pages\' WebSocket, even in a signed-in browser', async () => {
  const context = await browser.createBrowserContext();
  const own = await openSignedIn(context, daemon);
  assert.strictEqual(await own.evaluate(tryWebSocket, socketUrl(daemon.port)), 'open', 'our own page can');

  // Another server on this computer: the same site as the program for the cookie, another origin.
  const other = http.createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>other</title>'));
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${other.address().port}/`, { waitUntil: 'load' });
  assert.strictEqual(await page.evaluate(tryWebSocket, socketUrl(daemon.port)), 'refused');
  const read = await page.evaluate(async (url) => {
    try {
      const answer = await fetch(url + '/renderer/index.html', { credentials: 'include' });
      return answer.status;
    } catch {
      return 'blocked';
    }
  }, daemon.url);
  assert.strictEqual(read, 'blocked', 'its scripts cannot read the pages either');
  await context.close();
  await new Promise((resolve) => { other.closeAllConnections(); other.close(resolve); });
});
