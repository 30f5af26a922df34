// The real program for the page tests of the web interface: fenwixd (the build's, from
// FENWIXD_PATH) with a data folder and a downloads folder of its own, on a free loopback port,
// with the test's token; a loopback file server to download from; and pages opened in a browser
// already signed in with the token in the address's fragment, as a person opens the link.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const TOKEN = 'page-tests-token';

function scratch(tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `fenwix-web-${tag}-`));
}

// Byte i of file `n` is (i * 7 + n) % 251.
function fileBytes(n, size) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 7 + n) % 251;
  return b;
}

// /file-N-SIZE.bin: SIZE bytes at once; /slow-N-SIZE.bin: the same, 32 KiB every 100 ms. Byte
// ranges, HEAD, Content-Type application/octet-stream (a .txt file is text/plain).
async function fileServer() {
  const server = http.createServer((req, res) => {
    const m = /^\/(file|slow)-(\d+)-(\d+)\.(bin|txt|mp4)$/.exec(req.url.split('?')[0]);
    if (!m) {
      res.writeHead(404).end();
      return;
    }
    const [, kind, n, sizeText, ext] = m;
    const size = Number(sizeText);
    const body = fileBytes(Number(n), size);
    let from = 0;
    let to = size;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    const headers = { 'Accept-Ranges': 'bytes', 'Content-Type': ext === 'txt' ? 'text/plain' : ext === 'mp4' ? 'video/mp4' : 'application/octet-stream' };
    if (range) {
      from = Number(range[1]);
      to = range[2] ? Math.min(Number(range[2]) + 1, size) : size;
      headers['Content-Range'] = `bytes ${from}-${to - 1}/${size}`;
    }
    headers['Content-Length'] = to - from;
    res.writeHead(range ? 206 : 200, headers);
    if (req.method === 'HEAD') return res.end();
    if (kind === 'file') return res.end(body.subarray(from, to));
    let at = from;
    const timer = setInterval(() => {
      if (at >= to || res.destroyed) {
        clearInterval(timer);
        res.end();
        return;
      }
      const next = Math.min(at + 32 * 1024, to);
      res.write(body.subarray(at, next));
      at = next;
    }, 100);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (p) => `http://127.0.0.1:${port}${p}`,
    bytes: fileBytes,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

function started(child) {
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`fenwixd did not start:\n${output}`)), 30000);
    const look = (chunk) => {
      output += chunk;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/jsonrpc/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    child.stderr.on('data', look);
    child.stdout.on('data', look);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fenwixd exited with ${code}:\n${output}`));
    });
  });
}

// Starts fenwixd; `settings` is written as its settings.json first (merged over a few of the
// test's own: its downloads folder, no category subfolders).
async function startDaemon({ settings = {}, records = null } = {}) {
  const dir = scratch('daemon');
  const data = path.join(dir, 'data');
  const downloads = path.join(dir, 'downloads');
  fs.mkdirSync(data);
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify(Object.assign({
    language: 'en', theme: 'dark', downloadDir: downloads, categoryFolders: false, maxConcurrent: 3, connections: 2,
    extensionCardSeen: true,
  }, settings)));
  if (records) fs.writeFileSync(path.join(data, 'downloads.json'), JSON.stringify(records));
  const child = spawn(process.env.FENWIXD_PATH, [`--data=${data}`, '--rpc-listen-port=0', `--rpc-secret=${TOKEN}`],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const port = await started(child);
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    link: `http://127.0.0.1:${port}/#token=${TOKEN}`,
    token: TOKEN,
    dir,
    data,
    downloads,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A page of the web interface, signed in through the link, once the main page has drawn its list.
// `prepare(page)` runs before the page loads (to install stand-ins for the browser's own parts).
async function openSignedIn(browser, daemon, { viewport = { width: 1200, height: 760 }, errors = true, prepare = null } = {}) {
  const page = await browser.newPage();
  if (prepare) await prepare(page);
  page.errors = [];
  if (errors) {
    page.on('pageerror', (err) => page.errors.push(err));
    page.on('console', (msg) => {
      if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) page.errors.push(new Error(msg.text()));
    });
  }
  await page.setViewport(viewport);
  await page.goto(daemon.link, { waitUntil: 'load' });
  await page.waitForFunction(() => location.pathname === '/renderer/index.html' && window.FenwixMain &&
    (document.querySelector('.row') || !document.getElementById('empty').hidden), { timeout: 20000 });
  return page;
}

// The download views the main page holds.
const views = (page) => page.evaluate(() => [...window.FenwixMain.state.downloads.values()]);

// Waits until the page holds a download for which `predicate(view, arg)` holds; answers it.
async function waitView(page, predicate, arg = null, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let last = [];
  for (;;) {
    last = await views(page);
    const found = last.find((v) => predicate(v, arg));
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no such download in ${JSON.stringify(last.map((v) => [v.url, v.status, v.received]))}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The frame of the dialog layer of `kind` ("add", "batch") once its page has its contents.
async function dialogFrame(page, kind, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const frame = page.frames().find((f) => f.url().includes(`/renderer/${kind}.html`));
    if (frame && (await frame.evaluate(() => document.readyState === 'complete' && !!window.FenwixDialog).catch(() => false))) return frame;
    if (Date.now() > deadline) throw new Error(`no ${kind} layer`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

module.exports = { TOKEN, fileServer, startDaemon, openSignedIn, views, waitView, dialogFrame };
