// Headless Chromium for the page tests and benchmarks: Debian's browser with a fresh profile, and
// pages opened on the served UI with a stand-in for the native side's message channel.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { installStandin } = require('./standin');
const { startServer } = require('./serve');

const CHROMIUM = process.env.FENWIX_CHROMIUM || '/usr/bin/chromium';

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    ignoreDefaultArgs: ['--hide-scrollbars'],
    userDataDir: profile,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--font-render-hinting=none',
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens `url` in a new tab. `fixtures` maps channels to the values the stand-in answers
// ({"__error": text} answers with that error); `handlers` is a function run in the page that
// returns {channel: (...args) => value} for answers that depend on the arguments. Without
// `standin` the page gets no message channel at all.
async function openPage(browser, url, { fixtures = {}, handlers = null, standin = true, viewport, colorScheme } = {}) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) page.errors.push(new Error(msg.text()));
  });
  page.on('response', (res) => {
    if (res.status() >= 400 && !res.url().endsWith('/favicon.ico')) page.errors.push(new Error(`${res.status()} ${res.url()}`));
  });
  await page.setViewport(viewport || { width: 1280, height: 800 });
  if (colorScheme) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: colorScheme }]);
  if (standin) {
    await page.evaluateOnNewDocument(`(${installStandin})(${JSON.stringify(fixtures)}, ${handlers ? handlers.toString() : 'null'})`);
  }
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// What the page sent to the native side, parsed, optionally only one channel's.
async function sent(page, channel) {
  const texts = await page.evaluate(() => window.__standin.sent.slice());
  const all = texts.map((t) => JSON.parse(t));
  return channel ? all.filter((m) => m.c === channel) : all;
}

function push(page, ev, v) {
  return page.evaluate((e, value) => window.__standin.push(e, value), ev, v === undefined ? null : v);
}

// Waits until `predicate(...args)` holds in the page, as page.waitForFunction does, except that a
// predicate that throws (it read an element the page has not drawn yet) counts as not yet and is
// tried again: puppeteer's poller stops for good at the first exception and the wait times out.
function waitInPage(page, predicate, options = {}, ...args) {
  const tolerant = new Function('...args', `try { return (${predicate.toString()})(...args); } catch { return false; }`);
  return page.waitForFunction(tolerant, options, ...args);
}

async function waitSent(page, channel, count = 1, timeout = 3000) {
  await waitInPage(page, (c, n) => window.__standin.sent.filter((t) => JSON.parse(t).c === c).length >= n,
    { timeout }, channel, count);
  return sent(page, channel);
}

function frames(page, n = 2) {
  return page.evaluate((k) => new Promise((done) => {
    const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
    step(k);
  }), n);
}

// The main window's page with the stand-in answering from `fixtures` (see fixtures.js), once
// its first render is on screen.
async function openMain(browser, baseUrl, { fixtures, handlers, viewport, colorScheme } = {}) {
  const page = await openPage(browser, baseUrl + '/renderer/index.html', { fixtures, handlers, viewport, colorScheme });
  await waitInPage(page, () => document.querySelector('.row') || !document.getElementById('empty').hidden);
  await frames(page, 2);
  return page;
}

async function clickRow(page, id, options = {}) {
  const box = await (await page.$(`.row[data-id="${id}"]`)).boundingBox();
  if (options.modifiers) for (const key of options.modifiers) await page.keyboard.down(key);
  await page.mouse.click(box.x + 40, box.y + box.height / 2, { button: options.button || 'left', count: options.count || 1 });
  if (options.modifiers) for (const key of options.modifiers) await page.keyboard.up(key);
  await frames(page);
}

// Chooses an option of a drop-down list drawn by the page, as a user does: a click on the field,
// then on the option with that text.
async function pickOption(page, selector, label) {
  if (typeof selector === 'string') await page.click(selector);
  else await selector.click();
  await page.waitForSelector('.menu.listbox');
  const option = await page.evaluateHandle((text) => [...document.querySelectorAll('.menu.listbox [role="option"]')].find((o) => o.textContent === text), label);
  if (!option.asElement()) throw new Error(`no option "${label}" in the list of ${selector}`);
  await option.asElement().click();
  await frames(page);
}

const selectedIds = (page) => page.evaluate(() => [...window.FenwixMain.state.sel.selected].sort());

// One browser and one page server for a test file: registers the hooks that start and stop them
// and returns an object whose `browser` and `server` are set once they run; `ready(env)` runs
// right after they started.
function useBrowser(serverOptions, ready) {
  const { before, after } = require('node:test');
  const env = { browser: null, server: null };
  before(async () => {
    env.server = await startServer(serverOptions);
    env.browser = await launchBrowser();
    if (ready) await ready(env);
  });
  after(async () => {
    await env.browser.close();
    await env.server.close();
  });
  return env;
}

module.exports = { useBrowser, launchBrowser, openPage, openMain, clickRow, pickOption, selectedIds, sent, push, waitSent, waitInPage, frames };
