// The stand-in for the native side of the message channel, installed in a page before its scripts
// run. It has the shape the program gives pages (`window.chrome.webview` with `postMessage` and
// "message" events carrying text), records every message, answers requests from fixtures or
// handlers, and lets a test push events or raw texts.
'use strict';

// Runs inside the page: it must not refer to anything outside itself.
function installStandin(fixtures, makeHandlers) {
  const listeners = [];
  const deliver = (text) => {
    for (const fn of listeners.slice()) fn({ data: text });
  };
  const standin = {
    sent: [],
    fixtures,
    handlers: {},
    push(ev, v) {
      deliver('F:' + JSON.stringify({ ev, v: v === undefined ? null : v }));
    },
    raw(text) {
      deliver(text);
    },
    async answer(message) {
      const args = message.a || [];
      try {
        let value;
        if (Object.prototype.hasOwnProperty.call(standin.handlers, message.c)) value = await standin.handlers[message.c](...args);
        else if (Object.prototype.hasOwnProperty.call(standin.fixtures, message.c)) value = standin.fixtures[message.c];
        else return { r: message.i, e: 'blocked channel ' + message.c };
        if (value && typeof value === 'object' && typeof value.__error === 'string') return { r: message.i, e: value.__error };
        return value === undefined || value === null ? { r: message.i } : { r: message.i, v: value };
      } catch (err) {
        return { r: message.i, e: 'internal error' };
      }
    },
  };
  if (makeHandlers) standin.handlers = makeHandlers(standin) || {};
  window.__standin = standin;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(text) {
      standin.sent.push(text);
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      if (!message || !message.i) return;
      standin.answer(message).then((reply) => setTimeout(() => deliver('F:' + JSON.stringify(reply)), 0));
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    removeEventListener(type, fn) {
      const at = listeners.indexOf(fn);
      if (type === 'message' && at >= 0) listeners.splice(at, 1);
    },
  };
}

module.exports = { installStandin };
