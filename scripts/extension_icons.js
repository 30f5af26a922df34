#!/usr/bin/env node
// Draws the browser extension's toolbar and store icons (embedded/extension/icons/icon{16,32,48,128}.png):
// a white lightning bolt over a download tray on the accent gradient. Each size is rendered from
// the vector drawing by headless Chromium, so small sizes stay sharp. Run after changing the drawing.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const OUT = path.resolve(__dirname, '..', 'embedded', 'extension', 'icons');
const SIZES = [16, 32, 48, 128];

// The same 120° gradient as the pop-up and the page overlay, stretched corner to corner.
const DRAWING = `
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="accent" x1="-0.09" y1="0.16" x2="1.09" y2="0.84">
      <stop offset="0" stop-color="#22d3ee"/>
      <stop offset="0.58" stop-color="#6366f1"/>
      <stop offset="1" stop-color="#a855f7"/>
    </linearGradient>
  </defs>
  <rect x="4" y="4" width="120" height="120" rx="30" fill="url(#accent)"/>
  <path d="M72 16 36 66h24l-6 34 38-52H68z" fill="#fff"/>
  <rect x="30" y="104" width="68" height="10" rx="5" fill="#fff" fill-opacity="0.9"/>
</svg>`;

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-icons-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.FENWIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    for (const size of SIZES) {
      await page.setViewport({ width: size, height: size, deviceScaleFactor: 1 });
      const svg = DRAWING.replace('<svg ', `<svg width="${size}" height="${size}" `);
      await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
      await page.screenshot({ path: path.join(OUT, `icon${size}.png`), omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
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
