// The main page's forms in a browser tab (the web interface), for what a desktop window does
// natively: completion pop-ups become the page's notices, and the browser's own notifications
// while the tab is hidden, when the user allows them; links come from a file the browser opens or
// from the browser's clipboard (pasted by hand where a page of plain HTTP may not read it); the
// folder of a download is told rather than opened. Published as `FenwixWeb` in a browser tab, null
// in a window.
(function () {
  'use strict';

  const F = window.F;
  if (!F.web) {
    window.FenwixWeb = null;
    return;
  }
  const { h } = F;
  const t = (key, vars) => F.t(key, vars);
  const isolate = (text) => '\u2068' + text + '\u2069';
  const NOTICE_MS = 6000;
  const TEXT_FILE_BYTES = 16 * 1024 * 1024;

  // ---- completion pop-ups

  function notify(text, tag) {
    if (!('Notification' in window) || Notification.permission !== 'granted' || !document.hidden) return;
    try {
      new Notification(t('app.name'), { body: text, tag });
    } catch (err) {
      console.error('fenwix: notification', err.message);
    }
  }

  function onPopup(popup) {
    const view = popup && popup.view;
    if (!view || typeof view.filename !== 'string') return;
    const done = popup.kind === 'done';
    const text = t(done ? 'web.done' : 'web.failed', { name: isolate(view.filename) });
    F.toast(text, { icon: done ? 'checkCircle' : 'alert', ms: NOTICE_MS });
    notify(text, view.id);
  }

  if (window.fenwix) window.fenwix.on('ui:popup', onPopup);

  // A row of the settings: whether the browser may notify, and the button that asks it.
  function notificationRow() {
    const state = () => ('Notification' in window ? Notification.permission : 'denied');
    const status = h('span', { class: 'hint' });
    const button = h('button', { type: 'button', class: 'btn sm', html: F.icon('bolt', 'sm') }, h('span', { text: t('set.remote.notifyAllow') }));
    const show = () => {
      const now = state();
      button.hidden = now !== 'default';
      status.textContent = now === 'granted' ? t('set.remote.notifyOn') : now === 'denied' ? t('set.remote.notifyBlocked') : '';
    };
    button.addEventListener('click', async () => {
      try {
        await Notification.requestPermission();
      } catch (err) {
        console.error('fenwix: notification permission', err.message);
      }
      show();
    });
    show();
    return h('div', { class: 'switch-row notify-row' },
      h('span', { class: 'set-text' }, h('span', { class: 'set-label', text: t('set.remote.notify') }), h('span', { class: 'hint', text: t('set.remote.notifyHint') })),
      h('span', { class: 'notify-state' }, status, button));
  }

  // ---- links from a file or the clipboard

  function pickTextFile() {
    return new Promise((resolve) => {
      const input = h('input', { type: 'file', accept: '.txt,.lst,.list,.csv,text/plain', style: { display: 'none' } });
      input.addEventListener('change', async () => {
        const file = input.files && input.files[0];
        input.remove();
        if (!file) return resolve(null);
        try {
          resolve(await file.slice(0, TEXT_FILE_BYTES).text());
        } catch {
          resolve('');
        }
      });
      input.addEventListener('cancel', () => {
        input.remove();
        resolve(null);
      });
      document.body.appendChild(input);
      input.click();
    });
  }

  // A page of plain HTTP from another computer may not read the clipboard: the user pastes.
  function pasteLinks() {
    return new Promise((resolve) => {
      const area = h('textarea', { class: 'field ltr paste-links', rows: 8, spellcheck: 'false', dir: 'ltr' });
      let answer = null;
      F.openModal({
        title: t('tb.addClipboard'),
        body: area,
        cls: 'paste-modal',
        actions: [
          { label: t('btn.cancel') },
          { label: t('btn.ok'), kind: 'primary', onClick: () => { answer = area.value; } },
        ],
        onClose: () => resolve(answer),
      });
      setTimeout(() => area.focus(), 0);
    });
  }

  async function linksFrom(source) {
    if (source === 'file') return pickTextFile();
    if (navigator.clipboard && navigator.clipboard.readText && window.isSecureContext) {
      try {
        return await navigator.clipboard.readText();
      } catch {
        // refused: the user pastes instead
      }
    }
    return pasteLinks();
  }

  // ---- folders

  function showFolder(view) {
    if (view && view.dir) F.toast(t('web.savedIn', { dir: '\u2066' + view.dir + '\u2069' }), { icon: 'folder', ms: NOTICE_MS });
  }

  window.FenwixWeb = { linksFrom, showFolder, notificationRow, onPopup };
})();
