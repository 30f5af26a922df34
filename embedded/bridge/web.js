// The web interface's transport under the page bridge. In a browser tab the program is reached
// over a WebSocket (/__bridge/socket) instead of a web view's message channel, so this script gives
// the page the same `window.chrome.webview` — postMessage of texts, "message" events carrying "F:"
// texts — and the bridge above it (bridge.js) and the page's own scripts stay as they are.
//
// It also does in the browser what a window does natively, when the program asks the tab to:
// - "web:open" {kind, id, lang, theme}: a dialog's page (add, batch) opens in a layer over this
//   page; "web:close": the dialog's page closes its layer; a dialog's "win:close" closes it too and
//   its "win:fit" gives the layer its height;
// - "web:download" {href, name}: the file downloads into the browser;
// - "web:copy" {text}: the text goes to the clipboard.
// Requests waiting when the connection drops fail ("disconnected"); the transport connects again,
// and the page loads anew then, to show the program as it is now. Without a session (signed out,
// a new token) the tab goes to the sign-in page.
(function () {
  'use strict';

  const shell = __SHELL__;
  if (window.chrome && window.chrome.webview) return;

  const LAYER_SIZES = { add: [600, 470], batch: [820, 600] };
  const MARGIN = 16;
  const REPLY = /^F:\{"r":(\d+)/;
  const listeners = [];
  const outbox = []; // texts waiting for the connection
  const waiting = new Set(); // ids of requests sent and not answered yet
  let socket = null;
  let connected = false;
  let everConnected = false;
  let retries = 0;

  // The token may come in the address's fragment: it is never left in the address bar or history.
  if (/^#token=/.test(location.hash)) history.replaceState(null, '', location.pathname + location.search);

  const inLayer = window.parent !== window && (() => {
    try {
      return window.parent.location.origin === location.origin;
    } catch {
      return false;
    }
  })();

  function deliver(text) {
    for (const fn of listeners.slice()) {
      try {
        fn({ data: text });
      } catch (err) {
        console.error('fenwix: message listener failed:', err);
      }
    }
  }

  // ---- the connection

  function address() {
    const query = new URLSearchParams({ kind: shell.kind });
    if (shell.kind !== 'main') query.set('id', new URLSearchParams(location.search).get('id') || '');
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__bridge/socket?' + query;
  }

  function connect() {
    socket = new WebSocket(address());
    socket.addEventListener('open', () => {
      if (everConnected) {
        location.reload();
        return;
      }
      everConnected = true;
      connected = true;
      retries = 0;
      for (const text of outbox.splice(0)) socket.send(text);
    });
    socket.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      const text = event.data;
      const reply = REPLY.exec(text);
      if (reply) waiting.delete(Number(reply[1]));
      else if (text.startsWith('F:{"ev":"web:')) carryOut(text);
      deliver(text);
    });
    socket.addEventListener('close', () => {
      connected = false;
      for (const id of waiting) deliver('F:' + JSON.stringify({ r: id, e: 'disconnected' }));
      waiting.clear();
      outbox.length = 0;
      checkSession().then((signedIn) => {
        if (!signedIn) {
          window.top.location.href = '/renderer/login.html';
          return;
        }
        setTimeout(connect, Math.min(10000, 500 * 2 ** retries++));
      });
    });
  }

  async function checkSession() {
    try {
      const answer = await fetch('/session', { credentials: 'same-origin', cache: 'no-store' });
      return answer.status !== 401;
    } catch {
      return true; // the program is away: try the connection again
    }
  }

  function send(text) {
    if (connected) socket.send(text);
    else outbox.push(text);
  }

  // ---- what the page posts

  function postMessage(text) {
    let message = null;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message.c !== 'string') return;
    if (message.c === 'win:close') toParent({ fenwixLayer: 'close' });
    else if (message.c === 'win:fit') toParent({ fenwixLayer: 'fit', height: Number((message.a || [])[0]) || 0 });
    if (message.i) waiting.add(message.i);
    send(text);
  }

  window.chrome = window.chrome || {};
  window.chrome.webview = Object.freeze({
    postMessage,
    addEventListener(type, fn) {
      if (type === 'message' && typeof fn === 'function') listeners.push(fn);
    },
    removeEventListener(type, fn) {
      const at = listeners.indexOf(fn);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  });

  // ---- what the program asks of the tab

  function carryOut(text) {
    let message;
    try {
      message = JSON.parse(text.slice(2));
    } catch {
      return;
    }
    const v = message.v || {};
    if (message.ev === 'web:open') openLayer(v);
    else if (message.ev === 'web:close') toParent({ fenwixLayer: 'close' });
    else if (message.ev === 'web:download') download(v.href, v.name);
    else if (message.ev === 'web:copy') copy(String(v.text || ''));
  }

  // To the page this one is a layer of (nothing for a page of its own).
  function toParent(message) {
    if (inLayer) window.parent.postMessage(message, location.origin);
  }

  function download(href, name) {
    if (typeof href !== 'string' || !href.startsWith('/files/')) return;
    if (inLayer) {
      toParent({ fenwixLayer: 'download', href, name });
      return;
    }
    const link = document.createElement('a');
    link.href = href;
    link.download = typeof name === 'string' ? name : '';
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  // The clipboard of a page served over plain HTTP from another computer is closed to scripts
  // (no secure context); a selected text copied by the browser's own command still works there.
  function copy(text) {
    const byCommand = () => {
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      Object.assign(area.style, { position: 'fixed', top: '-1000px', opacity: '0' });
      document.body.appendChild(area);
      area.select();
      try {
        document.execCommand('copy');
      } finally {
        area.remove();
      }
    };
    if (navigator.clipboard && window.isSecureContext) navigator.clipboard.writeText(text).catch(byCommand);
    else byCommand();
  }

  // ---- dialog layers (in the page that asked for them)

  function openLayer(v) {
    const size = LAYER_SIZES[v.kind];
    if (!size || !/^\d+$/.test(String(v.id))) return;
    const backdrop = document.createElement('div');
    backdrop.className = 'fenwix-layer';
    Object.assign(backdrop.style, {
      position: 'fixed', inset: '0', zIndex: '2147483000', display: 'grid', placeItems: 'center',
      background: 'rgba(3, 6, 12, 0.55)',
    });
    const frame = document.createElement('iframe');
    const query = new URLSearchParams({ id: String(v.id) });
    if (v.lang) query.set('lang', v.lang);
    if (v.theme) query.set('theme', v.theme);
    frame.src = `/renderer/${v.kind}.html?` + query;
    frame.title = v.kind;
    frame.dataset.layer = String(v.id);
    Object.assign(frame.style, {
      width: `min(${size[0]}px, calc(100vw - ${2 * MARGIN}px))`,
      height: `min(${size[1]}px, calc(100vh - ${2 * MARGIN}px))`,
      border: '1px solid rgba(128, 140, 160, 0.35)', borderRadius: '12px', background: 'transparent',
      boxShadow: '0 24px 64px -12px rgba(0, 0, 0, 0.55)', colorScheme: 'normal', boxSizing: 'content-box',
    });
    frame.addEventListener('load', () => frame.focus());
    backdrop.appendChild(frame);
    document.body.appendChild(backdrop);
  }

  function layerOf(source) {
    for (const frame of document.querySelectorAll('.fenwix-layer > iframe')) {
      if (frame.contentWindow === source) return frame;
    }
    return null;
  }

  window.addEventListener('message', (event) => {
    if (event.origin !== location.origin || !event.data || typeof event.data.fenwixLayer !== 'string') return;
    const frame = layerOf(event.source);
    if (!frame) return;
    const ask = event.data;
    if (ask.fenwixLayer === 'close') {
      frame.parentElement.remove();
    } else if (ask.fenwixLayer === 'fit' && ask.height > 0) {
      frame.style.height = `min(${Math.round(ask.height)}px, calc(100vh - ${2 * MARGIN}px))`;
    } else if (ask.fenwixLayer === 'download') {
      download(ask.href, ask.name);
    }
  });

  connect();
})();
