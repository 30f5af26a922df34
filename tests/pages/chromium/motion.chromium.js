// The main page's decorative motion as a user meets it: running while the window is used, wound
// down to the page at rest a few seconds after the last input (no glow or shimmer left half
// drawn), and back with input, with a change on the page, and when the window is focused or
// uncovered again. Screenshots go to $FENWIX_SCREENSHOTS (default the system's temporary folder).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useBrowser, openMain, push, frames } = require('../support/chromium');
const { mainFixtures, showcase } = require('../support/fixtures');
const { decodePng } = require('../support/png');

const SHOTS = process.env.FENWIX_SCREENSHOTS || path.join(os.tmpdir(), 'fenwix-page-shots');
const env = useBrowser(undefined, () => fs.mkdirSync(SHOTS, { recursive: true }));

// Endless animations running now, by name.
const running = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
  .map((a) => a.animationName).sort());

const still = (page, timeout = 15000) => page.waitForFunction(() => document.documentElement.classList.contains('still')
  && !document.getAnimations().some((a) => a.playState === 'running'), { timeout, polling: 100 });

const moving = (page) => page.waitForFunction(() => !document.documentElement.classList.contains('still')
  && document.getAnimations().some((a) => a.playState === 'running'), { timeout: 5000, polling: 50 });

async function shot(page, name) {
  await frames(page, 2);
  const file = path.join(SHOTS, name + '.png');
  return { file, image: decodePng(await page.screenshot({ path: file })) };
}

// Where two screenshots of the same size differ: the count of pixels and the first one.
function differing(a, b) {
  let n = 0;
  let first = null;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      if (a.pixel(x, y).join() === b.pixel(x, y).join()) continue;
      n++;
      first = first || [x, y];
    }
  }
  return { n, first };
}

test('decorative motion winds down to the page at rest when nobody uses it and comes back with input or change', async () => {
  const page = await openMain(env.browser, env.server.url, { fixtures: mainFixtures({ lang: 'en', theme: 'dark' }) });
  const client = await page.target().createCDPSession();
  await client.send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  const views = showcase().filter((v) => v.status === 'downloading');
  await push(page, 'dl:tick', { updates: views, speed: 4000000 });
  await moving(page);
  const names = await running(page);
  for (const name of ['breathe', 'pulse', 'shimmer', 'indet']) assert.ok(names.includes(name), `${name} runs while the page is used: ${names}`);

  await still(page);
  const glow = await page.evaluate(() => getComputedStyle(document.getElementById('logo'), '::after').opacity);
  assert.strictEqual(glow, '0', 'the logo rests without its glow');
  const rest = await shot(page, 'main-still-dark-en');
  // The page at rest is the page with no animation at all, pixel for pixel, but for the
  // indeterminate bar's own resting look.
  await page.addStyleTag({ content: '*, *::before, *::after { animation: none !important; } .bar.indet > i { width: 100% !important; opacity: 0.4 !important; }' });
  const none = await shot(page, 'main-no-animation-dark-en');
  const diff = differing(rest.image, none.image);
  assert.strictEqual(diff.n, 0, `${rest.file} and ${none.file} differ, first at ${diff.first}`);
  await page.evaluate(() => document.querySelector('style:last-of-type').remove());

  await page.mouse.move(300, 300);
  await moving(page);
  assert.ok((await running(page)).includes('breathe'), 'input brings the motion back');

  await still(page);
  await push(page, 'dl:changed', Object.assign({}, views[0], { filename: 'renamed.iso' }));
  await moving(page);
  assert.ok(true, 'a change on the page brings it back');

  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await still(page, 6000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await moving(page);

  await push(page, 'win:covered', true);
  await still(page, 6000);
  await page.mouse.move(320, 320);
  await frames(page, 3);
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('still')), 'input does not move a covered window');
  await push(page, 'win:covered', false);
  await moving(page);
  assert.deepStrictEqual(page.errors, []);
  await page.close();
});
