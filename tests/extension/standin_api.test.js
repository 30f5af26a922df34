// The stand-in for the program's extension server answers the same reply table as the program's
// own server (tests/app/server/extension_server_test.cpp reads it too), request by request over a
// raw socket, so that the browser tests that run against the stand-in meet what users meet.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { startStandin, OUR_CHROMIUM_ORIGIN } = require('./support/program_standin');
const CASES = require('./extension_api_cases.json');

// Sends `text` and reads one reply: {status, headers, body}, or status 0 when the connection ends
// without one.
function exchange(port, text) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = Buffer.alloc(0);
    const done = () => {
      socket.destroy();
      resolve(parse(got));
    };
    socket.on('data', (chunk) => {
      got = Buffer.concat([got, chunk]);
      const reply = parse(got);
      if (reply.complete) done();
    });
    socket.on('end', done);
    socket.on('error', done);
    socket.setTimeout(5000, done);
    socket.write(text);
  });
}

function parse(bytes) {
  const end = bytes.indexOf('\r\n\r\n');
  if (end < 0) return { status: 0, headers: {}, body: '', complete: false };
  const [first, ...lines] = bytes.subarray(0, end).toString('latin1').split('\r\n');
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const length = Number(headers['content-length'] || 0);
  const body = bytes.subarray(end + 4);
  return { status: Number(first.split(' ')[1]), headers, body: body.subarray(0, length).toString('utf8'), complete: body.length >= length };
}

test('the stand-in answers every row of the program\'s reply table', async () => {
  const standin = await startStandin({ firstPort: 0, version: '9.9.9' });
  const config = JSON.stringify({ app: 'fenwix', version: '9.9.9', ...(await configOf(standin)) });
  const values = { '{host}': `127.0.0.1:${standin.port}`, '{port}': String(standin.port), '{ourOrigin}': OUR_CHROMIUM_ORIGIN, '{config}': config };
  const fill = (text) => Object.entries(values).reduce((t, [name, value]) => t.split(name).join(value), text || '');
  try {
    for (const row of CASES) {
      const body = Buffer.from(fill(row.body), 'utf8');
      const head = [`${row.method} ${row.path} HTTP/1.1`, ...row.headers.map(([k, v]) => `${k}: ${fill(v)}`)];
      if (body.length || row.method === 'POST' || row.method === 'PUT') head.push(`Content-Length: ${body.length}`);
      head.push('Connection: close');
      const reply = await exchange(standin.port, Buffer.concat([Buffer.from(head.join('\r\n') + '\r\n\r\n', 'latin1'), body]));
      assert.strictEqual(reply.status, row.status, row.name);
      if (row.method === 'HEAD') continue;
      assert.strictEqual(reply.body, fill(row.reply), row.name);
      if (!row.reply) continue;
      assert.strictEqual(reply.headers['content-type'], 'application/json; charset=utf-8', row.name);
      assert.strictEqual(reply.headers['cache-control'], 'no-store', row.name);
    }
    assert.strictEqual(standin.log.adds.length, 1);
    assert.strictEqual(standin.log.batches.length, 1);
    assert.deepStrictEqual(standin.log.shown, ['', '3f2a-b1', '', '']);
    assert.strictEqual(standin.log.seen.length, 3, 'the three allowed /config requests');
  } finally {
    await standin.close();
  }
});

// What the stand-in's /config carries besides its name and version, asked as our extension.
async function configOf(standin) {
  const reply = await exchange(standin.port, `GET /config HTTP/1.1\r\nHost: 127.0.0.1:${standin.port}\r\nX-Fenwix: 1\r\nConnection: close\r\n\r\n`);
  const { app, version, ...rest } = JSON.parse(reply.body);
  standin.log.seen.length = 0;
  standin.log.requests.length = 0;
  return rest;
}
