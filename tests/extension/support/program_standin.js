// A stand-in for the program's extension server, for tests while the browser is driven alone: the
// same loopback HTTP API (the first free port of five, "/ping", "/config", "/status", "/add",
// "/batch", "/show"), the same extension check (the Host must name the loopback address and the "X-Fenwix"
// header must be there, else no answer at all; no Origin, our Chromium extension's or a Firefox
// extension's, else 403; preflights refused) and the same cleaning of what arrives. It records
// what it was sent instead of opening dialogs.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const MAX_BODY = 4 * 1024 * 1024;
const MAX_BATCH_ITEMS = 5000;
const BROWSER_NAME = /^[A-Za-z0-9 ._-]{1,32}$/;

// Chromium's id for an extension: the first 128 bits of the SHA-256 of its manifest's key (or,
// without a key, of the folder it was loaded from), hex digits written as 'a' to 'p'.
function chromiumID(bytes) {
  return [...crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 32)]
    .map((d) => String.fromCharCode(97 + parseInt(d, 16))).join('');
}
const MANIFEST = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', '..', 'embedded', 'extension', 'manifest.json'), 'utf8'));
const OUR_CHROMIUM_ORIGIN = `chrome-extension://${chromiumID(Buffer.from(MANIFEST.key, 'base64'))}`;

// The longest prefix of at most n bytes that is whole UTF-8.
function clip(text, n) {
  const bytes = Buffer.from(String(text), 'utf8');
  if (bytes.length <= n) return String(text);
  let end = n;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return bytes.subarray(0, end).toString('utf8');
}

function validURL(raw) {
  try {
    const u = new URL(String(raw));
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

const text = (v) => (typeof v === 'string' ? v : '');

function cleanAdd(body) {
  return {
    url: body.url,
    referrer: validURL(body.referrer) ? body.referrer : '',
    cookies: clip(text(body.cookies), 16384),
    userAgent: clip(text(body.userAgent), 512),
    filename: clip(text(body.filename), 255),
    mime: clip(text(body.mime), 128),
    size: Number.isInteger(body.size) ? body.size : -1,
    title: clip(text(body.title), 200),
    kind: body.kind === 'hls' ? 'hls' : 'file',
    source: body.source === 'intercept' ? 'intercept' : 'user',
  };
}

function cleanBatch(body) {
  const items = (Array.isArray(body.items) ? body.items : [])
    .filter((i) => i && validURL(i.url))
    .slice(0, MAX_BATCH_ITEMS)
    .map((i) => ({ url: i.url, text: clip(text(i.text), 200) }));
  return {
    items,
    referrer: validURL(body.referrer) ? body.referrer : '',
    cookies: clip(text(body.cookies), 16384),
    userAgent: clip(text(body.userAgent), 512),
    title: clip(text(body.title), 200),
  };
}

function fromExtension(req) {
  const sent = req.headersDistinct['x-fenwix'];
  return Boolean(sent) && sent.length === 1 && sent[0] === '1';
}

function originAllowed(req) {
  const origins = req.headersDistinct.origin;
  if (!origins) return true;
  if (origins.length !== 1) return false;
  const origin = origins[0].toLowerCase();
  return origin.startsWith('moz-extension://') || origin === OUR_CHROMIUM_ORIGIN;
}

function browserName(req) {
  const named = String(req.headers['x-fenwix-browser'] || '').trim();
  if (BROWSER_NAME.test(named)) return named;
  const origin = String(req.headers.origin || '').toLowerCase();
  const agent = String(req.headers['user-agent'] || '');
  if (origin.startsWith('moz-extension://') || agent.includes('Firefox/')) return 'Firefox';
  if (agent.includes('Edg/')) return 'Edge';
  if (agent.includes('OPR/')) return 'Opera';
  return 'Chrome';
}

function sendJSON(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Length': body.length,
  });
  res.end(body);
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    let size = 0;
    let over = false;
    req.on('data', (chunk) => {
      if (over) return;
      size += chunk.length;
      if (size > MAX_BODY) over = true;
      else parts.push(chunk);
    });
    req.on('end', () => resolve(over ? null : Buffer.concat(parts)));
    req.on('error', () => resolve(null));
  });
}

function decode(body) {
  try {
    const value = JSON.parse(body.toString('utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Starts on the first free port of firstPort..firstPort+4 (firstPort 0: any free port).
// `settings` holds what "/config" reports besides "app" and "version"; change it with setSettings.
// "/status" answers what setStatus gave it (no downloads at first).
async function startStandin({ firstPort = 58321, version = '1.3.5', settings = {} } = {}) {
  const log = { adds: [], batches: [], shows: 0, shown: [], seen: [], requests: [] };
  let status = { running: [], finished: [] };
  let current = {
    enabled: true, captureExts: ['zip', 'mp4', 'exe', 'pdf'], linkButton: true, videoPanel: true,
    captureLarge: false, captureLargeMB: 100, language: 'en', theme: 'dark', ...settings,
  };
  let port = 0;
  const waiters = new Set();
  const notify = () => { for (const w of [...waiters]) w(); };

  async function handle(req, res) {
    const path = req.url.split('?')[0];
    const entry = { method: req.method, path, headers: req.headers, status: 0 };
    log.requests.push(entry);
    res.on('finish', () => { entry.status = res.statusCode; });
    if (req.method === 'OPTIONS') {
      res.writeHead(403, { 'Content-Length': 0 });
      res.end();
      return;
    }
    const hosts = req.headersDistinct.host || [];
    const host = hosts.length === 1 ? hosts[0].toLowerCase() : '';
    const loopback = ['127.0.0.1', 'localhost', '[::1]'].some((name) => host === `${name}:${port}`);
    if (!loopback || !fromExtension(req)) {
      // No answer at all: a page cannot tell that anything listens here.
      entry.status = 'closed';
      req.socket.destroy();
      return;
    }
    if (!originAllowed(req)) return sendJSON(res, 403, { ok: false, error: 'forbidden' });
    if (req.method === 'GET' && path === '/ping') return sendJSON(res, 200, { app: 'fenwix', version });
    if (req.method === 'GET' && path === '/config') {
      log.seen.push(browserName(req));
      notify();
      return sendJSON(res, 200, { app: 'fenwix', version, ...current });
    }
    if (req.method === 'GET' && path === '/status') return sendJSON(res, 200, status);
    if (req.method !== 'POST') return sendJSON(res, 405, { ok: false });
    const body = await readBody(req);
    if (body === null) return sendJSON(res, 400, { ok: false, error: 'too large' });
    let answer;
    if (path === '/show') {
      log.shows++;
      const shown = decode(body);
      log.shown.push(shown && typeof shown.id === 'string' && shown.id.length <= 128 ? shown.id : '');
      answer = [200, { ok: true }];
    } else if (path === '/batch') {
      const batch = cleanBatch(decode(body) || {});
      if (!batch.items.length) answer = [400, { ok: false, error: 'no links' }];
      else {
        log.batches.push(batch);
        answer = [200, { ok: true }];
      }
    } else if (path === '/add') {
      const add = decode(body);
      if (!add || !validURL(add.url)) answer = [400, { ok: false, error: 'bad url' }];
      else {
        log.adds.push(cleanAdd(add));
        answer = [200, { ok: true }];
      }
    } else {
      answer = [404, { ok: false }];
    }
    notify();
    return sendJSON(res, ...answer);
  }

  // A request without a Host gets no answer, as from the program: node would answer 400 itself.
  const server = http.createServer({ requireHostHeader: false }, (req, res) => {
    handle(req, res).catch(() => sendJSON(res, 500, { ok: false }));
  });
  server.headersTimeout = 10000;
  const listen = (p) => new Promise((resolve) => {
    const failed = () => resolve(false);
    server.once('error', failed);
    server.listen(p, '127.0.0.1', () => {
      server.off('error', failed);
      resolve(true);
    });
  });
  const candidates = firstPort === 0 ? [0] : [0, 1, 2, 3, 4].map((i) => firstPort + i);
  for (const p of candidates) {
    if (await listen(p)) {
      port = server.address().port;
      break;
    }
  }
  if (!port) throw new Error(`no free port from ${firstPort}`);

  return {
    port,
    log,
    setSettings(next) { current = { ...current, ...next }; },
    setStatus(next) { status = next; },
    // Resolves when `check(log)` holds, re-checked after every request.
    until(check, timeout = 10000) {
      return new Promise((resolve, reject) => {
        let timer = null;
        const waiter = () => {
          let value;
          try {
            value = check(log);
          } catch (err) {
            value = undefined;
          }
          if (value) {
            waiters.delete(waiter);
            clearTimeout(timer);
            resolve(value);
          }
        };
        timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error(`stand-in program: condition not met in ${timeout} ms (${JSON.stringify({ adds: log.adds.length, batches: log.batches.length, shows: log.shows, seen: log.seen.length })})`));
        }, timeout);
        waiters.add(waiter);
        waiter();
      });
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

module.exports = { startStandin, clip, validURL, OUR_CHROMIUM_ORIGIN };
