// The program the browser tests run against, behind one interface:
//   start(), stop(), waitForAdd(url or predicate) → the added download, waitForBatch() → the
//   batch, adds() → what was added so far, refusedRequests(origin) → the requests from a web
//   origin and their statuses (null when the program cannot tell), and `payloads`: true when
//   the program reports every field the extension sent.
'use strict';

const { startStandin } = require('./program_standin');

function standinProgram() {
  let standin = null;
  let log = { adds: [], batches: [], requests: [] };
  const live = () => {
    if (!standin) throw new Error('the stand-in program is not running');
    return standin;
  };
  const matcher = (match) => (typeof match === 'function' ? match : (url) => url === match);
  return {
    name: 'stand-in',
    payloads: true,
    async start() {
      standin = await startStandin({ firstPort: 58321 });
      log = standin.log;
    },
    async stop() {
      if (!standin) return;
      await standin.close();
      standin = null;
    },
    waitForAdd(match) {
      const wanted = matcher(match);
      return live().until((l) => l.adds.find((a) => wanted(a.url)));
    },
    waitForBatch() {
      return live().until((l) => l.batches[l.batches.length - 1]);
    },
    async adds() {
      return log.adds;
    },
    async refusedRequests(origin) {
      return log.requests.filter((r) => r.headers.origin === origin).map((r) => ({ method: r.method, path: r.path, status: r.status }));
    },
  };
}

module.exports = { standinProgram };
