// Loopback plumbing for the worker's tests in node: the worker calls the program's fixed ports,
// and `routedFetch` sends each of those calls to a real server on a free port instead (or to a
// closed port), so that node tests never touch the ports a running program may hold.
'use strict';

const net = require('node:net');

function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

// A port on which nothing listens.
async function closedPort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A server that accepts connections and never answers.
async function silentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const port = await listen(server);
  return {
    port,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(resolve);
    }),
  };
}

// routes: {fixed port: real port}; unrouted ports go to `closed`. Every call is logged in
// `attempts` as "port path".
function routedFetch(routes, closed, attempts = []) {
  const fn = (url, init) => {
    const u = new URL(url);
    attempts.push(`${u.port} ${u.pathname}`);
    u.port = String(routes[u.port] || closed);
    return fetch(u, init);
  };
  fn.attempts = attempts;
  return fn;
}

module.exports = { closedPort, silentServer, routedFetch };
