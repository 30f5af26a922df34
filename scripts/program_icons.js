#!/usr/bin/env node
// Draws the program icon (data/icons/app.fenwix.downloader.svg and the hicolor PNGs from 16 to 512
// pixels) from the same drawing as the logo in the windows' title bars: the white lightning bolt
// on the accent gradient tile, so the tray, the taskbar, notifications and the windows show one
// icon. Each size is rendered from the vector drawing by headless Chromium. Run after changing
// the drawing.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const DATA = path.resolve(__dirname, '..', 'data', 'icons');
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

// The logo of the pages (common.js `logoSvg`, app.css `.logo`): a 34 px tile with 10 px corners
// holding the 24-unit bolt drawn 20 px wide, on the 120° gradient of the style sheets.
const TILE = 464;
const INSET = (512 - TILE) / 2;
const RADIUS = Math.round((TILE * 10) / 34);
const BOLT = (TILE * 20) / 34 / 24;
const OFFSET = (512 - 24 * BOLT) / 2;
const DRAWING = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="accent" x1="-0.09" y1="0.16" x2="1.09" y2="0.84">
      <stop offset="0" stop-color="#22d3ee"/>
      <stop offset="0.58" stop-color="#6366f1"/>
      <stop offset="1" stop-color="#a855f7"/>
    </linearGradient>
  </defs>
  <rect x="${INSET}" y="${INSET}" width="${TILE}" height="${TILE}" rx="${RADIUS}" fill="url(#accent)"/>
  <path transform="translate(${OFFSET.toFixed(2)} ${OFFSET.toFixed(2)}) scale(${BOLT.toFixed(4)})" d="M13 2.5L4.5 13.5H11l-1 8 8.5-11H12z" fill="#ffffff"/>
</svg>
`;

async function main() {
  fs.writeFileSync(path.join(DATA, 'app.fenwix.downloader.svg'), DRAWING);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-icons-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.FENWIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    const body = DRAWING.replace(/^<\?xml[^>]*>\s*/, '');
    for (const size of SIZES) {
      await page.setViewport({ width: size, height: size, deviceScaleFactor: 1 });
      const svg = body.replace('width="512" height="512"', `width="${size}" height="${size}"`);
      await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
      const out = path.join(DATA, 'hicolor', `${size}x${size}`, 'apps', 'app.fenwix.downloader.png');
      await page.screenshot({ path: out, omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
