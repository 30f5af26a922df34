// The web site the browsers visit in the extension tests, on a loopback port: a page with file
// links, a <video> playing an HLS stream through a small script player (the way streaming sites
// play HLS) and a <video> playing an MP4 clip; the files themselves with byte ranges; and a page
// that tries to talk to the program on its own.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { testMedia, CODECS } = require('./media');

const ZIP_BYTES = 300 * 1024;
// A file of a type no one captures, larger than the 1 MB that capture by size is set to.
const LARGE_BYTES = 1536 * 1024;
// Files served slowly, all of them together at SLOW_RATE, so that a download can be watched.
const SLOW_BYTES = 4 * 1024 * 1024;
const SLOW_RATE = 320 * 1024;
// The version the slow files are in: the same for every link to them.
const SLOW_MODIFIED = 'Sat, 01 Jan 2000 00:00:00 GMT';
const PROGRAM_PORT = 58321;

// Deterministic content for the archives, so a finished download can be compared.
function archiveBytes(name, size = ZIP_BYTES) {
  const out = Buffer.alloc(size);
  let x = [...name].reduce((h, c) => (h * 31 + c.charCodeAt(0)) >>> 0, 7);
  for (let i = 0; i < out.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

const PLAYER = `
// Plays an HLS stream of fragmented-MP4 pieces through Media Source Extensions.
async function playHls(video, master) {
  const text = async (u) => (await fetch(u)).text();
  const masterUrl = new URL(master, location.href);
  const variant = new URL(((await text(masterUrl)).split('\\n').find((l) => l && !l.startsWith('#'))).trim(), masterUrl);
  const playlist = await text(variant);
  const init = /#EXT-X-MAP:URI="([^"]+)"/.exec(playlist)[1];
  const parts = playlist.split('\\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
  const source = new MediaSource();
  video.src = URL.createObjectURL(source);
  await new Promise((r) => source.addEventListener('sourceopen', r, { once: true }));
  const buffer = source.addSourceBuffer('video/mp4; codecs="${CODECS}"');
  for (const part of [init, ...parts]) {
    const data = await (await fetch(new URL(part, variant))).arrayBuffer();
    buffer.appendBuffer(data);
    await new Promise((r) => buffer.addEventListener('updateend', r, { once: true }));
  }
  source.endOfStream();
  await video.play().catch(() => {});
  window.hlsReady = true;
}
`;

const PAGE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Fenwix test page</title>
<style>
  body { margin: 0; padding: 24px 32px; font: 16px/1.6 "DejaVu Sans", sans-serif; background: #f8fafc; color: #0f172a; }
  h1 { margin: 0 0 12px; font-size: 24px; }
  h2 { margin: 22px 0 8px; font-size: 17px; }
  a { color: #2563eb; }
  .wide { display: block; padding: 6px 10px; background: #e2e8f0; border-radius: 6px; }
  .edge { text-align: right; }
  .row { display: flex; flex-wrap: wrap; gap: 16px 24px; align-items: flex-start; }
  video { display: block; background: #000; border-radius: 8px; }
  .cover { position: relative; width: 480px; height: 270px; }
  .cover .layer { position: absolute; inset: 0; }
</style>
</head>
<body>
<h1>Downloads</h1>
<p>Get the <a id="zip" href="/files/archive.zip">archive (ZIP, 300 KB)</a>, the <a id="named" href="/get?id=7" download="report.pdf">report</a> or read the <a id="about" href="/about.html">about page</a>.</p>
<p><button id="scripted" type="button">Get the build</button> (a button whose script starts the download)</p>
<p>Also: <a id="started" href="/files/started.zip">the installer bundle</a>, <a id="large" href="/files/large.dat">the raw data (1.5 MB)</a> and <a id="running" href="/slow/running.zip">the slow mirror (4 MB)</a>.</p>
<script>document.getElementById('scripted').addEventListener('click', () => { location.href = '/files/scripted.zip'; });</script>
<a id="wide" class="wide" href="/files/wide.zip">A link as wide as the page: everything in one archive</a>
<p class="edge"><a id="edge" href="/files/edge.zip">edge.zip</a></p>
<div class="row">
  <div><h2>Stream</h2><video id="hls" width="560" height="315" muted playsinline></video></div>
  <div><h2>Clip</h2><div class="cover"><video id="mp4" src="/media/clip.mp4" width="480" height="270" muted autoplay loop playsinline></video><div class="layer"></div></div></div>
  <div><h2>Tiny</h2><video id="tiny" width="190" height="107" muted playsinline style="background:#334155"></video></div>
</div>
<script src="/player.js"></script>
<script>playHls(document.getElementById('hls'), '/hls/master.m3u8');</script>
</body>
</html>
`;

// Calls the program's server the way any web page could: a preflighted request with the header
// the extension sends, a simple request without custom headers, and no-cors requests, which would
// tell the page that something answers there.
const REFUSE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Not the extension</title></head>
<body><p>This page tries to add a download to the program.</p>
<script>
window.attempts = (async () => {
  const target = 'http://127.0.0.1:${PROGRAM_PORT}/add';
  const body = JSON.stringify({ url: 'https://evil.example/payload.exe', source: 'intercept' });
  const tries = {
    withHeaders: () => fetch(target, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Fenwix': '1' }, body }),
    plain: () => fetch(target, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body }),
    noCors: () => fetch(target, { method: 'POST', mode: 'no-cors', body }),
    ping: () => fetch('http://127.0.0.1:${PROGRAM_PORT}/ping', { mode: 'no-cors' }),
    config: () => fetch('http://127.0.0.1:${PROGRAM_PORT}/config', { headers: { 'X-Fenwix': '1' } }),
  };
  const out = {};
  for (const [name, run] of Object.entries(tries)) {
    try {
      const res = await run();
      out[name] = { type: res.type, status: res.status, readable: res.type !== 'opaque' ? await res.text() : null };
    } catch (err) {
      out[name] = { error: String(err && err.name) };
    }
  }
  return out;
})();
</script></body></html>
`;

// A mirror that hands out links good for one visit: each visit of the page sets a cookie for the
// current token; a file link works with its token and that cookie until the token expires.
const EXPIRING = (token) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fenwix test mirror</title>
<style>body { margin: 24px 32px; font: 16px/1.6 "DejaVu Sans", sans-serif; }</style></head>
<body><h1>Mirror</h1><p>Your link, good for this visit: <a id="expiring" href="/expiring/bundle.zip?token=${token}">bundle.zip (4 MB)</a></p></body></html>
`;

const TYPES = {
  '.mp4': 'video/mp4', '.m4s': 'video/iso.segment', '.m3u8': 'application/vnd.apple.mpegurl',
};

// Serves the bytes of every response given to it together at `rate` bytes per second, however
// many connections a downloader opens, so that a download takes long enough to be watched.
function trickle(rate) {
  const STEP_MS = 50;
  const active = new Set();
  let timer = null;
  const tick = () => {
    if (!active.size) {
      clearInterval(timer);
      timer = null;
      return;
    }
    const share = Math.max(1, Math.floor((rate * STEP_MS) / 1000 / active.size));
    for (const s of [...active]) {
      const piece = s.bytes.subarray(s.at, Math.min(s.bytes.length, s.at + share));
      s.res.write(piece);
      s.at += piece.length;
      s.sent(piece.length);
      if (s.at >= s.bytes.length) {
        active.delete(s);
        s.res.end();
      }
    }
  };
  return {
    // Sends `bytes` as the body of `res` (whose head is written); `sent(n)` hears of every piece.
    add(res, bytes, sent = () => {}) {
      const s = { res, bytes, at: 0, sent };
      active.add(s);
      res.on('close', () => active.delete(s));
      if (!timer) {
        timer = setInterval(tick, STEP_MS);
        timer.unref();
      }
    },
  };
}

// The answer to a request for `bytes`, with or without a range: its status, head and body.
function answerFor(req, bytes, headers) {
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
  if (range && (range[1] || range[2])) {
    let start = range[1] ? Number(range[1]) : bytes.length - Number(range[2]);
    let end = range[1] && range[2] ? Number(range[2]) : bytes.length - 1;
    start = Math.max(0, start);
    end = Math.min(end, bytes.length - 1);
    if (start > end) return { status: 416, head: { 'Content-Range': `bytes */${bytes.length}` }, body: Buffer.alloc(0) };
    return {
      status: 206,
      head: { ...headers, 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${bytes.length}`, 'Content-Length': end - start + 1 },
      body: bytes.subarray(start, end + 1),
    };
  }
  return { status: 200, head: { ...headers, 'Accept-Ranges': 'bytes', 'Content-Length': bytes.length }, body: bytes };
}

function sendBytes(req, res, bytes, headers) {
  const a = answerFor(req, bytes, headers);
  res.writeHead(a.status, a.head);
  res.end(req.method === 'HEAD' ? undefined : a.body);
}

// Resolves to {url, origin, hits, archive, close}; `hits` counts requests per path.
async function startSite() {
  const media = testMedia();
  const hits = new Map();
  const slow = trickle(SLOW_RATE);
  // The mirror's state: the token of its links now, every request for them ({token, ranged,
  // start, sent}), and the answers being sent.
  const mirror = { token: 1, log: [], sending: new Set(), trickle: trickle(SLOW_RATE) };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://site');
    hits.set(url.pathname, (hits.get(url.pathname) || 0) + 1);
    const html = (body, extra = {}) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...extra });
      res.end(body);
    };
    if (url.pathname === '/page.html') return html(PAGE, { 'Set-Cookie': 'session=abc123; Path=/' });
    if (url.pathname === '/refuse.html') return html(REFUSE);
    if (url.pathname === '/about.html') return html('<!doctype html><title>About</title><p>About.</p>');
    if (url.pathname === '/player.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(PLAYER);
    }
    const zip = /^\/files\/([a-z0-9-]+\.zip)$/.exec(url.pathname);
    if (zip) {
      return sendBytes(req, res, archiveBytes(zip[1]), {
        'Content-Type': 'application/zip', 'Content-Disposition': `attachment; filename="${zip[1]}"`, 'Cache-Control': 'no-store',
      });
    }
    const slowFile = /^\/slow\/([a-z0-9-]+\.zip)$/.exec(url.pathname);
    if (slowFile) {
      const a = answerFor(req, archiveBytes(slowFile[1], SLOW_BYTES), {
        'Content-Type': 'application/zip', 'Content-Disposition': `attachment; filename="${slowFile[1]}"`,
        ETag: `"${slowFile[1]}-1"`, 'Last-Modified': SLOW_MODIFIED,
      });
      res.writeHead(a.status, a.head);
      if (req.method === 'HEAD') return res.end();
      return slow.add(res, a.body);
    }
    if (url.pathname === '/expiring.html') return html(EXPIRING(mirror.token), { 'Set-Cookie': `grant=${mirror.token}; Path=/` });
    const expiring = /^\/expiring\/([a-z0-9-]+\.zip)$/.exec(url.pathname);
    if (expiring) {
      const token = Number(url.searchParams.get('token'));
      const granted = String(req.headers.cookie || '').split(/;\s*/).includes(`grant=${token}`);
      const entry = { token, ranged: Boolean(req.headers.range), start: 0, sent: 0, granted };
      mirror.log.push(entry);
      if (token !== mirror.token || !granted) {
        res.writeHead(403, { 'Content-Type': 'text/plain' });
        return res.end('this link has expired');
      }
      const a = answerFor(req, archiveBytes(expiring[1], SLOW_BYTES), {
        'Content-Type': 'application/zip', 'Content-Disposition': `attachment; filename="${expiring[1]}"`,
        ETag: `"${expiring[1]}-1"`, 'Last-Modified': SLOW_MODIFIED,
      });
      const range = /^bytes (\d+)-/.exec(a.head['Content-Range'] || '');
      entry.start = range ? Number(range[1]) : 0;
      res.writeHead(a.status, a.head);
      if (req.method === 'HEAD') return res.end();
      const sending = { res, token };
      mirror.sending.add(sending);
      res.on('close', () => mirror.sending.delete(sending));
      return mirror.trickle.add(res, a.body, (n) => { entry.sent += n; });
    }
    if (url.pathname === '/files/large.dat') {
      return sendBytes(req, res, archiveBytes('large.dat', LARGE_BYTES), {
        'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="large.dat"', 'Cache-Control': 'no-store',
      });
    }
    if (url.pathname === '/get') {
      return sendBytes(req, res, archiveBytes('report.pdf'), { 'Content-Type': 'application/pdf', 'Cache-Control': 'no-store' });
    }
    const file = /^\/(media\/clip\.mp4|hls\/[a-z0-9]+\.(m3u8|mp4|m4s))$/.exec(url.pathname);
    if (file) {
      const bytes = fs.readFileSync(path.join(media, file[1].replace(/^media\//, '')));
      return sendBytes(req, res, bytes, { 'Content-Type': TYPES[path.extname(file[1])], 'Cache-Control': 'no-store' });
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('not found');
  });
  const port = await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    url: (p) => origin + p,
    hits,
    archive: (name) => archiveBytes(name, name === 'large.dat' ? LARGE_BYTES : ZIP_BYTES),
    slowArchive: (name) => archiveBytes(name, SLOW_BYTES),
    // The mirror's links: the current one, its requests, and expiring it (its answers under way
    // are cut, later requests refused; the page then hands out the next token).
    mirrorLink: (name) => `${origin}/expiring/${name}?token=${mirror.token}`,
    mirrorLog: () => mirror.log,
    expireMirrorLink() {
      const old = mirror.token;
      mirror.token++;
      for (const s of [...mirror.sending]) if (s.token === old) s.res.destroy();
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

module.exports = { startSite, ZIP_BYTES, LARGE_BYTES, SLOW_BYTES };
