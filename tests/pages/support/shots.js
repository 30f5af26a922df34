// Screenshots of the pages for the look tests, written to $FENWIX_SCREENSHOTS (default the
// checkout's build/screenshots/pages), with checks that a page is drawn, shows the theme's dialog background
// where asked and cuts no text without an ellipsis.
'use strict';

const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { frames, waitInPage } = require('./chromium');
const { decodePng, colourCount } = require('./png');

const SHOTS = process.env.FENWIX_SCREENSHOTS || path.join(__dirname, '..', '..', '..', 'build', 'screenshots', 'pages');
// The dialogs' background (--bg-elev).
const ELEVATED = { dark: [0x0f, 0x14, 0x1f], light: [0xff, 0xff, 0xff] };
const COMBOS = [['dark', 'fa'], ['dark', 'en'], ['light', 'fa'], ['light', 'en']];

const shotsReady = () => fs.mkdirSync(SHOTS, { recursive: true });

// Elements under `root` whose text runs out of their box without an ellipsis.
const overflowing = (page, root) => page.evaluate((r) => [...document.querySelector(r).querySelectorAll('button, .chip, .fld-label, .set-label, .note, .b-name, .pop-name, .title')]
  .filter((el) => el.offsetParent && getComputedStyle(el).textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible')
  .map((el) => el.className + ': ' + el.textContent.slice(0, 40)), root);

// Screenshots the page and checks it is drawn, with `corner` (x, y from the far edge when
// negative) showing the theme's dialog background.
// Dialogs and menus fade in: a picture is taken once the short animations have ended (a spinner's
// endless one and a pop-up's countdown of seconds go on).
function entrancesEnded(page) {
  return waitInPage(page, () => document.getAnimations().every((a) => {
    const timing = a.effect.getComputedTiming();
    return a.playState !== 'running' || timing.iterations === Infinity || timing.endTime > 1000;
  }), { timeout: 3000 });
}

async function shoot(page, name, theme, corner, root = 'body') {
  await page.evaluate(() => document.fonts.ready);
  await entrancesEnded(page);
  await frames(page, 2);
  const file = path.join(SHOTS, name + '.png');
  const image = decodePng(await page.screenshot({ path: file }));
  assert.ok(colourCount(image) > 150, `${file}: a drawn page, not a blank one`);
  if (corner) {
    const [x, y] = corner.map((v, i) => (v < 0 ? (i ? image.height : image.width) + v : v));
    assert.deepStrictEqual(image.pixel(x, y), ELEVATED[theme], `${file}: background at ${x},${y}`);
  }
  assert.deepStrictEqual(await overflowing(page, root), [], `${file}: text cut without an ellipsis`);
  assert.deepStrictEqual(page.errors, [], file);
}

module.exports = { entrancesEnded, SHOTS, COMBOS, shoot, shotsReady };
