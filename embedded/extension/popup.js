// The toolbar pop-up: whether the program is reachable, the switch that stops capturing, what the
// program is downloading now and has finished lately (each opening its details in the program),
// the media found on the current tab, and the buttons that send all of the tab's links or bring
// the program to the front. It only talks to the background worker.
//
// What the pop-up shows is computed by `popupView` and `statusView` from the worker's answers,
// plain functions that node can load; the DOM work is apart. It first shows the last known state
// from storage, then the result of a fresh search for the program. While it is open it asks for
// the program's downloads every second; closed, it asks nothing.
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
      now: 'In Fenwix now',
      idle: 'Nothing is downloading right now.',
      recent: 'Finished lately',
      connecting: 'Connecting…',
      finishing: 'Finishing…',
      done: 'Done',
      details: 'Show in Fenwix',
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
      now: 'اکنون در فنویکس',
      idle: 'الان چیزی در حال دانلود نیست.',
      recent: 'به‌تازگی تمام‌شده',
      connecting: 'در حال اتصال…',
      finishing: 'در حال پایان کار…',
      done: 'تمام شد',
      details: 'نمایش در فنویکس',
    },
  };

  const STATUS_EVERY_MS = 1000;
  const FINISHED_SHOWN = 3;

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

  // The program's downloads as the pop-up lists them, from the worker's "status" answer (null
  // before the first one, or when the program cannot be asked).
  function statusView(status, t) {
    if (!status || !status.online) return { shown: false, running: [], finished: [], showIdle: false };
    const running = (status.running || []).map((d) => {
      const known = d.size > 0;
      const fill = known ? Math.min(1, Math.max(0, d.received / d.size)) : 0;
      let progress;
      if (d.status === 'connecting') progress = t.connecting;
      else if (d.status === 'finishing') progress = t.finishing;
      else progress = known ? `${Math.floor(fill * 100)}%` : page.fmtSize(d.received, t);
      return {
        id: d.id,
        name: d.name,
        progress,
        fill,
        indeterminate: !known || d.status === 'connecting',
        amount: known ? `${page.fmtSize(d.received, t)} / ${page.fmtSize(d.size, t)}` : '',
        speed: d.status === 'downloading' && d.speed > 0 ? `${page.fmtSize(d.speed, t)}/s` : '',
      };
    });
    const finished = (status.finished || []).slice(0, FINISHED_SHOWN)
      .map((d) => ({ id: d.id, name: d.name, done: `${t.done} · `, size: page.fmtSize(d.size, t) }));
    return { shown: true, running, finished, showIdle: running.length === 0 };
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
      texts = t;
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

    let texts = POPUP_TEXTS.fa;

    // One download of the program: its name and what is known of it, each part an element of its
    // own so that names and numbers keep their direction in either language. The entries are
    // kept by download and updated in place each second, so that one under the pointer stays.
    function part(cls) {
      const el = doc.createElement('span');
      el.className = cls;
      return el;
    }

    function setText(el, text) {
      if (el.textContent !== text) el.textContent = text;
    }

    function downloadButton(cls, id, ...children) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = cls;
      button.dataset.id = id;
      button.append(...children);
      button.addEventListener('click', () => sendAndClose({ type: 'showDownload', id }));
      return button;
    }

    function runningEntry(id) {
      const head = part('head');
      head.append(part('name'), part('pct'));
      const bar = part('bar');
      bar.append(doc.createElement('i'));
      const meta = part('meta');
      meta.append(part('amount'), part('speed'));
      return downloadButton('job', id, head, bar, meta);
    }

    function fillRunning(button, d) {
      setText(button.querySelector('.name'), d.name);
      setText(button.querySelector('.pct'), d.progress);
      const bar = button.querySelector('.bar');
      bar.classList.toggle('busy', d.indeterminate);
      bar.firstChild.style.transform = `scaleX(${d.fill})`;
      setText(button.querySelector('.amount'), d.amount);
      setText(button.querySelector('.speed'), d.speed);
    }

    function finishedEntry(id) {
      const head = part('head');
      const amount = part('amount');
      amount.append(part('said'), part('size'));
      head.append(part('name'), amount);
      return downloadButton('job done', id, head);
    }

    function fillFinished(button, d) {
      setText(button.querySelector('.name'), d.name);
      setText(button.querySelector('.said'), d.done);
      setText(button.querySelector('.size'), d.size);
    }

    // Makes `list` hold one entry per item, in order, reusing the entries it has.
    function keyed(list, items, make, fill) {
      const had = new Map([...list.children].map((el) => [el.dataset.id, el]));
      const entries = items.map((d) => {
        const el = had.get(d.id) || make(d.id);
        fill(el, d);
        el.title = texts.details;
        return el;
      });
      const same = entries.length === list.children.length && entries.every((el, i) => list.children[i] === el);
      if (!same) list.replaceChildren(...entries);
      list.hidden = entries.length === 0;
    }

    function renderStatus(view) {
      $('now').hidden = !view.shown;
      if (!view.shown) return;
      setText($('nowTitle'), texts.now);
      setText($('idle'), texts.idle);
      $('idle').hidden = !view.showIdle;
      keyed($('running'), view.running, runningEntry, fillRunning);
      setText($('recentTitle'), texts.recent);
      $('recentTitle').hidden = view.finished.length === 0;
      keyed($('finished'), view.finished, finishedEntry, fillFinished);
    }

    async function refreshStatus() {
      const status = await message({ type: 'status' });
      renderStatus(statusView(status, texts));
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
      if (answer && answer.online) {
        await refreshStatus();
        root.setInterval(refreshStatus, STATUS_EVERY_MS);
      }
      doc.body.classList.add('ready');
    })();
  }

  const exported = { POPUP_TEXTS, entryLabel, popupView, statusView };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = exported;
    return;
  }
  const api = root.browser || root.chrome;
  if (api && api.runtime && root.document) startPopup(api);
})(typeof globalThis !== 'undefined' ? globalThis : this);
