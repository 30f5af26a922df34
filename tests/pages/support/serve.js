// Serves embedded/ to a browser the way the program serves its pages: only /renderer/ and
// /shared/, the page script at /__bridge/<kind>.js with the window's shell settings filled in, and
// a script tag for it right after the first "<head>" of each of the four pages.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const EMBEDDED = path.resolve(__dirname, '..', '..', '..', 'embedded');
const PAGES = { 'index.html': 'main', 'add.html': 'add', 'batch.html': 'batch', 'popup.html': 'popup' };
const RESIZABLE = new Set(['main', 'batch']);
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.ico': 'image/x-icon',
};

function bridgeFor(kind, nativeRegions) {
  const shell = JSON.stringify({ kind, nativeRegions, resizable: RESIZABLE.has(kind) });
  return fs.readFileSync(path.join(EMBEDDED, 'bridge', 'bridge.js'), 'utf8').replace('__SHELL__', shell);
}

function cleanPath(raw) {
  let p = path.posix.normalize('/' + raw);
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p;
}

// pages: {"/renderer/x.html": file or {text}} serves test pages in place of (or beside) the real ones.
function serveUI(rawPath, { pages = {}, nativeRegions = false } = {}) {
  const p = cleanPath(rawPath);
  if (p.startsWith('/__bridge/')) {
    const kind = path.posix.basename(p).replace(/\.js$/, '');
    if (!Object.values(PAGES).includes(kind)) return null;
    return { body: bridgeFor(kind, nativeRegions), type: TYPES['.js'] };
  }
  if (p.includes('..') || !(p.startsWith('/renderer/') || p.startsWith('/shared/'))) return null;
  let body;
  const override = pages[p];
  if (override !== undefined) {
    body = typeof override === 'string' ? fs.readFileSync(override) : Buffer.from(override.text);
  } else {
    const file = path.join(EMBEDDED, p);
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) return null;
    body = fs.readFileSync(file);
  }
  const name = path.posix.basename(p);
  const type = TYPES[path.posix.extname(name).toLowerCase()] || 'application/octet-stream';
  if (name in PAGES) {
    body = Buffer.from(body.toString('utf8').replace('<head>', `<head><script src="/__bridge/${PAGES[name]}.js"></script>`));
  }
  return { body, type };
}

// Starts a loopback server; resolves to {url, close}.
function startServer(options = {}) {
  const server = http.createServer((req, res) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      pathname = '/';
    }
    const found = serveUI(pathname, options);
    if (!found) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': found.type, 'Cache-Control': 'no-store' });
    res.end(found.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }) });
    });
  });
}

module.exports = { serveUI, startServer, bridgeFor, EMBEDDED };
