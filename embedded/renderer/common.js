// The toolkit every page shares, published as `window.F`: the element builder, the icon set,
// language, direction and theme, dictionary texts in the markup, toasts, the press ripple, a few
// text helpers and the completion chime. Pages load it after ../shared/i18n.js and before their
// own script. The text helpers need no document, so node can load this file for tests.
(function (root) {
  'use strict';

  const I18n = root.FenwixI18n || require('../shared/i18n.js');
  const doc = root.document;

  // Line drawings on a 24 × 24 grid; stroke, caps and colour come from the style sheets.
  const P = (d) => `<path d="${d}"/>`;
  const C = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
  const R = (x, y, w, h, rx) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${rx}"/>`;
  const DOT = (cx, cy) => `<circle cx="${cx}" cy="${cy}" r="1.25" fill="currentColor" stroke="none"/>`;
  const FILE_OUTLINE = P('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z') + P('M14 3v5h5');
  const ICONS = {
    plus: P('M12 5v14M5 12h14'),
    play: P('M7.5 5.6v12.8a1 1 0 0 0 1.5.86l10.6-6.4a1 1 0 0 0 0-1.72L9 4.74a1 1 0 0 0-1.5.86z'),
    pause: R(6, 5, 4, 14, 1.5) + R(14, 5, 4, 14, 1.5),
    stop: R(6, 6, 12, 12, 2.5),
    trash: P('M4 7h16M9.5 7V4.5h5V7M6.5 7l.9 12.6A1.5 1.5 0 0 0 8.9 21h6.2a1.5 1.5 0 0 0 1.5-1.4L17.5 7M10 11v6M14 11v6'),
    queuePlay: P('M4 6h11M4 11h11M4 16h6') + P('M14.5 13.8v6.4a.6.6 0 0 0 .9.5l5-3.2a.6.6 0 0 0 0-1l-5-3.2a.6.6 0 0 0-.9.5z'),
    queueStop: P('M4 6h11M4 11h11M4 16h6') + R(14.5, 14, 6, 6, 1.2),
    clock: C(12, 12, 9) + P('M12 7v5l3.2 2'),
    gauge: P('M4.6 17.5a8.6 8.6 0 1 1 14.8 0') + P('M12 13.5l4-4.5') + C(12, 13.5, 1.3),
    power: P('M12 3v8.5') + P('M7.2 6.3a7.6 7.6 0 1 0 9.6 0'),
    settings: P('M21 10.2v3.6l-2.2-.2-.8 2.1 1.7 1.4-2.6 2.6-1.4-1.7-2.1.8.2 2.2h-3.6l.2-2.2-2.1-.8-1.4 1.7-2.6-2.6 1.7-1.4-.8-2.1-2.2.2v-3.6l2.2.2.8-2.1-1.7-1.4 2.6-2.6 1.4 1.7 2.1-.8-.2-2.2h3.6l-.2 2.2 2.1.8 1.4-1.7 2.6 2.6-1.7 1.4.8 2.1z') + C(12, 12, 3),
    search: C(11, 11, 6.5) + P('M20 20l-4.4-4.4'),
    x: P('M6 6l12 12M18 6L6 18'),
    minus: P('M5 12h14'),
    folder: P('M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z'),
    folderOpen: P('M3 17.5v-10A1.5 1.5 0 0 1 4.5 6H9l2 2h7a1.5 1.5 0 0 1 1.5 1.5V11') + P('M3 17.5l2.6-5.9a1.5 1.5 0 0 1 1.4-.9h13.3a.9.9 0 0 1 .8 1.3l-2.6 5.8a1.5 1.5 0 0 1-1.4.9H4.5A1.5 1.5 0 0 1 3 17.5z'),
    file: FILE_OUTLINE,
    copy: R(9, 9, 11.5, 11.5, 2) + P('M5.5 15H4.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5v1'),
    refresh: P('M19.6 13.5a7.8 7.8 0 0 1-14 3.2M4.4 10.5a7.8 7.8 0 0 1 14-3.2') + P('M18.8 3.5v4h-4M5.2 20.5v-4h4'),
    pencil: P('M15.5 4.5l4 4L9 19l-5 1 1-5z') + P('M13.5 6.5l4 4'),
    info: C(12, 12, 9) + P('M12 11v5.5') + DOT(12, 7.8),
    download: P('M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5') + P('M4 16.5v2A2.5 2.5 0 0 0 6.5 21h11a2.5 2.5 0 0 0 2.5-2.5v-2'),
    check: P('M5 12.5l4.5 4.5L19 7.5'),
    sort: P('M8 9.5l4-4 4 4M8 14.5l4 4 4-4'),
    arrowUp: P('M12 19V5M6.5 10.5L12 5l5.5 5.5'),
    arrowDown: P('M12 5v14M6.5 13.5L12 19l5.5-5.5'),
    keyboard: R(2.5, 6, 19, 12, 2.5) + P('M7 14.5h10') + DOT(7, 10) + DOT(10.3, 10) + DOT(13.6, 10) + DOT(17, 10),
    checkCircle: C(12, 12, 9) + P('M8.2 12.4l2.7 2.7 5-5.2'),
    alert: C(12, 12, 9) + P('M12 7.5V13') + DOT(12, 16.3),
    film: R(3, 4, 18, 16, 2.5) + P('M7.5 4v16M16.5 4v16M3 9h4.5M3 15h4.5M16.5 9H21M16.5 15H21'),
    music: P('M9 17.5V5.5l11-2.2v12') + C(6.5, 17.5, 2.5) + C(17.5, 15.3, 2.5),
    archive: R(3, 4, 18, 5, 1.5) + P('M4.8 9v9.5A1.5 1.5 0 0 0 6.3 20h11.4a1.5 1.5 0 0 0 1.5-1.5V9M10 13h4'),
    doc: FILE_OUTLINE + P('M9 13h6M9 17h6M9 9h2'),
    app: R(3, 4, 18, 16, 2.5) + P('M3 9h18') + DOT(6.3, 6.5) + DOT(9.3, 6.5),
    image: R(3, 4, 18, 16, 2.5) + C(9, 9.5, 1.8) + P('M21 15.5l-5-5L5.5 20'),
    layers: P('M12 3.5l9 4.8-9 4.8-9-4.8z') + P('M3 12.4l9 4.8 9-4.8M3 16.4l9 4.8 9-4.8'),
    activity: P('M3 12h4l3-7.5 4 15 3-7.5h4'),
    timer: C(12, 13.5, 7.8) + P('M12 9.5v4l2.6 1.6M9.5 2.5h5M12 2.5v3.2'),
    chevronDown: P('M6.5 9.5l5.5 5.5 5.5-5.5'),
    chevronUp: P('M6.5 14.5l5.5-5.5 5.5 5.5'),
    chevronRight: P('M9.5 6l6 6-6 6'),
    link: P('M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1') + P('M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1'),
    globe: C(12, 12, 9) + P('M3 12h18M12 3a13.8 13.8 0 0 1 0 18M12 3a13.8 13.8 0 0 0 0 18'),
    sun: C(12, 12, 4) + P('M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4'),
    moon: P('M20 14.6A8.5 8.5 0 1 1 9.4 4a6.8 6.8 0 0 0 10.6 10.6z'),
    monitor: R(3, 4, 18, 12, 2) + P('M8 20h8M12 16v4'),
    plug: P('M9 3v5M15 3v5M6.5 8h11v3a5.5 5.5 0 0 1-11 0zM12 16.5V21'),
    external: P('M14 4h6v6M20 4l-9 9') + P('M18 14v4.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6H10'),
    panel: R(3, 4, 18, 16, 2.5) + P('M3 14h18'),
    calendar: R(3, 5, 18, 16, 2.5) + P('M3 10h18M8 3v4M16 3v4'),
    bolt: P('M13 2.5L4.5 13.5H11l-1 8 8.5-11H12z'),
    grip: DOT(9, 6) + DOT(15, 6) + DOT(9, 12) + DOT(15, 12) + DOT(9, 18) + DOT(15, 18),
    sparkle: P('M12 3v5M12 16v5M3 12h5M16 12h5M5.6 5.6l3 3M15.4 15.4l3 3M5.6 18.4l3-3M15.4 8.6l3-3'),
  };

  const CAT_ICON = Object.freeze({
    video: 'film', music: 'music', compressed: 'archive', documents: 'doc', programs: 'app', images: 'image', other: 'file',
  });

  function icon(name, cls) {
    const drawing = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : ICONS.file;
    return `<svg class="i${cls ? ' ' + cls : ''}" viewBox="0 0 24 24" aria-hidden="true">${drawing}</svg>`;
  }

  function logoSvg() {
    return '<svg class="logo-svg" viewBox="0 0 24 24" aria-hidden="true"><path d="M13 2.5L4.5 13.5H11l-1 8 8.5-11H12z" fill="currentColor"/></svg>';
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function esc(text) {
    if (text === null || text === undefined) return '';
    return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  function appendChildren(el, children) {
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      if (Array.isArray(child)) appendChildren(el, child);
      else el.appendChild(typeof child === 'object' && child.nodeType ? child : doc.createTextNode(String(child)));
    }
  }

  function h(tag, props, ...children) {
    const el = doc.createElement(tag);
    for (const [name, value] of Object.entries(props || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'class') el.className = value;
      else if (name === 'html') el.innerHTML = value;
      else if (name === 'text') el.textContent = value;
      else if (name === 'style' && typeof value === 'object') Object.assign(el.style, value);
      else if (name.startsWith('on') && typeof value === 'function') el.addEventListener(name.slice(2).toLowerCase(), value);
      else if (name === 'dataset' && typeof value === 'object') Object.assign(el.dataset, value);
      else el.setAttribute(name, value === true ? '' : value);
    }
    appendChildren(el, children);
    return el;
  }

  function hostOf(url) {
    try {
      const host = new URL(String(url)).hostname;
      return host.replace(/^www\./i, '');
    } catch {
      return '';
    }
  }

  function manyLinks(text) {
    const found = String(text || '').match(/https?:\/\/\S+/gi);
    return !!found && found.length > 1;
  }

  // ---- language and theme

  let dict = I18n.create('fa');
  let settings = null;
  const darkQuery = root.matchMedia ? root.matchMedia('(prefers-color-scheme: dark)') : null;
  const reducedMotion = root.matchMedia ? root.matchMedia('(prefers-reduced-motion: reduce)') : null;

  function t(key, vars) {
    return dict.t(key, vars);
  }

  // What the engine stores for a failure (a code such as "ENOSPC", "HTTP 404", or one of its
  // plain English messages) as a dictionary key and its variables.
  const HTTP_KEYS = { 401: 'err.http401', 403: 'err.http403', 404: 'err.http404', 407: 'err.http407', 410: 'err.http404', 416: 'err.http416', 429: 'err.http429' };
  const MESSAGE_KEYS = {
    'Connection timed out': 'err.TIMEOUT',
    'Could not connect to the server': 'err.CONNECT',
    'Connection reset by the server': 'err.CLOSED',
    'Connection closed': 'err.CLOSED',
    'Too many redirects': 'err.REDIRECTS',
    'Not an HLS playlist': 'err.NOTHLS',
  };
  function errorParts(code) {
    const text = String(code || '').trim();
    const http = /^HTTP (\d{3})$/.exec(text);
    if (http) {
      const status = Number(http[1]);
      return [HTTP_KEYS[status] || (status >= 500 ? 'err.http5xx' : 'err.http'), { status }];
    }
    if (MESSAGE_KEYS[text]) return [MESSAGE_KEYS[text]];
    if (/^(Invalid URL|Unsupported protocol)/.test(text)) return ['err.URL'];
    return ['err.' + text];
  }

  // The user's text for an engine error code, in the language of `i18n`: a sentence for every
  // code and status the engine stores, else the generic text with the message kept left to
  // right inside it.
  function errorTextIn(i18n, code) {
    if (!code) return '';
    const [key, vars] = errorParts(code);
    const text = i18n.t(key, vars);
    return text !== key ? text : i18n.t('err.generic', { msg: '\u2066' + code + '\u2069' });
  }

  // Whether a failure says the link itself is wrong (the server answered that the file is not
  // there or not for this user), so that starting it again would fail the same way.
  function linkRefused(code) {
    return /^HTTP (40[0-4]|410)$/.test(String(code || '').trim()) || code === 'NOTFILE' || code === 'DNS' || /^(Invalid URL|Unsupported protocol)/.test(String(code || ''));
  }

  const errorText = (code) => errorTextIn(dict, code);

  function resolveTheme(s) {
    if (!s) return 'dark';
    if (s.theme === 'system') return darkQuery && !darkQuery.matches ? 'light' : 'dark';
    return s.theme === 'light' ? 'light' : 'dark';
  }

  function setTheme(theme) {
    const el = doc.documentElement;
    if (el.getAttribute('data-theme') === theme) return;
    el.setAttribute('data-theme', theme);
    root.dispatchEvent(new Event('fenwix:theme'));
  }

  function applyEnv(next) {
    settings = next || null;
    dict = I18n.create(settings && settings.language);
    const el = doc.documentElement;
    el.lang = dict.lang;
    el.dir = dict.dir;
    setTheme(resolveTheme(settings));
    applyI18n(doc);
  }

  if (darkQuery) {
    darkQuery.addEventListener('change', () => {
      if (settings && settings.theme === 'system') setTheme(resolveTheme(settings));
    });
  }

  function applyI18n(scope) {
    const under = scope || doc;
    // Only changed texts are set: setting the same text again still makes the browser lay it out anew.
    for (const el of under.querySelectorAll('[data-i18n]')) {
      const text = t(el.dataset.i18n);
      if (el.textContent !== text) el.textContent = text;
    }
    for (const el of under.querySelectorAll('[data-i18n-ph]')) el.placeholder = t(el.dataset.i18nPh);
    for (const el of under.querySelectorAll('[data-i18n-title]')) {
      const text = t(el.dataset.i18nTitle);
      el.title = text;
      el.setAttribute('aria-label', text);
    }
    // Tooltips the page draws itself (pages with the components), named for assistive technology.
    for (const el of under.querySelectorAll('[data-i18n-tip]')) {
      const text = t(el.dataset.i18nTip);
      el.dataset.tip = text;
      el.setAttribute('aria-label', text);
    }
    for (const el of under.querySelectorAll('[data-icon]:not([data-icon-done])')) {
      el.insertAdjacentHTML('afterbegin', icon(el.dataset.icon, el.dataset.iconClass));
      el.dataset.iconDone = '';
    }
  }

  // ---- toasts, ripple, chime

  function toast(text, { icon: name = 'info', ms = 3200 } = {}) {
    let host = doc.getElementById('toasts');
    if (!host) host = doc.body.appendChild(h('div', { id: 'toasts' }));
    const el = h('div', { class: 'toast', role: 'status', html: icon(name, 'sm') }, h('span', { text }));
    host.appendChild(el);
    setTimeout(() => {
      el.classList.add('out');
      el.addEventListener('animationend', () => el.remove(), { once: true });
      setTimeout(() => el.remove(), 400);
    }, ms);
    return el;
  }

  function ripple(event) {
    if (event.button !== 0 || (reducedMotion && reducedMotion.matches)) return;
    const target = event.target instanceof Element && event.target.closest('.btn, .seg button, .nav-item');
    if (!target || target.disabled || target.getAttribute('aria-disabled') === 'true') return;
    const box = target.getBoundingClientRect();
    const size = 2.2 * Math.max(box.width, box.height);
    const wave = h('span', {
      class: 'ripple',
      style: { width: size + 'px', height: size + 'px', left: event.clientX - box.left - size / 2 + 'px', top: event.clientY - box.top - size / 2 + 'px' },
    });
    target.appendChild(wave);
    wave.addEventListener('animationend', () => wave.remove(), { once: true });
  }

  function closeOnEscape() {
    doc.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || doc.querySelector('.menu, .modal-backdrop')) return;
      if (root.fenwix) root.fenwix.invoke('win:close').catch(() => {});
    });
  }

  function chime() {
    try {
      const Ctx = root.AudioContext || root.webkitAudioContext;
      const ctx = new Ctx();
      const now = ctx.currentTime;
      for (const [freq, start] of [[880, 0], [1318.5, 0.11]]) {
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.value = freq;
        gain.gain.setValueAtTime(0, now + start);
        gain.gain.linearRampToValueAtTime(0.16, now + start + 0.015);
        gain.gain.exponentialRampToValueAtTime(0.0001, now + start + 0.55);
        osc.connect(gain).connect(ctx.destination);
        osc.start(now + start);
        osc.stop(now + start + 0.6);
      }
      setTimeout(() => ctx.close().catch(() => {}), 1000);
    } catch {
      // No audio device: the chime is a nicety, never an error.
    }
  }

  if (doc) doc.addEventListener('pointerdown', ripple);

  // In a browser tab the folder a download goes to is typed: the suggestions of its field are the
  // given folders (the recently used ones) and, as the user types, the existing folders the
  // program completes it with ("fs:folders", only inside the folders of the settings).
  // Answers {setGiven(dirs)} for when the given folders change.
  function completeFolders(input, list, given) {
    let fixed = Array.isArray(given) ? given : [];
    let found = [];
    let asked = null;
    let timer = 0;
    const fill = () => list.replaceChildren(...[...new Set([...found, ...fixed])].map((d) => h('option', { value: d })));
    const ask = async () => {
      const typed = input.value.trim();
      if (typed === asked || !root.fenwix) return;
      asked = typed;
      try {
        const dirs = await root.fenwix.invoke('fs:folders', typed);
        if (asked === typed && Array.isArray(dirs)) {
          found = dirs;
          fill();
        }
      } catch (err) {
        console.error('fenwix: fs:folders', err.message);
      }
    };
    input.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(ask, 120);
    });
    input.addEventListener('focus', ask);
    fill();
    return {
      setGiven(dirs) {
        fixed = Array.isArray(dirs) ? dirs : [];
        fill();
      },
    };
  }

  const F = {
    icon, logoSvg, esc, h, applyEnv, applyI18n, toast, closeOnEscape, hostOf, errorText, errorTextIn, errorParts, linkRefused, chime, manyLinks, t,
    completeFolders,
    CAT_ICON,
    ICON_NAMES: Object.freeze(Object.keys(ICONS)),
  };
  Object.defineProperty(F, 'i18n', { get: () => dict, enumerable: true });
  // The page is in a browser tab, reached over the web interface (the bridge marks the root).
  Object.defineProperty(F, 'web', { get: () => !!doc && doc.documentElement.classList.contains('web-shell'), enumerable: true });
  Object.defineProperty(F, 'settings', { get: () => settings, enumerable: true });
  Object.defineProperty(F, 'reducedMotion', { get: () => !!(reducedMotion && reducedMotion.matches), enumerable: true });

  root.F = F;
  if (typeof module === 'object' && module && module.exports) module.exports = F;
})(typeof globalThis !== 'undefined' ? globalThis : this);
