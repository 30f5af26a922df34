// The toolbar pop-up: whether the program is reachable, the switch that stops capturing, the media
// found on the current tab, and the buttons that send all of the tab's links or bring the program
// to the front. It only talks to the background worker.
//
// What the pop-up shows is computed by `popupView` from the worker's answers, a plain function that
// node can load; the DOM work is apart. It first shows the last known state from storage, then the
// result of a fresh search for the program.
(function (root) {
  'use strict';

  const page = typeof module === 'object' && module && module.exports ? require('./content.js') : root.FenwixPage;

  const POPUP_TEXTS = {
    en: {
      name: 'Fenwix',
      on: 'Connected to the app',
      off: 'Fenwix app isn’t running',
      help: 'Open the Fenwix app. Until it runs, downloads are handled by the browser itself.',
      catch: 'Download files with Fenwix',
      media: 'Video & audio found on this page:',
      none: 'Nothing found yet — play the video.',
      all: 'Download all links',
      open: 'Open Fenwix',
      stream: 'HLS stream',
      unknown: 'unknown size',
    },
    fa: {
      name: 'فنویکس',
      on: 'متصل به برنامه',
      off: 'برنامهی فنویکس اجرا نیست',
      help: 'برنامهی فنویکس را باز کنید. تا وقتی باز نباشد، دانلودها با خود مرورگر انجام میشوند.',
      catch: 'دانلود فایلها با فنویکس',
      media: 'ویدیو و صدای پیداشده در این صفحه:',
      none: 'هنوز چیزی پیدا نشده؛ ویدیو را پخش کنید.',
      all: 'دانلود همهی لینکها',
      open: 'باز کردن فنویکس',
      stream: 'پخش جریانی HLS',
      unknown: 'حجم نامشخص',
    },
  };

  function entryLabel(item, t) {
    const subtype = String(item.mime || '').split('/')[1] || '';
    return {
      title: item.kind === 'hls' ? t.stream : `${(subtype || 'file').toUpperCase()} · ${page.fmtSize(item.size, t)}`,
      name: page.lastSegmentName(item.url),
    };
  }

  // Everything the pop-up shows, from the program's reachability, the configuration, the active
  // tab (or null) and that tab's media list.
  function popupView({ online, cfg, tab, list }) {
    const lang = cfg && cfg.language === 'en' ? 'en' : 'fa';
    const t = POPUP_TEXTS[lang];
    const webTab = Boolean(tab && page.isHttpURL(tab.url));
    return {
      lang,
      dir: lang === 'en' ? 'ltr' : 'rtl',
      theme: cfg && cfg.theme === 'light' ? 'light' : 'dark',
      online: Boolean(online),
      texts: t,
      status: online ? t.on : t.off,
      showHelp: !online,
      capturing: !(cfg && cfg.paused),
      entries: (list || []).map((item) => ({ ...entryLabel(item, t), url: item.url, kind: item.kind, disabled: !online })),
      showNone: !(list && list.length),
      allDisabled: !online || !webTab,
      openDisabled: !online,
    };
  }

  // ---- The page ----

  function startPopup(api) {
    const doc = root.document;
    const $ = (id) => doc.getElementById(id);
    const message = (msg) => Promise.resolve().then(() => api.runtime.sendMessage(msg)).catch(() => undefined);
    let tab = null;

    // The message is on its way before the pop-up goes.
    const sendAndClose = (msg) => {
      message(msg);
      root.setTimeout(() => root.close(), 0);
    };

    function render(view) {
      const t = view.texts;
      doc.documentElement.lang = view.lang;
      doc.documentElement.dir = view.dir;
      doc.body.className = view.theme;
      $('name').textContent = t.name;
      $('statusText').textContent = view.status;
      $('dot').classList.toggle('on', view.online);
      $('help').textContent = t.help;
      $('help').hidden = !view.showHelp;
      $('catchText').textContent = t.catch;
      $('catch').checked = view.capturing;
      $('mediaTitle').textContent = t.media;
      $('none').textContent = t.none;
      $('none').hidden = !view.showNone;
      $('all').textContent = t.all;
      $('all').disabled = view.allDisabled;
      $('open').textContent = t.open;
      $('open').disabled = view.openDisabled;
      const media = $('media');
      media.textContent = '';
      media.hidden = view.showNone;
      for (const entry of view.entries) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'entry';
        button.disabled = entry.disabled;
        button.title = entry.url;
        const text = doc.createElement('span');
        text.className = 'text';
        const title = doc.createElement('b');
        title.textContent = entry.title;
        const name = doc.createElement('span');
        name.className = 'name';
        name.textContent = entry.name;
        text.append(title, name);
        const badge = doc.createElement('span');
        badge.className = 'badge';
        badge.setAttribute('aria-hidden', 'true');
        button.append(text, badge);
        button.addEventListener('click', () => sendAndClose({
          type: 'download', tabId: tab.id, url: entry.url, kind: entry.kind, referrer: tab.url || '', title: tab.title || '',
        }));
        media.appendChild(button);
      }
    }

    $('catch').addEventListener('change', (e) => message({ type: 'setPaused', paused: !e.target.checked }));
    $('all').addEventListener('click', () => sendAndClose({ type: 'downloadAll', tabId: tab.id }));
    $('open').addEventListener('click', () => sendAndClose({ type: 'show' }));

    (async () => {
      const refreshed = message({ type: 'refresh' });
      const stored = await Promise.resolve().then(() => api.storage.local.get('cfg')).catch(() => ({}));
      const tabs = await Promise.resolve().then(() => api.tabs.query({ active: true, currentWindow: true })).catch(() => []);
      tab = (tabs && tabs[0]) || null;
      const media = tab ? await message({ type: 'getMedia', tabId: tab.id }) : null;
      const list = media && Array.isArray(media.list) ? media.list : [];
      const cfg = (stored && stored.cfg) || {};
      render(popupView({ online: cfg.online, cfg, tab, list }));
      const answer = await refreshed;
      if (answer && answer.cfg) render(popupView({ online: answer.online, cfg: answer.cfg, tab, list }));
      doc.body.classList.add('ready');
    })();
  }

  const exported = { POPUP_TEXTS, entryLabel, popupView };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = exported;
    return;
  }
  const api = root.browser || root.chrome;
  if (api && api.runtime && root.document) startPopup(api);
})(typeof globalThis !== 'undefined' ? globalThis : this);
