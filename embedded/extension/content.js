// The page script: runs in every frame of every http and https page and adds a "download" button
// next to links to files and a "download this video" panel on video and audio players. It never
// talks to the program itself; everything goes to the background worker as messages.
//
// All visible parts live in one zero-size custom element with a closed shadow root, so page styles
// cannot reach them and they cannot disturb the page. Nothing is done per link while the page
// loads: a link is examined only when the pointer reaches it.
//
// The pop-up loads this file too, for the size and name helpers; the overlay starts only on web
// pages. The helpers are plain functions that node can load.
(function (root) {
  'use strict';

  const TEXTS = {
    en: {
      link: 'Download with Fenwix',
      video: 'Download this video',
      audio: 'Download this audio',
      sent: 'Sent to Fenwix',
      offline: 'Fenwix isn’t running — open the app',
      hide: 'Hide',
      stream: 'HLS stream',
      unknown: 'unknown size',
    },
    fa: {
      link: 'دانلود با فنویکس',
      video: 'دانلود این ویدیو',
      audio: 'دانلود این صوت',
      sent: 'به فنویکس فرستاده شد',
      offline: 'فنویکس اجرا نیست — برنامه را باز کنید',
      hide: 'پنهان کردن',
      stream: 'پخش جریانی HLS',
      unknown: 'حجم نامشخص',
    },
  };
  // What the page script assumes until it has read the worker's configuration.
  const DEFAULT_CFG = {
    enabled: true, paused: false, online: false, captureExts: [], linkButton: true, videoPanel: true, language: 'fa',
  };
  const HLS_URL = /\.m3u8(\?|$)/i;

  const BUTTON_WIDTH = 130;
  const BUTTON_HIDE_MS = 450;
  const PANEL_WIDTH = 200;
  const PANEL_HIDE_MS = 3500;
  const PANEL_AFTER_PLAY_MS = 5000;
  const PANEL_LEAVE_MS = 1500;
  const POINTER_EVERY_MS = 120;
  const TOAST_MS = 2600;

  // ---- Plain helpers ----

  function textsFor(language) {
    return language === 'en' ? TEXTS.en : TEXTS.fa;
  }

  function overlayActive(cfg) {
    return cfg.enabled !== false && !cfg.paused && cfg.online === true;
  }

  function isHttpURL(url) {
    return typeof url === 'string' && /^https?:\/\//i.test(url);
  }

  function kindOfURL(url) {
    return HLS_URL.test(url) ? 'hls' : 'file';
  }

  // "unknown size" for nothing sensible; otherwise B, KB, MB or GB, one decimal below 100.
  function fmtSize(bytes, t) {
    if (typeof bytes !== 'number' || !(bytes > 0)) return t.unknown;
    const units = ['B', 'KB', 'MB', 'GB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    return `${value >= 100 || unit === 0 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
  }

  // 1 to 12 letters or digits after the last ".", lower-cased; "" otherwise.
  function extensionOf(name) {
    const text = String(name || '');
    const dot = text.lastIndexOf('.');
    if (dot < 0) return '';
    const ext = text.slice(dot + 1);
    return /^[\p{L}\p{N}]{1,12}$/u.test(ext) ? ext.toLowerCase() : '';
  }

  // Whether a link leads to a file the program takes: by its path's extension, else by the name in
  // its "download" attribute, or an HLS playlist. `exts` is a Set of lower-case extensions.
  function linkIsFile(url, downloadName, exts) {
    let u;
    try {
      u = new URL(url);
    } catch {
      return false;
    }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
    let path = u.pathname;
    try {
      path = decodeURIComponent(path);
    } catch {
      // An undecodable path is judged as it stands.
    }
    const pathExt = extensionOf(path);
    if (pathExt && exts.has(pathExt)) return true;
    const nameExt = extensionOf(downloadName);
    if (nameExt && exts.has(nameExt)) return true;
    return /\.m3u8$/i.test(path);
  }

  // Where the link button goes for a link box r, button width w and viewport width v: right of
  // the link, else left of it, else under it.
  function buttonPlace(r, w, v) {
    let x = r.right + 8;
    if (x + w > v - 6) x = Math.max(6, r.left - w - 8);
    if (x < 6) x = Math.min(v - w - 6, r.left);
    let y = r.top + r.height / 2 - 14;
    if (r.width > v * 0.6 || x === r.left) y = r.bottom + 4;
    return { x: Math.round(x), y: Math.round(Math.max(4, y)) };
  }

  // Where a player's panel goes: its top corner on the reading side's end, inside the viewport.
  function panelPlace(r, w, v, rtl) {
    const x = rtl ? r.left + 10 : r.right - w - 10;
    return {
      x: Math.round(Math.min(Math.max(x, 6), v - w - 6)),
      y: Math.round(Math.max(6, r.top + 10)),
    };
  }

  // The percent-decoded last path segment of a URL, or the URL itself.
  function lastSegmentName(url) {
    try {
      const segments = new URL(url).pathname.split('/');
      return decodeURIComponent(segments[segments.length - 1]) || url;
    } catch {
      return url;
    }
  }

  // What a player's panel offers: the tab's sniffed media, then the player's own source.
  function mediaCandidates(cache, source) {
    const seen = new Set();
    const out = [];
    for (const item of cache || []) {
      if (!item || !isHttpURL(item.url) || seen.has(item.url)) continue;
      seen.add(item.url);
      out.push(item);
    }
    if (isHttpURL(source) && !seen.has(source)) {
      out.push({ url: source, kind: kindOfURL(source), mime: '', size: -1 });
    }
    return out;
  }

  function candidateLabel(item, t) {
    const name = lastSegmentName(item.url);
    const subtype = String(item.mime || '').split('/')[1] || '';
    let kindText;
    if (item.kind === 'hls') kindText = t.stream;
    else kindText = (subtype || extensionOf(name) || 'file').toUpperCase();
    return { title: item.kind === 'hls' ? kindText : `${kindText} · ${fmtSize(item.size, t)}`, name };
  }

  // ---- The overlay ----

  const FONT = "Vazirmatn, 'Segoe UI', Tahoma, system-ui, sans-serif";
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const GRADIENT = 'linear-gradient(120deg, #22d3ee, #6366f1 58%, #a855f7)';
  const STYLE = `
    * { box-sizing: border-box; }
    button { all: unset; box-sizing: border-box; cursor: pointer; }
    .fx { font-family: ${FONT}; -webkit-font-smoothing: antialiased; }
    .link { position: fixed; display: flex; align-items: center; gap: 6px; height: 28px; padding: 0 12px 0 10px;
      border-radius: 999px; background: ${GRADIENT}; color: #fff; font: 700 12.5px/1 ${FONT}; white-space: nowrap;
      box-shadow: 0 6px 18px rgba(79, 70, 229, .35); opacity: 0; visibility: hidden; transform: translateY(4px);
      pointer-events: none; transition: opacity .16s ease, transform .16s ease, visibility 0s linear .16s; }
    .link.on { opacity: 1; visibility: visible; transform: none; pointer-events: auto;
      transition: opacity .16s ease, transform .16s ease; }
    .link svg { width: 14px; height: 14px; flex: none; }
    .panel { position: fixed; min-width: 190px; max-width: 360px; padding: 6px; border-radius: 12px;
      background: rgba(12, 16, 26, .9); backdrop-filter: blur(10px); -webkit-backdrop-filter: blur(10px);
      border: 1px solid rgba(255, 255, 255, .08); box-shadow: 0 12px 32px rgba(0, 0, 0, .45); color: #e7ecf6;
      font: 13px/1.4 ${FONT}; display: none; }
    .panel.on { display: block; }
    .row { display: flex; gap: 6px; }
    .main { flex: 1; display: flex; align-items: center; gap: 8px; height: 36px; padding: 0 12px; border-radius: 9px;
      background: ${GRADIENT}; color: #fff; font-weight: 700; white-space: nowrap; }
    .main svg { width: 16px; height: 16px; flex: none; }
    .side { width: 32px; height: 36px; display: grid; place-items: center; border-radius: 9px;
      background: rgba(255, 255, 255, .08); color: #cbd5e1; }
    .side:hover { background: rgba(255, 255, 255, .16); color: #fff; }
    .side svg { width: 15px; height: 15px; }
    .side[hidden] { display: none; }
    .list { display: none; max-height: 220px; overflow: auto; margin-top: 6px; }
    .list.open { display: block; }
    .item { display: block; width: 100%; padding: 7px 9px; border-radius: 8px; text-align: start; }
    .item:hover { background: rgba(255, 255, 255, .09); }
    .item b { display: block; font-size: 12px; font-weight: 700; color: #fff; }
    .item span { display: block; font-size: 11.5px; color: #94a3b8; overflow: hidden; text-overflow: ellipsis;
      white-space: nowrap; direction: ltr; unicode-bidi: plaintext; text-align: start; }
    .toast { position: fixed; right: 20px; bottom: 20px; display: flex; align-items: center; gap: 10px;
      max-width: 420px; padding: 9px 14px 9px 9px; border-radius: 12px; background: rgba(12, 16, 26, .92); color: #fff;
      font: 13px/1.4 ${FONT}; box-shadow: 0 10px 28px rgba(0, 0, 0, .4); opacity: 0; visibility: hidden; pointer-events: none;
      transform: translateY(6px); transition: opacity .18s ease, transform .18s ease, visibility 0s linear .18s; }
    .toast[dir="rtl"] { padding: 9px 9px 9px 14px; }
    .toast.on { opacity: 1; visibility: visible; transform: none; transition: opacity .18s ease, transform .18s ease; }
    .icon { width: 26px; height: 26px; flex: none; display: grid; place-items: center; border-radius: 8px; background: ${GRADIENT}; }
    .toast.bad .icon { background: #ef4444; }
    .icon svg { width: 15px; height: 15px; }
  `;
  // Icon paths on a 24 x 24 grid: [path, filled].
  const ICONS = {
    bolt: ['M13 2 4.5 13.5H11l-1 8.5 8.5-11.5H12z', true],
    cross: ['M6 6l12 12M18 6 6 18', false],
    chevron: ['m6 9 6 6 6-6', false],
    close: ['M7 7l10 10M17 7 7 17', false],
  };

  function startOverlay(api) {
    if (root.__fenwixOverlay) return;
    root.__fenwixOverlay = true;

    const doc = root.document;
    const isGecko = String(api.runtime.getURL('')).startsWith('moz-extension:');
    let cfg = { ...DEFAULT_CFG };
    let exts = new Set();
    let t = TEXTS.fa;
    let dir = 'rtl';
    let mediaCache = [];
    let host = null;
    let shadow = null;

    const message = (msg) => Promise.resolve().then(() => api.runtime.sendMessage(msg)).catch(() => undefined);
    const active = () => overlayActive(cfg);
    const viewportWidth = () => doc.documentElement.clientWidth || root.innerWidth;

    function element(tag, className, parent) {
      const el = doc.createElement(tag);
      if (className) el.className = className;
      if (parent) parent.appendChild(el);
      return el;
    }

    function icon(name, parent) {
      const [d, filled] = ICONS[name];
      const svg = doc.createElementNS(SVG_NS, 'svg');
      svg.setAttribute('viewBox', '0 0 24 24');
      svg.setAttribute('aria-hidden', 'true');
      const path = doc.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      if (filled) {
        path.setAttribute('fill', 'currentColor');
      } else {
        path.setAttribute('fill', 'none');
        path.setAttribute('stroke', 'currentColor');
        path.setAttribute('stroke-width', '2.4');
        path.setAttribute('stroke-linecap', 'round');
        path.setAttribute('stroke-linejoin', 'round');
      }
      svg.appendChild(path);
      parent.appendChild(svg);
      return svg;
    }

    // The host goes into the full-screen element (a player's container) so that it stays
    // visible there; a full-screen video or audio element cannot show children.
    function hostParent() {
      const full = doc.fullscreenElement;
      if (full && full.localName !== 'video' && full.localName !== 'audio') return full;
      return doc.documentElement;
    }

    function layer() {
      if (!host) {
        host = doc.createElement('fenwix-overlay');
        host.setAttribute('style', 'position:fixed!important;top:0!important;left:0!important;width:0!important;' +
          'height:0!important;z-index:2147483647!important;display:block!important;');
        shadow = host.attachShadow({ mode: 'closed' });
        element('style', '', shadow).textContent = STYLE;
        doc.addEventListener('fullscreenchange', () => hostParent().appendChild(host));
      }
      if (host.parentNode !== hostParent()) hostParent().appendChild(host);
      return shadow;
    }

    // ---- Toast ----

    let toastEl = null;
    let toastTimer = 0;

    function toast(text, ok) {
      const parent = layer();
      if (!toastEl) toastEl = element('div', 'toast fx', parent);
      toastEl.textContent = '';
      icon(ok ? 'bolt' : 'cross', element('span', 'icon', toastEl));
      element('span', '', toastEl).textContent = text;
      toastEl.dir = dir;
      toastEl.classList.toggle('bad', !ok);
      toastEl.classList.add('on');
      clearTimeout(toastTimer);
      toastTimer = setTimeout(() => toastEl.classList.remove('on'), TOAST_MS);
    }

    async function sendToFenwix(d) {
      const answer = await message({
        type: 'download', url: d.url, filename: d.filename || '', kind: d.kind || 'file', source: d.source,
        referrer: root.location.href, title: doc.title,
      });
      const ok = Boolean(answer && answer.ok);
      toast(ok ? t.sent : t.offline, ok);
      return ok;
    }

    // ---- Links ----

    function hrefOf(a) {
      if (typeof a.href === 'string') return a.href;
      try {
        return new URL(a.getAttribute('href') || '', doc.baseURI).href;
      } catch {
        return '';
      }
    }

    // The link the event happened in, through open shadow roots too.
    function linkOf(event) {
      for (const node of event.composedPath()) {
        if (node === host) return null;
        if ((node.localName === 'a' || node.localName === 'area') && node.hasAttribute && node.hasAttribute('href')) return node;
      }
      return null;
    }

    const fileLink = (a) => linkIsFile(hrefOf(a), a.getAttribute('download') || '', exts);

    let button = null;
    let buttonLink = null;
    let buttonWidth = BUTTON_WIDTH;
    let buttonTimer = 0;

    function placeButton() {
      const r = buttonLink.getBoundingClientRect();
      const { x, y } = buttonPlace(r, buttonWidth, viewportWidth());
      button.style.left = `${x}px`;
      button.style.top = `${y}px`;
    }

    function showButton(link) {
      const parent = layer();
      if (!button) {
        button = element('button', 'link fx', parent);
        icon('bolt', button);
        element('span', '', button);
        button.addEventListener('mouseenter', () => clearTimeout(buttonTimer));
        button.addEventListener('mouseleave', () => hideButtonLater());
        button.addEventListener('click', (e) => {
          e.preventDefault();
          e.stopImmediatePropagation();
          const link = buttonLink;
          hideButton();
          if (link) {
            const url = hrefOf(link);
            sendToFenwix({ url, filename: link.getAttribute('download') || '', kind: kindOfURL(url) });
          }
        });
      }
      clearTimeout(buttonTimer);
      buttonLink = link;
      // The width is measured only when the text changes: a measurement forces a layout.
      const fresh = button.lastChild.textContent !== t.link;
      if (fresh) {
        button.lastChild.textContent = t.link;
        button.dir = dir;
      }
      placeButton();
      button.classList.add('on');
      if (fresh) {
        buttonWidth = Math.round(button.getBoundingClientRect().width) || BUTTON_WIDTH;
        placeButton();
      }
    }

    function hideButton() {
      clearTimeout(buttonTimer);
      buttonLink = null;
      if (button) button.classList.remove('on');
    }

    function hideButtonLater() {
      clearTimeout(buttonTimer);
      buttonTimer = setTimeout(hideButton, BUTTON_HIDE_MS);
    }

    function onPointerOver(e) {
      if (!active() || !cfg.linkButton) return;
      const link = linkOf(e);
      if (!link) return;
      if (link === buttonLink) {
        clearTimeout(buttonTimer);
        return;
      }
      if (fileLink(link)) showButton(link);
    }

    function onPointerOut(e) {
      if (!buttonLink || linkOf(e) !== buttonLink) return;
      if (e.relatedTarget && buttonLink.contains(e.relatedTarget)) return;
      hideButtonLater();
    }

    // Firefox offers no hook before a download starts, so file links are taken over on click:
    // after the page's own handlers, only plain main-button clicks, and only the user's own
    // (a click a page script made is not taken over; its download meets the worker's download
    // hook like any other). When the program cannot take it, the link is clicked again from here,
    // which, being no click of the user's, goes through, and the browser downloads the file.
    async function onClickInGecko(e) {
      if (!e.isTrusted || e.defaultPrevented || e.button !== 0 || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const link = linkOf(e);
      if (!link || !active() || !fileLink(link)) return;
      e.preventDefault();
      const url = hrefOf(link);
      const ok = await sendToFenwix({ url, filename: link.getAttribute('download') || '', kind: kindOfURL(url), source: 'intercept' });
      if (!ok) {
        await message({ type: 'bypass' });
        link.click();
      }
    }

    // ---- Player panels ----

    const panels = new WeakMap();
    const shown = new Set();

    function buildPanel(el) {
      const state = { el, closed: false, hovered: false, timer: 0, candidates: [], key: '' };
      const panel = element('div', 'panel fx', layer());
      const row = element('div', 'row', panel);
      const main = element('button', 'main', row);
      icon('bolt', main);
      element('span', '', main);
      const more = element('button', 'side', row);
      icon('chevron', more);
      const close = element('button', 'side', row);
      icon('close', close);
      const list = element('div', 'list', panel);
      Object.assign(state, { panel, main, more, close, list });

      main.addEventListener('click', (e) => {
        e.stopPropagation();
        if (state.candidates.length === 1) {
          hidePanel(state);
          sendToFenwix(state.candidates[0]);
        } else {
          list.classList.toggle('open');
        }
      });
      more.addEventListener('click', (e) => {
        e.stopPropagation();
        list.classList.toggle('open');
      });
      close.addEventListener('click', (e) => {
        e.stopPropagation();
        state.closed = true;
        hidePanel(state);
      });
      panel.addEventListener('mouseenter', () => {
        state.hovered = true;
        clearTimeout(state.timer);
      });
      panel.addEventListener('mouseleave', () => {
        state.hovered = false;
        clearTimeout(state.timer);
        state.timer = setTimeout(() => hidePanel(state), PANEL_LEAVE_MS);
      });
      return state;
    }

    function fillPanel(state, candidates) {
      const key = `${t.video}\n${candidates.map((c) => `${c.url} ${c.size} ${c.mime}`).join('\n')}`;
      state.candidates = candidates;
      const isAudio = state.el.localName === 'audio';
      state.main.lastChild.textContent = isAudio ? t.audio : t.video;
      state.close.title = t.hide;
      state.more.hidden = candidates.length < 2;
      state.panel.dir = dir;
      if (key === state.key) return;
      state.key = key;
      state.list.textContent = '';
      state.list.classList.remove('open');
      for (const c of candidates) {
        const label = candidateLabel(c, t);
        const entry = element('button', 'item', state.list);
        element('b', '', entry).textContent = label.title;
        element('span', '', entry).textContent = label.name;
        entry.title = c.url;
        entry.addEventListener('click', (e) => {
          e.stopPropagation();
          hidePanel(state);
          sendToFenwix(c);
        });
      }
    }

    function placePanel(state) {
      const r = state.el.getBoundingClientRect();
      if (!state.el.isConnected || r.bottom <= 0 || r.top >= root.innerHeight) {
        hidePanel(state);
        return;
      }
      const width = Math.round(state.panel.getBoundingClientRect().width) || PANEL_WIDTH;
      const { x, y } = panelPlace(r, width, viewportWidth(), dir === 'rtl');
      state.panel.style.left = `${x}px`;
      state.panel.style.top = `${y}px`;
    }

    function hidePanel(state) {
      clearTimeout(state.timer);
      state.panel.classList.remove('on');
      state.list.classList.remove('open');
      shown.delete(state);
    }

    function showPanel(el, delay = PANEL_HIDE_MS) {
      if (!active() || !cfg.videoPanel) return;
      const existing = panels.get(el);
      if (existing && existing.closed) return;
      const r = el.getBoundingClientRect();
      const bigEnough = el.localName === 'audio' ? r.width >= 120 : r.width >= 200 && r.height >= 110;
      if (!bigEnough || r.bottom <= 0 || r.top >= root.innerHeight) return;
      const state = existing || buildPanel(el);
      panels.set(el, state);
      const candidates = mediaCandidates(mediaCache, el.currentSrc || el.src || '');
      if (!candidates.length) {
        hidePanel(state);
        return;
      }
      layer();
      fillPanel(state, candidates);
      state.panel.classList.add('on');
      shown.add(state);
      placePanel(state);
      clearTimeout(state.timer);
      if (!state.hovered) state.timer = setTimeout(() => hidePanel(state), delay);
    }

    const players = [doc.getElementsByTagName('video'), doc.getElementsByTagName('audio')];
    let lastPointerCheck = -Infinity;
    let pointerTimer = 0;
    let pointer = null;

    // Players often lay other layers over their media element, so the pointer's position is
    // tested against each player's box rather than the event's target.
    function checkPointer() {
      pointerTimer = 0;
      lastPointerCheck = root.performance.now();
      if (!active() || !cfg.videoPanel || !pointer) return;
      const { x, y } = pointer;
      for (const collection of players) {
        for (const el of collection) {
          const r = el.getBoundingClientRect();
          if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) showPanel(el);
        }
      }
    }

    function onPointerMove(e) {
      pointer = { x: e.clientX, y: e.clientY };
      if (pointerTimer) return;
      const wait = lastPointerCheck + POINTER_EVERY_MS - root.performance.now();
      if (wait <= 0) checkPointer();
      else pointerTimer = setTimeout(checkPointer, wait);
    }

    async function fetchMedia() {
      const answer = await message({ type: 'getMedia' });
      mediaCache = answer && Array.isArray(answer.list) ? answer.list : [];
    }

    async function onPlay(e) {
      const el = e.target;
      if (!el || (el.localName !== 'video' && el.localName !== 'audio')) return;
      await fetchMedia();
      showPanel(el, PANEL_AFTER_PLAY_MS);
    }

    function onScroll() {
      hideButton();
      for (const state of shown) placePanel(state);
    }

    // ---- Configuration ----

    function applyCfg(next) {
      cfg = { ...DEFAULT_CFG, ...(next && typeof next === 'object' ? next : {}) };
      exts = new Set(Array.isArray(cfg.captureExts) ? cfg.captureExts.map((e) => String(e).toLowerCase()) : []);
      t = textsFor(cfg.language);
      dir = cfg.language === 'en' ? 'ltr' : 'rtl';
      if (!active() || !cfg.linkButton) hideButton();
      if (!active() || !cfg.videoPanel) for (const state of [...shown]) hidePanel(state);
    }

    Promise.resolve().then(() => api.storage.local.get('cfg')).then((stored) => applyCfg(stored && stored.cfg), () => {});
    fetchMedia();
    api.storage.onChanged.addListener((changes, area) => {
      if (area === 'local' && changes.cfg) applyCfg(changes.cfg.newValue);
    });
    api.runtime.onMessage.addListener((msg) => {
      if (msg && msg.type === 'media-updated') fetchMedia();
    });

    const passive = { capture: true, passive: true };
    doc.addEventListener('mouseover', onPointerOver, passive);
    doc.addEventListener('mouseout', onPointerOut, passive);
    doc.addEventListener('pointermove', onPointerMove, passive);
    doc.addEventListener('play', onPlay, true);
    root.addEventListener('scroll', onScroll, passive);
    root.addEventListener('resize', onScroll, passive);
    // Alt+click leaves the next download to the browser: the user's Alt+click, never a page's.
    root.addEventListener('click', (e) => {
      if (e.isTrusted && e.altKey && linkOf(e)) message({ type: 'bypass' });
    }, true);
    if (isGecko) root.addEventListener('click', onClickInGecko);
    if (root.top === root) root.addEventListener('focus', () => message({ type: 'syncCfg' }));
  }

  const exported = {
    TEXTS, DEFAULT_CFG, textsFor, overlayActive, isHttpURL, kindOfURL, fmtSize, extensionOf, linkIsFile,
    buttonPlace, panelPlace, lastSegmentName, mediaCandidates, candidateLabel,
  };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = exported;
    return;
  }
  root.FenwixPage = exported;
  const api = root.browser || root.chrome;
  const onWebPage = root.location && /^https?:$/.test(root.location.protocol);
  if (onWebPage && api && api.runtime && api.runtime.id) startOverlay(api);
})(typeof globalThis !== 'undefined' ? globalThis : this);
