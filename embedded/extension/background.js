// The extension's background worker: its only link to the Fenwix program. It finds the program's
// loopback server on one of five ports, mirrors the program's browser settings into extension
// storage ("cfg"), takes file downloads of the captured types away from the browser, watches each
// tab's traffic for video, audio and HLS streams, offers the context-menu entries and answers the
// page script and the pop-up. When a download is to go to the program and the program is not
// running, the worker asks the program's native-messaging host to start it, waits a few seconds
// for its server, and only then gives up and leaves the download to the browser.
//
// One file serves both browser families: Chromium runs it as a service worker (stopped and started
// at will, so everything that must last lives in extension storage), Firefox as a background page.
// The decisions are plain functions that node can load; `createWorker` wires them to the browser's
// API object, which the tests replace with a small fake.
(function (root) {
  'use strict';

  const PORTS = [58321, 58322, 58323, 58324, 58325];
  const DEFAULT_CAPTURE_EXTS = [
    '3gp', '7z', 'aac', 'apk', 'avi', 'bin', 'bz2', 'dmg', 'epub', 'exe', 'flac', 'flv', 'gz', 'img',
    'iso', 'm4a', 'm4v', 'mkv', 'mov', 'mp3', 'mp4', 'mpeg', 'mpg', 'msi', 'ogg', 'opus', 'pdf', 'rar',
    'tar', 'tgz', 'wav', 'webm', 'wma', 'wmv', 'xz', 'zip',
  ];
  const MENU_TEXTS = {
    en: {
      link: 'Download with Fenwix',
      media: 'Download this media with Fenwix',
      all: 'Download all links with Fenwix',
      selection: 'Download selected links with Fenwix',
    },
    fa: {
      link: 'دانلود با فنویکس',
      media: 'دانلود این رسانه با فنویکس',
      all: 'دانلود همهی لینکهای صفحه با فنویکس',
      selection: 'دانلود لینکهای انتخابشده با فنویکس',
    },
  };
  // Menu id, the contexts it appears in, its text key.
  const MENUS = [
    ['fenwix-link', ['link'], 'link'],
    ['fenwix-media', ['video', 'audio'], 'media'],
    ['fenwix-selection', ['selection'], 'selection'],
    ['fenwix-all', ['page'], 'all'],
  ];
  const DEFAULT_CFG = {
    enabled: true,
    paused: false,
    captureExts: DEFAULT_CAPTURE_EXTS,
    linkButton: true,
    videoPanel: true,
    captureLarge: false,
    captureLargeMB: 100,
    language: 'fa',
    theme: 'dark',
    port: null,
    online: false,
    checkedAt: 0,
  };

  const GET_TIME_LIMIT_MS = 1500;
  const POST_TIME_LIMIT_MS = 4000;
  const BYPASS_MS = 5000;
  const PRESENT_FOR_MS = 20000;
  const SYNC_AFTER_MS = 3000;
  const MEDIA_LIST_LENGTH = 25;
  const MIN_MEDIA_BYTES = 262144;
  const BADGE_COLOR = '#6366f1';
  const PING_ALARM = 'fenwix-ping';
  const OWN_DOWNLOAD_MEMORY_MS = 60000;
  // The program's native-messaging host; a program it started has START_WAIT_MS to answer, and a
  // start that brought none up is not tried again for START_AGAIN_AFTER_MS.
  const NATIVE_HOST = 'app.fenwix.downloader';
  const START_WAIT_MS = 8000;
  const START_POLL_MS = 250;
  const START_AGAIN_AFTER_MS = 30000;
  // Firefox announces a download before it knows its size: capture by size looks again for up
  // to SIZE_WAIT_MS.
  const SIZE_WAIT_MS = 2000;
  const SIZE_POLL_MS = 100;

  const HLS_URL = /\.m3u8(\?|$)/i;
  const MEDIA_URL = /\.(mp4|m4v|webm|mkv|mov|flv|avi|wmv|mp3|m4a|aac|ogg|oga|opus|wav|flac)(\?|$)/i;
  const SEGMENT_URL = /\.(ts|m4s|mp4a|cmfv|cmfa|aac)(\?|$)|[?&](range|bytestart|byteend)=|\/seg(ment)?[-_]?\d+/i;
  // YouTube streams its videos in pieces from its media hosts and talks to its own API; neither is
  // a file anyone can download.
  const IGNORED_URLS = [
    /^https?:\/\/[^/?#]*\.googlevideo\.com\//i,
    /^https?:\/\/(?:[^/?#]*\.)?youtube\.com\/youtubei\//i,
  ];
  const SNIFFED_TYPES = ['media', 'xmlhttprequest', 'other', 'object'];

  // ---- Plain decisions ----

  function isHttpURL(url) {
    return typeof url === 'string' && /^https?:\/\//i.test(url);
  }

  function kindOfURL(url) {
    return HLS_URL.test(url) ? 'hls' : 'file';
  }

  // The name the server accepts as a browser name: A-Z, a-z, 0-9, space, ".", "_", "-"; 32 at most.
  function cleanBrowserName(name) {
    return String(name || '').replace(/[^A-Za-z0-9 ._-]/g, '').slice(0, 32);
  }

  // firefoxName: what Firefox reports about itself (empty elsewhere); brave: Brave's own answer;
  // brands: the user-agent client-hint brand names.
  function browserNameFrom({ firefoxName = '', brave = false, brands = [], userAgent = '' }) {
    let name;
    const brand = (word) => brands.some((b) => String(b).toLowerCase().includes(word));
    if (firefoxName) name = firefoxName;
    else if (brave) name = 'Brave';
    else if (brand('edge') || userAgent.includes('Edg/')) name = 'Edge';
    else if (brand('opera') || userAgent.includes('OPR/')) name = 'Opera';
    else if (brand('brave')) name = 'Brave';
    else if (brand('vivaldi') || userAgent.includes('Vivaldi/')) name = 'Vivaldi';
    else if (brand('yandex') || userAgent.includes('YaBrowser/')) name = 'Yandex';
    else if (userAgent.includes('Firefox/')) name = 'Firefox';
    else if (brands.some((b) => String(b).toLowerCase() === 'google chrome')) name = 'Chrome';
    else name = 'Chromium';
    return cleanBrowserName(name) || 'Chromium';
  }

  // The saved port first, then the others in order.
  function portOrder(saved) {
    return PORTS.includes(saved) ? [saved, ...PORTS.filter((p) => p !== saved)] : PORTS.slice();
  }

  function mergeCfg(stored) {
    const cfg = { ...DEFAULT_CFG, captureExts: DEFAULT_CAPTURE_EXTS.slice() };
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(cfg, stored);
    return cfg;
  }

  // The settings the program's "/config" answer carries, each taken only when it has the right type.
  function settingsFromAnswer(data) {
    const out = {};
    for (const key of ['enabled', 'linkButton', 'videoPanel', 'captureLarge']) {
      if (typeof data[key] === 'boolean') out[key] = data[key];
    }
    if (Number.isInteger(data.captureLargeMB) && data.captureLargeMB > 0) out.captureLargeMB = data.captureLargeMB;
    if (Array.isArray(data.captureExts)) {
      out.captureExts = data.captureExts.filter((e) => typeof e === 'string').map((e) => e.toLowerCase());
    }
    for (const key of ['language', 'theme']) {
      if (typeof data[key] === 'string') out[key] = data[key];
    }
    return out;
  }

  // What the program's "/status" answer says, each entry taken only when it has the right shape.
  function statusFromAnswer(data) {
    const text = (v) => (typeof v === 'string' ? v : '');
    const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : -1);
    const list = (v) => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object' && typeof e.id === 'string' && e.id) : []);
    return {
      running: list(data.running).map((e) => ({
        id: e.id, name: text(e.name), status: text(e.status), received: number(e.received), size: number(e.size), speed: number(e.speed),
      })),
      finished: list(data.finished).map((e) => ({ id: e.id, name: text(e.name), size: number(e.size), completedAt: number(e.completedAt) })),
    };
  }

  function menuLanguage(language) {
    return Object.prototype.hasOwnProperty.call(MENU_TEXTS, language) ? language : 'fa';
  }

  function lastPathComponent(path) {
    const parts = String(path || '').split(/[/\\]/);
    return parts[parts.length - 1];
  }

  // The text after the last "." of a name, without any "?" or "#" part: 1 to 12 letters or digits,
  // lower-cased; "" otherwise.
  function extensionOf(name) {
    const bare = String(name || '').split(/[?#]/)[0];
    const dot = bare.lastIndexOf('.');
    if (dot < 0) return '';
    const ext = bare.slice(dot + 1);
    return /^[\p{L}\p{N}]{1,12}$/u.test(ext) ? ext.toLowerCase() : '';
  }

  function urlPathExtension(url) {
    let path;
    try {
      path = decodeURIComponent(new URL(url).pathname);
    } catch {
      return '';
    }
    return extensionOf(lastPathComponent(path));
  }

  function downloadSize(item) {
    if (item.totalBytes > 0) return item.totalBytes;
    if (item.fileSize > 0) return item.fileSize;
    return -1;
  }

  // Whether the download is larger than the size above which every type is taken (when that is on).
  function largeEnough(item, cfg) {
    return cfg.captureLarge === true && cfg.captureLargeMB > 0 && downloadSize(item) > cfg.captureLargeMB * 1048576;
  }

  // Whether a download the browser is starting goes to the program: one of the captured types, or
  // larger than the size set for that. Returns the decision and the bypass time after it (a
  // bypass is used up by the download it lets through).
  // Whether only the size, not yet known, can still make a download go to the program.
  function awaitsSize(item, cfg) {
    if (cfg.enabled === false || cfg.paused === true || cfg.captureLarge !== true || downloadSize(item) > 0) return false;
    const url = item.finalUrl || item.url || '';
    const ext = extensionOf(lastPathComponent(item.filename)) || urlPathExtension(url);
    return isHttpURL(url) && !(ext !== '' && Array.isArray(cfg.captureExts) && cfg.captureExts.includes(ext));
  }

  function decideTakeOver(item, { cfg, bypassUntil, now, own }) {
    const keep = { take: false, bypassUntil };
    if (cfg.enabled === false || cfg.paused === true) return keep;
    if (own) return keep;
    if (bypassUntil > now) return { take: false, bypassUntil: 0 };
    const url = item.finalUrl || item.url || '';
    if (!isHttpURL(url)) return keep;
    const ext = extensionOf(lastPathComponent(item.filename)) || urlPathExtension(url);
    const exts = Array.isArray(cfg.captureExts) ? cfg.captureExts : [];
    return { take: (ext !== '' && exts.includes(ext)) || largeEnough(item, cfg), bypassUntil };
  }

  function headerValue(headers, name) {
    for (const h of headers || []) {
      if (String(h.name).toLowerCase() === name) return String(h.value == null ? '' : h.value);
    }
    return null;
  }

  function responseSize(headers) {
    let size = -1;
    const length = headerValue(headers, 'content-length');
    if (length !== null && /^\s*\d+\s*$/.test(length)) size = Number(length);
    const range = headerValue(headers, 'content-range');
    const total = range && /\/\s*(\d+)\s*$/.exec(range);
    if (total) size = Number(total[1]);
    return size;
  }

  // The list item for a response in a tab, or null when it is no video, audio or HLS playlist the
  // user would want. `page` is filled in by the caller.
  function sniffedItem(details, now) {
    if (!(details.tabId >= 0)) return null;
    if (details.statusCode !== 200 && details.statusCode !== 206) return null;
    const url = details.url;
    if (!isHttpURL(url) || IGNORED_URLS.some((re) => re.test(url))) return null;
    const type = (headerValue(details.responseHeaders, 'content-type') || '').toLowerCase().split(';')[0].trim();
    const hls = type.includes('mpegurl') || HLS_URL.test(url);
    const media = !hls && (type.startsWith('video/') || type.startsWith('audio/') ||
      (MEDIA_URL.test(url) && (type.includes('octet-stream') || type.includes('binary'))));
    if (!hls && !media) return null;
    if (!hls && (type === 'video/mp2t' || type === 'video/iso.segment' || SEGMENT_URL.test(url))) return null;
    const size = responseSize(details.responseHeaders);
    if (!hls && size >= 0 && size < MIN_MEDIA_BYTES) return null;
    return { url, kind: hls ? 'hls' : 'file', mime: type, size, page: '', time: now };
  }

  // The list with `item` at the front, an older item of the same URL removed, 25 at most.
  function withMediaItem(list, item) {
    return [item, ...list.filter((m) => m.url !== item.url)].slice(0, MEDIA_LIST_LENGTH);
  }

  function cookieHeader(cookies) {
    return (cookies || []).map((c) => `${c.name}=${c.value}`).join('; ');
  }

  // Runs inside each frame of a tab (injected, so it must not use anything from this file): the
  // frame's links, or only those of the selection, as [{url, text}].
  function collectLinks(selectionOnly) {
    const seen = new Set();
    const found = [];
    const add = (raw, text) => {
      let u;
      try {
        u = new URL(raw, location.href);
      } catch {
        return;
      }
      if (u.protocol !== 'http:' && u.protocol !== 'https:') return;
      u.hash = '';
      if (seen.has(u.href)) return;
      seen.add(u.href);
      const clean = String(text || '').replace(/\s+/g, ' ').trim();
      found.push({ url: u.href, text: clean.length > 200 ? Array.from(clean).slice(0, 200).join('') : clean });
    };
    const hrefOf = (a) => (typeof a.href === 'string' ? a.href : a.getAttribute('href') || '');
    const addLink = (a) => add(hrefOf(a), a.textContent.trim() || a.getAttribute('title') || '');
    if (!selectionOnly) {
      for (const a of document.querySelectorAll('a[href], area[href]')) addLink(a);
      for (const m of document.querySelectorAll('video, audio')) {
        if (m.getAttribute('src')) add(m.src, '');
        for (const s of m.querySelectorAll('source[src]')) add(s.src, '');
      }
      return found;
    }
    const selection = getSelection();
    if (!selection || selection.isCollapsed || !selection.rangeCount) return found;
    for (let i = 0; i < selection.rangeCount; i++) {
      const range = selection.getRangeAt(i);
      for (const a of range.cloneContents().querySelectorAll('a[href], area[href]')) addLink(a);
      const common = range.commonAncestorContainer;
      const element = common.nodeType === 1 ? common : common.parentElement;
      const enclosing = element && element.closest('a[href]');
      if (enclosing) addLink(enclosing);
    }
    return found;
  }

  // ---- The worker ----

  // `api` is the browser's extension API object (browser.* in Firefox, chrome.* in Chromium).
  function createWorker(api, {
    fetch = root.fetch && root.fetch.bind(root), now = Date.now, navigator = root.navigator || {},
    sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  } = {}) {
    let cfg = mergeCfg(null);
    let bypassUntil = 0;
    let refreshing = null;
    let starting = null;
    let startAgainAt = 0;
    let mediaQueue = Promise.resolve();
    let menuQueue = Promise.resolve();
    const mediaLists = new Map();
    const memoryArea = new Map();
    const ownStarts = new Map();
    const userAgent = navigator.userAgent || '';

    const quiet = async (work) => {
      try {
        return await work();
      } catch {
        return undefined;
      }
    };

    const session = api.storage.session ? {
      get: (key) => quiet(async () => ((await api.storage.session.get(key)) || {})[key]),
      set: (key, value) => quiet(() => api.storage.session.set({ [key]: value })),
      remove: (key) => quiet(() => api.storage.session.remove(key)),
    } : {
      get: async (key) => memoryArea.get(key),
      set: async (key, value) => { memoryArea.set(key, value); },
      remove: async (key) => { memoryArea.delete(key); },
    };

    const browserName = (async () => {
      const firefoxName = api.runtime.getBrowserInfo ? await quiet(async () => (await api.runtime.getBrowserInfo()).name) : '';
      const brave = navigator.brave && navigator.brave.isBrave ? (await quiet(() => navigator.brave.isBrave())) === true : false;
      const brands = ((navigator.userAgentData && navigator.userAgentData.brands) || []).map((b) => b.brand);
      return browserNameFrom({ firefoxName: firefoxName || '', brave, brands, userAgent });
    })();

    const ready = (async () => {
      const stored = await quiet(async () => ((await api.storage.local.get('cfg')) || {}).cfg);
      cfg = mergeCfg(stored);
    })();

    const saveCfg = () => quiet(() => api.storage.local.set({ cfg }));

    async function call(port, path, body) {
      const post = body !== undefined;
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), post ? POST_TIME_LIMIT_MS : GET_TIME_LIMIT_MS);
      try {
        const res = await fetch(`http://127.0.0.1:${port}${path}`, {
          method: post ? 'POST' : 'GET',
          headers: { 'Content-Type': 'application/json', 'X-Fenwix': '1', 'X-Fenwix-Browser': await browserName },
          body: post ? JSON.stringify(body) : undefined,
          cache: 'no-store',
          signal: abort.signal,
        });
        let data = {};
        try {
          data = await res.json();
        } catch {
          data = {};
        }
        if (!data || typeof data !== 'object') data = {};
        return { ok: res.status >= 200 && res.status < 300, data };
      } catch {
        return { ok: false, data: {} };
      } finally {
        clearTimeout(timer);
      }
    }

    // Finds the program and takes over its settings; several callers at once share one search.
    function refreshConfig() {
      if (!refreshing) refreshing = searchPorts().finally(() => { refreshing = null; });
      return refreshing;
    }

    async function searchPorts() {
      await ready;
      for (const port of portOrder(cfg.port)) {
        const answer = await call(port, '/config');
        if (answer.ok && answer.data.app === 'fenwix') {
          const menusBefore = menuLanguage(cfg.language);
          cfg = { ...cfg, ...settingsFromAnswer(answer.data), port, online: true, checkedAt: now() };
          await saveCfg();
          if (menuLanguage(cfg.language) !== menusBefore) rebuildMenus(cfg.language, false);
          return true;
        }
      }
      cfg = { ...cfg, online: false, checkedAt: now() };
      await saveCfg();
      return false;
    }

    // Asks the native host to start the program (hidden) and waits for its server; true once the
    // program answers. Several callers at once share one start.
    function startProgram() {
      if (!starting) starting = startAndWait().finally(() => { starting = null; });
      return starting;
    }

    async function startAndWait() {
      if (now() < startAgainAt || !api.runtime.sendNativeMessage) return false;
      const answer = await quiet(() => api.runtime.sendNativeMessage(NATIVE_HOST, { type: 'start' }));
      if (answer && answer.ok === true) {
        for (const deadline = now() + START_WAIT_MS; now() < deadline;) {
          await sleep(START_POLL_MS);
          if (await refreshConfig()) return true;
        }
      }
      startAgainAt = now() + START_AGAIN_AFTER_MS;
      return false;
    }

    // Finds the program, starting it when `start` is set and it is not running.
    async function reachProgram(start) {
      return (await refreshConfig()) || (start && startProgram());
    }

    // POSTs to the program; `start`: start the program when it is not running.
    async function send(path, body, { start = false } = {}) {
      await ready;
      if (cfg.port) {
        const first = await call(cfg.port, path, body);
        if (first.ok) return true;
      }
      if (!(await reachProgram(start))) return false;
      return (await call(cfg.port, path, body)).ok;
    }

    async function cookiesFor(url) {
      const cookies = await quiet(() => api.cookies.getAll({ url }));
      return cookieHeader(cookies);
    }

    async function sendDownload(d) {
      if (!isHttpURL(d.url)) return false;
      return send('/add', {
        url: d.url,
        referrer: d.referrer || '',
        filename: d.filename || '',
        mime: d.mime || '',
        size: typeof d.size === 'number' ? d.size : -1,
        title: d.title || '',
        kind: d.kind || 'file',
        source: d.source || 'user',
        cookies: await cookiesFor(d.url),
        userAgent,
      }, { start: true });
    }

    async function downloadAllLinks(tabId, selectionOnly) {
      const tab = await quiet(() => api.tabs.get(tabId));
      if (!tab) return false;
      const results = await quiet(() => api.scripting.executeScript({
        target: { tabId, allFrames: true }, func: collectLinks, args: [Boolean(selectionOnly)],
      }));
      const items = [];
      for (const r of results || []) if (r && Array.isArray(r.result)) items.push(...r.result);
      if (!items.length) return false;
      return send('/batch', {
        items, referrer: tab.url || '', title: tab.title || '', cookies: await cookiesFor(tab.url), userAgent,
      });
    }

    // ---- Taking over downloads ----

    // Downloads this worker started itself: URL -> times until which each start is remembered.
    function rememberOwnStart(url) {
      ownStarts.set(url, [...(ownStarts.get(url) || []), now() + OWN_DOWNLOAD_MEMORY_MS]);
    }

    function isOwnDownload(item) {
      if (item.byExtensionId && item.byExtensionId === api.runtime.id) return true;
      for (const url of [item.url, item.finalUrl]) {
        const starts = (ownStarts.get(url) || []).filter((until) => until > now());
        if (starts.length) {
          starts.shift();
          if (starts.length) ownStarts.set(url, starts);
          else ownStarts.delete(url);
          return true;
        }
        ownStarts.delete(url);
      }
      return false;
    }

    // Gives a download back to the browser after the program could not take it.
    function startInBrowser(url) {
      rememberOwnStart(url);
      quiet(() => api.downloads.download({ url }));
    }

    // The download as the browser knows it once its size is known, or SIZE_WAIT_MS have passed.
    async function withSize(item) {
      for (let waited = 0; waited < SIZE_WAIT_MS; waited += SIZE_POLL_MS) {
        await sleep(SIZE_POLL_MS);
        const found = await quiet(() => api.downloads.search({ id: item.id }));
        const now = Array.isArray(found) && found[0];
        if (!now) return item;
        if (downloadSize(now) > 0 || now.state !== 'in_progress') return { ...item, totalBytes: now.totalBytes, fileSize: now.fileSize };
      }
      return item;
    }

    // True when the download went to the program (the browser's one is gone by then). `sizeLater`:
    // the browser may tell the size only after announcing the download (Firefox).
    async function takeOver(item, sizeLater = false) {
      await ready;
      if (sizeLater && awaitsSize(item, cfg)) item = await withSize(item);
      const decision = decideTakeOver(item, { cfg, bypassUntil, now: now(), own: isOwnDownload(item) });
      bypassUntil = decision.bypassUntil;
      if (!decision.take) return false;
      const present = cfg.online && now() - cfg.checkedAt < PRESENT_FOR_MS;
      if (!present && !(await reachProgram(true))) return false;
      // A small file can be complete before the decision (Firefox decides after the download
      // started): then its file goes too.
      await quiet(() => api.downloads.cancel(item.id));
      await quiet(() => api.downloads.removeFile(item.id));
      await quiet(() => api.downloads.erase({ id: item.id }));
      const url = item.finalUrl || item.url;
      const sent = await sendDownload({
        url,
        referrer: item.referrer,
        filename: lastPathComponent(item.filename),
        mime: item.mime,
        size: downloadSize(item),
        source: 'intercept',
      });
      if (!sent) startInBrowser(url);
      return true;
    }

    // ---- Sniffed media ----

    async function mediaList(tabId) {
      if (mediaLists.has(tabId)) return mediaLists.get(tabId);
      const stored = await session.get('media_' + tabId);
      const list = Array.isArray(stored) ? stored : [];
      mediaLists.set(tabId, list);
      return list;
    }

    // Changes a tab's list through the one queue. `change` gets the list and returns the new one,
    // undefined for no change, or null when the tab is gone.
    function updateMedia(tabId, change) {
      const task = mediaQueue.then(async () => {
        const before = await mediaList(tabId);
        const after = await change(before);
        if (after === undefined) return;
        if (after === null) {
          mediaLists.delete(tabId);
          await session.remove('media_' + tabId);
          return;
        }
        mediaLists.set(tabId, after);
        await session.set('media_' + tabId, after);
        await quiet(() => api.action.setBadgeText({ tabId, text: after.length ? String(after.length) : '' }));
        await quiet(() => api.action.setBadgeBackgroundColor({ tabId, color: BADGE_COLOR }));
        quiet(() => api.tabs.sendMessage(tabId, { type: 'media-updated' }));
      });
      mediaQueue = task.catch(() => {});
      return mediaQueue;
    }

    async function pageOf(details) {
      if (details.documentUrl) return details.documentUrl;
      const frame = await quiet(() => api.webNavigation.getFrame({ tabId: details.tabId, frameId: details.frameId }));
      if (frame && frame.url) return frame.url;
      return details.initiator || '';
    }

    function onResponse(details) {
      const item = sniffedItem(details, now());
      if (!item) return undefined;
      return updateMedia(details.tabId, async (list) => {
        item.page = await pageOf(details);
        return withMediaItem(list, item);
      });
    }

    function onNavigated(details) {
      if (details.frameId !== 0) return undefined;
      return updateMedia(details.tabId, (list) => (list.length ? [] : undefined));
    }

    // ---- Context menus ----

    function createMenu(props) {
      return new Promise((resolve) => {
        try {
          api.contextMenus.create(props, () => {
            void (api.runtime && api.runtime.lastError);
            resolve();
          });
        } catch {
          resolve();
        }
      });
    }

    // Rebuilds run one after another; without `force` only when the language differs from the
    // one the menus were last built in (kept for the browser session).
    function rebuildMenus(language, force) {
      const lang = menuLanguage(language);
      menuQueue = menuQueue.then(async () => {
        if (!force && (await session.get('menuLanguage')) === lang) return;
        await quiet(() => api.contextMenus.removeAll());
        for (const [id, contexts, key] of MENUS) await createMenu({ id, contexts, title: MENU_TEXTS[lang][key] });
        await session.set('menuLanguage', lang);
      }).catch(() => {});
      return menuQueue;
    }

    async function onMenuClicked(info, tab) {
      await ready;
      const tabId = tab && tab.id;
      const title = (tab && tab.title) || '';
      const referrer = info.pageUrl || (tab && tab.url) || '';
      switch (info.menuItemId) {
        case 'fenwix-link':
          return sendDownload({ url: info.linkUrl, referrer, title, kind: kindOfURL(info.linkUrl || '') });
        case 'fenwix-media': {
          let url = info.srcUrl || '';
          let kind = kindOfURL(url);
          if (!isHttpURL(url) && tabId !== undefined) {
            const newest = (await mediaList(tabId))[0];
            if (newest) ({ url, kind } = newest);
          }
          return sendDownload({ url, kind, referrer, title });
        }
        case 'fenwix-selection':
          return downloadAllLinks(tabId, true);
        case 'fenwix-all':
          return downloadAllLinks(tabId, false);
        default:
          return false;
      }
    }

    // ---- Messages from the page script and the pop-up ----

    // The tab of a page script's message; null for the extension's own pages, even when one of
    // them is open in a tab.
    function pageScriptTab(sender) {
      if (!sender || !sender.tab) return null;
      return String(sender.url || '').startsWith(api.runtime.getURL('')) ? null : sender.tab;
    }

    async function handleMessage(msg, sender) {
      await ready;
      const tab = pageScriptTab(sender);
      switch (msg && msg.type) {
        case 'download': {
          const ok = await sendDownload({
            url: msg.url,
            filename: msg.filename || '',
            kind: msg.kind || 'file',
            source: msg.source === 'intercept' ? 'intercept' : 'user',
            referrer: msg.referrer !== undefined ? msg.referrer : (tab && tab.url) || '',
            title: msg.title !== undefined ? msg.title : (tab && tab.title) || '',
          });
          return { ok };
        }
        case 'bypass':
          bypassUntil = now() + BYPASS_MS;
          return { ok: true };
        case 'getMedia': {
          const tabId = tab ? tab.id : msg.tabId;
          return { list: tabId === undefined ? [] : (await mediaList(tabId)).slice() };
        }
        case 'refresh': {
          const online = await refreshConfig();
          return { online, cfg };
        }
        case 'syncCfg':
          if (now() - cfg.checkedAt > SYNC_AFTER_MS) await refreshConfig();
          return {};
        case 'downloadAll':
          return { ok: await downloadAllLinks(msg.tabId !== undefined ? msg.tabId : tab && tab.id, false) };
        case 'show':
          return { ok: await send('/show', {}) };
        case 'status': {
          if (!cfg.online || !cfg.port) return { online: false };
          const answer = await call(cfg.port, '/status');
          return answer.ok ? { online: true, ...statusFromAnswer(answer.data) } : { online: false };
        }
        case 'showDownload':
          return { ok: await send('/show', { id: String(msg.id || '') }) };
        case 'setPaused':
          cfg = { ...cfg, paused: Boolean(msg.paused) };
          await saveCfg();
          return { ok: true };
        default:
          return {};
      }
    }

    // Registers every listener (synchronously, as a service worker must) and starts the worker.
    function install() {
      api.runtime.onMessage.addListener((msg, sender, sendResponse) => {
        handleMessage(msg, sender).then(sendResponse, () => sendResponse({}));
        return true;
      });
      api.runtime.onInstalled.addListener(() => {
        ready.then(() => rebuildMenus(cfg.language, true)).then(refreshConfig);
      });
      api.runtime.onStartup.addListener(() => { refreshConfig(); });
      api.alarms.onAlarm.addListener((alarm) => {
        if (alarm.name === PING_ALARM) refreshConfig();
      });
      if (api.downloads.onDeterminingFilename) {
        api.downloads.onDeterminingFilename.addListener((item, suggest) => {
          takeOver(item).then((taken) => { if (!taken) suggest(); }, () => suggest());
          return true;
        });
      } else {
        api.downloads.onCreated.addListener((item) => { takeOver(item, true); });
      }
      api.webRequest.onHeadersReceived.addListener(onResponse, { urls: ['<all_urls>'], types: SNIFFED_TYPES }, ['responseHeaders']);
      api.webNavigation.onCommitted.addListener(onNavigated);
      api.tabs.onRemoved.addListener((tabId) => { updateMedia(tabId, () => null); });
      api.contextMenus.onClicked.addListener((info, tab) => { onMenuClicked(info, tab); });
      quiet(async () => {
        if (!(await api.alarms.get(PING_ALARM))) await api.alarms.create(PING_ALARM, { periodInMinutes: 1 });
      });
      return ready.then(() => Promise.all([rebuildMenus(cfg.language, false), refreshConfig()]));
    }

    return {
      install, ready, refreshConfig, send, onResponse, onMenuClicked, rebuildMenus, mediaList,
      // Settles when the media and menu queues have run what was given to them so far.
      idle: () => Promise.all([mediaQueue, menuQueue]),
    };
  }

  const exported = {
    PORTS, DEFAULT_CAPTURE_EXTS, MENU_TEXTS, DEFAULT_CFG,
    isHttpURL, cleanBrowserName, browserNameFrom, portOrder, mergeCfg, settingsFromAnswer, statusFromAnswer, menuLanguage,
    extensionOf, urlPathExtension, awaitsSize, decideTakeOver, downloadSize, responseSize, sniffedItem, withMediaItem,
    cookieHeader, collectLinks, createWorker,
  };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = exported;
  } else {
    const api = root.browser || root.chrome;
    if (api && api.runtime && api.runtime.id) createWorker(api).install();
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);
