// What the aria2 client scenario runs against: fenwixd (the build's, from FENWIXD_PATH) and
// Debian's aria2c with its RPC on, each with a folder of its own, and a loopback file server with
// byte ranges, one throttled file and one that is quick.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const SECRET = 'scenario-secret';

function scratch(tag) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `fenwix-rpc-${tag}-`));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Byte i of every file is i % 251.
function bytes(from, to) {
  const b = Buffer.alloc(to - from);
  for (let i = 0; i < b.length; i++) b[i] = (from + i) % 251;
  return b;
}

// /quick-N.bin: 64 KiB at once; /slow.bin: 16 MiB at 256 KiB/s per connection.
async function fileServer() {
  const sizes = { quick: 64 * 1024, slow: 16 * 1024 * 1024 };
  const server = http.createServer((req, res) => {
    const kind = req.url.startsWith('/slow') ? 'slow' : req.url.startsWith('/quick') ? 'quick' : null;
    if (!kind) {
      res.writeHead(404).end();
      return;
    }
    const size = sizes[kind];
    let from = 0;
    let to = size;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    const headers = { 'Accept-Ranges': 'bytes', 'Content-Type': 'application/octet-stream' };
    if (range) {
      from = Number(range[1]);
      to = range[2] ? Math.min(Number(range[2]) + 1, size) : size;
      headers['Content-Range'] = `bytes ${from}-${to - 1}/${size}`;
    }
    headers['Content-Length'] = to - from;
    res.writeHead(range ? 206 : 200, headers);
    if (req.method === 'HEAD') return res.end();
    if (kind === 'quick') return res.end(bytes(from, to));
    let at = from;
    const timer = setInterval(() => {
      if (at >= to || res.destroyed) {
        clearInterval(timer);
        res.end();
        return;
      }
      const next = Math.min(at + 16 * 1024, to);
      res.write(bytes(at, next));
      at = next;
    }, 62);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (p) => `http://127.0.0.1:${port}${p}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

function started(child, findPort) {
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`did not start:\n${output}`)), 20000);
    const look = (chunk) => {
      output += chunk;
      const port = findPort(output);
      if (port) {
        clearTimeout(timer);
        resolve(port);
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code}:\n${output}`));
    });
  });
}

async function waitUntilListening(port) {
  for (let i = 0; i < 200; i++) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

// Starts a target; answers {name, port, dir, stop(), exited}.
async function startTarget(name) {
  const dir = scratch(name);
  const downloads = path.join(dir, 'downloads');
  fs.mkdirSync(downloads);
  let child;
  let port;
  if (name === 'fenwixd') {
    child = spawn(process.env.FENWIXD_PATH, [
      `--data=${path.join(dir, 'data')}`, `--dir=${downloads}`, '--rpc-listen-port=0',
      `--rpc-secret=${SECRET}`, '--max-concurrent-downloads=2',
    ], { stdio: ['ignore', 'pipe', 'pipe'] });
    port = await started(child, (out) => {
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\/jsonrpc/.exec(out);
      return m && Number(m[1]);
    });
  } else {
    port = await freePort();
    child = spawn('aria2c', [
      '--enable-rpc', `--rpc-listen-port=${port}`, `--rpc-secret=${SECRET}`, `--dir=${downloads}`,
      '--no-conf', '--quiet', '--max-concurrent-downloads=2', '--enable-dht=false', '--disable-ipv6',
    ], { stdio: ['ignore', 'pipe', 'pipe'] });
    await waitUntilListening(port);
  }
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    name,
    port,
    dir,
    downloads,
    exited,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { SECRET, fileServer, startTarget };
