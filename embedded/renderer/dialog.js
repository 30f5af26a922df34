// What the dialog windows' pages (add, batch, completion pop-up) share: the id in the page
// address, requests to the native side, the header's logo and buttons, and whether new settings
// change the page's language or theme. Published as `FenwixDialog`; node loads the parts that
// need no document.
(function (root) {
  'use strict';

  // The dialog id of the page address ("?id=7"), a number when it is one.
  function idFrom(search) {
    const raw = new URLSearchParams(search || '').get('id') || '';
    return /^\d+$/.test(raw) ? Number(raw) : raw;
  }

  // The language and theme the native side put in the page address ("&lang=en&theme=light"), so
  // that the page is drawn in them before its contents arrive; null when it put none.
  function envFrom(search) {
    const query = new URLSearchParams(search || '');
    const env = {};
    if (['fa', 'en'].includes(query.get('lang'))) env.language = query.get('lang');
    if (['dark', 'light'].includes(query.get('theme'))) env.theme = query.get('theme');
    return Object.keys(env).length ? env : null;
  }

  function envChanged(before, after) {
    if (!before || !after) return true;
    return before.language !== after.language || before.theme !== after.theme;
  }

  function invoke(channel, ...args) {
    const api = root.fenwix;
    return api ? api.invoke(channel, ...args) : Promise.reject(new Error('no bridge'));
  }

  function on(event, fn) {
    if (root.fenwix) root.fenwix.on(event, fn);
  }

  // Fire and forget: window commands and requests whose answer changes nothing.
  function send(channel, ...args) {
    invoke(channel, ...args).catch((err) => console.error('fenwix:', channel, err && err.message));
  }

  // The header: the logo mark, and the minimise and close buttons when the page has them.
  function bindHead() {
    const doc = root.document;
    const logo = doc.getElementById('logo');
    if (logo) logo.innerHTML = root.F.logoSvg();
    const min = doc.getElementById('min');
    if (min) min.addEventListener('click', () => send('win:minimize'));
    const close = doc.getElementById('close');
    if (close) close.addEventListener('click', () => send('win:close'));
  }

  // The start every dialog page shares: the texts in place, then the answer of the native side's
  // "<page>:init". Null when the dialog is gone; the window is then closed.
  async function begin(channel, id) {
    root.F.applyI18n(root.document);
    let answer = null;
    try {
      answer = await invoke(channel, id);
    } catch (err) {
      console.error('fenwix:', channel, err.message);
    }
    if (answer && typeof answer === 'object') return answer;
    send('win:close');
    return null;
  }

  // Hands the dialog's download(s) to the native side: null when it took them, else the error
  // text to show (the page then lets the user try again).
  async function confirm(channel, id, download) {
    let answer;
    try {
      answer = await invoke(channel, id, download);
    } catch (err) {
      answer = { error: err.message };
    }
    return answer && answer.ok ? null : (answer && answer.error) || 'invalid';
  }

  // The folder picker starting at `start`: the chosen path, or null when cancelled.
  async function pickFolder(start) {
    try {
      const chosen = await invoke('dialog:folder', start);
      return typeof chosen === 'string' && chosen ? chosen : null;
    } catch (err) {
      console.error('fenwix: dialog:folder', err.message);
      return null;
    }
  }

  // The suggestions of a folder field: the recently used folders of the settings, and in a browser
  // tab also the existing folders that complete what is typed (the field has no picker there).
  const completing = new WeakMap(); // list -> its completion
  function fillRecent(list, settings) {
    const dirs = settings && Array.isArray(settings.recentDirs) ? settings.recentDirs : [];
    const field = root.F.web && root.document.querySelector(`input[list="${list.id}"]`);
    if (!field) {
      list.replaceChildren(...dirs.map((d) => root.F.h('option', { value: d })));
    } else if (completing.has(list)) {
      completing.get(list).setGiven(dirs);
    } else {
      completing.set(list, root.F.completeFolders(field, list, dirs));
    }
  }

  const FenwixDialog = { idFrom, envFrom, envChanged, invoke, on, send, bindHead, begin, confirm, pickFolder, fillRecent };
  root.FenwixDialog = FenwixDialog;
  // Without it the page would be laid out first in its built-in language and theme, then again
  // in the user's when the contents come.
  const early = root.location && root.F ? envFrom(root.location.search) : null;
  if (early) root.F.applyEnv(early);
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixDialog;
})(typeof globalThis !== 'undefined' ? globalThis : this);
