// The scenario a front end plays, with the npm `aria2` client that front ends use, over HTTP and
// over WebSocket: add, watch notifications, pause, unpause, change position, change options,
// tell*, remove, purge, shut down. Run against fenwixd and against Debian's `aria2c --enable-rpc`
// as the reference: every answer must have the same keys and value shapes (not the same values),
// so that a front end written for aria2 sees nothing strange.
'use strict';

const assert = require('node:assert/strict');
const test = require('node:test');
const Aria2 = require('aria2');

const { SECRET, fileServer, startTarget } = require('./support/targets');

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function until(what, fn, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Keys and value types, recursively; a list by the shape of its first element.
function shape(v) {
  if (Array.isArray(v)) return v.length ? [shape(v[0])] : [];
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort()) out[k] = shape(v[k]);
    return out;
  }
  return v === null ? 'null' : typeof v;
}

// Plays the scenario with `calls` (over HTTP or WebSocket) while `events` (always a WebSocket)
// collects the notifications. Answers {step: {value} | {error: {code, message}}} and the events.
async function scenario(calls, events, files) {
  const t = {};
  const seen = [];
  for (const name of ['onDownloadStart', 'onDownloadPause', 'onDownloadStop', 'onDownloadComplete', 'onDownloadError']) {
    events.on(name, ([e]) => seen.push(`${name} ${e.gid}`));
  }
  const step = async (name, ...call) => {
    try {
      t[name] = { value: await calls.call(...call) };
    } catch (e) {
      t[name] = { error: { code: e.code, message: e.message } };
    }
    return t[name].value;
  };
  const saw = (event, gid) => until(`${event} ${gid}`, () => seen.includes(`${event} ${gid}`));
  const statusOf = async (gid) => (await calls.call('tellStatus', gid, ['status'])).status;

  await step('version', 'getVersion');
  await step('methods', 'system.listMethods');
  await step('notifications', 'system.listNotifications');
  await step('session', 'getSessionInfo');
  await step('globalOption', 'getGlobalOption');
  await step('statBefore', 'getGlobalStat');

  const slow = await step('addSlow', 'addUri', [files.url('/slow.bin')], { split: '2', 'max-connection-per-server': '2' });
  await saw('onDownloadStart', slow);
  const a = await step('addPausedA', 'addUri', [files.url('/quick-a.bin')], { pause: 'true' });
  const b = await step('addPausedB', 'addUri', [files.url('/quick-b.bin')], { pause: 'true', out: 'b-renamed.bin' });
  await until('bytes of the slow download', async () => Number((await calls.call('tellStatus', slow)).completedLength) > 0);

  await step('active', 'tellActive');
  await step('waiting', 'tellWaiting', 0, 10);
  await step('waitingFromEnd', 'tellWaiting', -1, 1);
  await step('statusActive', 'tellStatus', slow);
  await step('statusKeys', 'tellStatus', slow, ['gid', 'status', 'completedLength']);
  await step('statusPaused', 'tellStatus', a);
  await step('uris', 'getUris', slow);
  await step('files', 'getFiles', slow);
  await step('servers', 'getServers', slow);
  await step('optionPaused', 'getOption', b);

  await step('positionSet', 'changePosition', b, 0, 'POS_SET');
  await step('positionCur', 'changePosition', b, 1, 'POS_CUR');
  await step('positionEnd', 'changePosition', a, 0, 'POS_END');
  await step('waitingAfterMoves', 'tellWaiting', 0, 10, ['gid']);
  await step('changeOption', 'changeOption', a, { 'max-download-limit': '100K' });
  await step('optionChanged', 'getOption', a);
  await step('changeGlobal', 'changeGlobalOption', { 'max-concurrent-downloads': '3' });
  await step('globalChanged', 'getGlobalOption');

  await step('pause', 'pause', slow);
  await saw('onDownloadPause', slow);
  await until('the slow download paused', async () => (await statusOf(slow)) === 'paused');
  await step('statusAfterPause', 'tellStatus', slow, ['status']);
  await step('unpause', 'unpause', slow);
  await until('the slow download under way again', async () => (await statusOf(slow)) !== 'paused');

  await step('unpauseA', 'unpause', a);
  await saw('onDownloadComplete', a);
  await until('A complete', async () => (await statusOf(a)) === 'complete');
  await step('statusComplete', 'tellStatus', a);
  await step('stopped', 'tellStopped', 0, 10);

  await until('the slow download active', async () => (await statusOf(slow)) === 'active');
  await step('remove', 'remove', slow);
  await saw('onDownloadStop', slow);
  await until('the slow download removed', async () => (await statusOf(slow)) === 'removed');
  await step('statusRemoved', 'tellStatus', slow);
  await step('statAfter', 'getGlobalStat');
  await step('removeResult', 'removeDownloadResult', a);
  await step('purge', 'purgeDownloadResult');
  await step('stoppedAfterPurge', 'tellStopped', 0, 10);

  await step('notFound', 'tellStatus', '0123456789abcdef');
  await step('badHow', 'changePosition', b, 0, 'POS_NOWHERE');
  await step('unpauseWaiting', 'unpause', a);
  t.multicall = { value: await calls.multicall([['getVersion'], ['tellStatus', '0123456789abcdef']]) };
  t.batch = { value: await Promise.all(await calls.batch([['getGlobalStat'], ['getSessionInfo']])) };
  await step('shutdown', 'shutdown');
  return { t, seen, gids: { slow, a, b } };
}

async function run(targetName, transport) {
  const files = await fileServer();
  const target = await startTarget(targetName);
  const options = { host: '127.0.0.1', port: target.port, secure: false, secret: SECRET, path: '/jsonrpc' };
  const events = new Aria2(options);
  await events.open();
  const calls = transport === 'websocket' ? events : new Aria2(options);
  try {
    const result = await scenario(calls, events, files);
    const exit = await Promise.race([target.exited, sleep(20000).then(() => null)]);
    result.exit = exit;
    return result;
  } finally {
    // After a shutdown the server has closed the socket already; close() would wait forever.
    if (events.socket && events.socket.readyState === 1) await events.close();
    await target.stop();
    await files.close();
  }
}

for (const transport of ['http', 'websocket']) {
  test(`a front end's scenario over ${transport}: fenwixd answers with aria2c's keys and shapes`, async () => {
    const ours = await run('fenwixd', transport);
    const reference = await run('aria2c', transport);

    for (const [step, want] of Object.entries(reference.t)) {
      const got = ours.t[step];
      assert.ok(got, `${step}: no answer`);
      assert.equal(!!got.error, !!want.error, `${step}: ${JSON.stringify(got)} where aria2c answered ${JSON.stringify(want)}`);
      if (want.error) {
        assert.equal(got.error.code, want.error.code, `${step}: error code`);
        continue;
      }
      assert.deepEqual(shape(got.value), shape(want.value), `${step}: shape\nours: ${JSON.stringify(got.value)}\naria2c: ${JSON.stringify(want.value)}`);
    }

    // Where the two must agree on values too: queue positions, and the queue's order by role.
    const roles = (run) => (gid) => Object.keys(run.gids).find((k) => run.gids[k] === gid);
    for (const step of ['positionSet', 'positionCur', 'positionEnd']) {
      assert.equal(ours.t[step].value, reference.t[step].value, `${step}: the position aria2c answers`);
    }
    for (const step of ['waiting', 'waitingFromEnd', 'waitingAfterMoves']) {
      assert.deepEqual(ours.t[step].value.map((d) => roles(ours)(d.gid)), reference.t[step].value.map((d) => roles(reference)(d.gid)),
        `${step}: the order aria2c has`);
    }

    // The values a front end relies on.
    const t = ours.t;
    const { slow, a, b } = ours.gids;
    assert.match(slow, /^[0-9a-f]{16}$/);
    for (const key of ['totalLength', 'completedLength', 'downloadSpeed', 'connections', 'numPieces', 'pieceLength']) {
      assert.match(t.statusActive.value[key], /^\d+$/, key);
    }
    assert.equal(t.statusActive.value.status, 'active');
    assert.equal(t.statusActive.value.totalLength, String(16 * 1024 * 1024));
    assert.equal(t.statusPaused.value.status, 'paused');
    assert.deepEqual(t.active.value.map((d) => d.gid), [slow]);
    assert.deepEqual(t.waiting.value.map((d) => d.gid), [a, b]);
    assert.deepEqual(t.waitingFromEnd.value.map((d) => d.gid), [b]);
    assert.deepEqual(t.statusKeys.value.gid, slow);
    assert.deepEqual(Object.keys(t.statusKeys.value).sort(), ['completedLength', 'gid', 'status']);
    assert.equal(t.positionSet.value, 0);
    assert.equal(t.positionCur.value, 1);
    assert.equal(t.positionEnd.value, 1);
    assert.deepEqual(t.waitingAfterMoves.value.map((d) => d.gid), [b, a]);
    assert.equal(t.optionChanged.value['max-download-limit'], String(100 * 1024));
    assert.equal(t.optionPaused.value.out, 'b-renamed.bin');
    assert.equal(t.globalChanged.value['max-concurrent-downloads'], '3');
    assert.equal(t.statusAfterPause.value.status, 'paused');
    assert.equal(t.statusComplete.value.completedLength, String(64 * 1024));
    assert.equal(t.statusRemoved.value.status, 'removed');
    assert.deepEqual(t.stoppedAfterPurge.value, []);
    assert.equal(t.shutdown.value, 'OK');
    assert.deepEqual(ours.exit, { code: 0, signal: null }, 'fenwixd stopped in order');
    for (const e of [`onDownloadStart ${slow}`, `onDownloadPause ${slow}`, `onDownloadComplete ${a}`, `onDownloadStop ${slow}`]) {
      assert.ok(ours.seen.includes(e), `${e} in ${ours.seen}`);
    }
    for (const e of reference.seen.map((s) => s.split(' ')[0])) {
      assert.ok(ours.seen.some((s) => s.startsWith(e)), `aria2c sent ${e}; fenwixd did not`);
    }
  });
}
