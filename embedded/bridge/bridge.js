// The page side of the bridge between a page and the native program. It runs before every other
// script of a page and gives it `window.fenwix` (requests on channels, events pushed by the native
// side), the window chrome of a frameless window (title-bar dragging, caption buttons, edge grips)
// and the answers the shell expects from a live page (heartbeat, drawn-at-size, free bands for the
// still picture shown while the window is resized). In a browser tab (the shell's `web`), the
// message channel is the web interface's transport (web.js) and a tab has no window chrome: the
// root element gets the class `web-shell` instead of `native-shell`.
//
// Messages to the native side are JSON texts: {"i": id, "c": channel, "a": [args]} for a request,
// {"c": channel, "a": [args]} for a one-way message. Messages from it are "F:" followed by a reply
// {"r": id, "v": value} / {"r": id, "e": error} or an event {"ev": name, "v": value}.
(function () {
  'use strict';

  const shell = __SHELL__;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.fenwix) return;

  const root = document.documentElement;
  const pending = new Map(); // request id -> {resolve, reject}
  const listeners = new Map(); // event name -> Set of functions
  let lastId = 0;

  function post(message) {
    webview.postMessage(JSON.stringify(message));
  }

  function send(channel, args) {
    post(args && args.length ? { c: channel, a: args } : { c: channel });
  }

  // ---- messages from the native side

  function settle(reply) {
    const waiting = pending.get(reply.r);
    if (!waiting) return;
    pending.delete(reply.r);
    if (reply.e) waiting.reject(new Error(String(reply.e)));
    else waiting.resolve(reply.v);
  }

  function dispatch(name, value) {
    if (name === 'win:maximized') root.classList.toggle('maximized', !!value);
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(value);
      } catch (err) {
        console.error('fenwix: listener of ' + name + ' failed:', err);
      }
    }
  }

  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data !== 'string' || !data.startsWith('F:')) return;
    let message;
    try {
      message = JSON.parse(data.slice(2));
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    if ('r' in message) settle(message);
    else if (typeof message.ev !== 'string') return;
    else if (message.ev === 'hb') send('hb');
    else if (message.ev === 'frame') awaitFrame(message.v);
    else dispatch(message.ev, message.v);
  });

  // The shell shows a still picture while the window is resized and takes it away once the page
  // has drawn itself at the final size (or after a time-out of its own).
  let frameWait = 0;
  function awaitFrame(size) {
    const [width, height] = Array.isArray(size) ? size : [];
    const wait = ++frameWait;
    const started = performance.now();
    const step = () => {
      if (wait !== frameWait) return;
      const fits = Math.abs(window.innerWidth - width) <= 1 && Math.abs(window.innerHeight - height) <= 1;
      if (fits || performance.now() - started >= 500) {
        requestAnimationFrame(() => requestAnimationFrame(() => send('frame')));
      } else {
        requestAnimationFrame(step);
      }
    };
    requestAnimationFrame(step);
  }

  // ---- the page's API

  let splitsSource = null;

  window.fenwix = Object.freeze({
    shell: 'native',
    invoke(channel, ...args) {
      const id = ++lastId;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          post({ i: id, c: channel, a: args });
        } catch (err) {
          pending.delete(id);
          reject(err);
        }
      });
    },
    on(name, fn) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(fn);
      return () => set.delete(fn);
    },
    stillSplits(fn) {
      if (typeof fn === 'function') splitsSource = fn;
      scheduleBands();
    },
  });

  // ---- window chrome

  const DRAG_AREA = '.titlebar, .win-head';
  const NO_DRAG = 'button, input, select, textarea, a, label, [contenteditable], .search, .speed-chip, .caption-btns, [data-no-drag]';

  if (!shell.nativeRegions && !shell.web) {
    window.addEventListener('mousedown', (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      if (!event.target.closest(DRAG_AREA) || event.target.closest(NO_DRAG)) return;
      event.preventDefault();
      send(event.detail === 2 && shell.resizable ? 'win:toggleMax' : 'win:drag');
    }, true);
  }

  // Something dragged onto a page never makes the window navigate to it.
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (event) => event.preventDefault());

  const CAPTION = { min: 'win:minimize', max: 'win:toggleMax' };

  // Known before the page's own scripts run, which choose a browser's forms by it.
  if (shell.web) root.classList.add('web-shell');

  function onReady() {
    if (shell.web) return;
    root.classList.add('native-shell');
    if (shell.kind === 'main') {
      root.classList.add('custom-caption');
      document.addEventListener('click', (event) => {
        const button = event.target instanceof Element && event.target.closest('[data-cap]');
        if (button) send(CAPTION[button.dataset.cap] || 'win:close');
      });
    }
    if (shell.resizable) {
      addGrips();
      watchBands();
    }
  }

  // Eight invisible grips along the edges and corners; S is the edge's thickness in CSS px.
  const S = 5;
  const GRIPS = {
    n: { top: 0, left: S, right: S, height: S, cursor: 'ns-resize' },
    s: { bottom: 0, left: S, right: S, height: S, cursor: 'ns-resize' },
    w: { left: 0, top: S, bottom: S, width: S, cursor: 'ew-resize' },
    e: { right: 0, top: S, bottom: S, width: S, cursor: 'ew-resize' },
    nw: { top: 0, left: 0, width: 2 * S, height: 2 * S, cursor: 'nwse-resize' },
    se: { bottom: 0, right: 0, width: 2 * S, height: 2 * S, cursor: 'nwse-resize' },
    ne: { top: 0, right: 0, width: 2 * S, height: 2 * S, cursor: 'nesw-resize' },
    sw: { bottom: 0, left: 0, width: 2 * S, height: 2 * S, cursor: 'nesw-resize' },
  };

  function addGrips() {
    const grips = Object.entries(GRIPS).map(([edge, box]) => {
      const grip = document.createElement('div');
      grip.className = 'fenwix-edge';
      grip.dataset.edge = edge;
      Object.assign(grip.style, { position: 'fixed', zIndex: '2147483647', background: 'transparent' });
      for (const [key, value] of Object.entries(box)) grip.style[key] = typeof value === 'number' ? value + 'px' : value;
      grip.addEventListener('mousedown', (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        send('win:resize', [edge]);
      });
      document.body.appendChild(grip);
      return grip;
    });
    const showGrips = () => {
      const display = root.classList.contains('maximized') ? 'none' : '';
      for (const grip of grips) grip.style.display = display;
    };
    showGrips();
    new MutationObserver(showGrips).observe(root, { attributes: true, attributeFilter: ['class'] });
  }

  // ---- free bands of the bars, for the still picture

  let bandsFrame = 0;
  let lastBands = null;
  const sized = typeof ResizeObserver === 'function' ? new ResizeObserver(() => scheduleBands()) : null;
  const observed = new WeakSet();

  function scheduleBands() {
    if (!shell.resizable || bandsFrame) return;
    bandsFrame = requestAnimationFrame(() => {
      bandsFrame = 0;
      reportBands();
    });
  }

  function watchBands() {
    window.addEventListener('resize', scheduleBands);
    new MutationObserver(scheduleBands).observe(root, { attributes: true, attributeFilter: ['dir', 'lang'] });
    scheduleBands();
  }

  function observe(element) {
    if (!sized || !element || observed.has(element)) return;
    observed.add(element);
    sized.observe(element);
  }

  function shown(element) {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden';
  }

  // The free space around a mark: from the nearest shown sibling left of the mark's centre to the
  // nearest shown sibling right of it, across the height of the bar that holds the mark.
  function bandOf(mark) {
    const bar = mark.parentElement;
    if (!bar) return null;
    observe(mark);
    observe(bar);
    const barBox = bar.getBoundingClientRect();
    if (!barBox.width || !barBox.height) return null;
    const markBox = mark.getBoundingClientRect();
    const centre = (markBox.left + markBox.right) / 2;
    let left = barBox.left;
    let right = barBox.right;
    for (const sibling of bar.children) {
      if (sibling === mark || !shown(sibling)) continue;
      const box = sibling.getBoundingClientRect();
      if (box.right <= centre) left = Math.max(left, box.right);
      else if (box.left >= centre) right = Math.min(right, box.left);
    }
    return [barBox.top, barBox.bottom, left, right];
  }

  function extraBands() {
    if (!splitsSource) return [];
    try {
      const extra = splitsSource();
      return Array.isArray(extra) ? extra.filter((b) => Array.isArray(b) && b.length === 4) : [];
    } catch {
      return [];
    }
  }

  function reportBands() {
    const marks = document.querySelectorAll('[data-still-split]');
    if (!marks.length) return;
    const bands = [...marks].map(bandOf).filter(Boolean).concat(extraBands())
      .map((band) => band.map((n) => Math.round(Number(n)) || 0))
      .sort((a, b) => a[0] - b[0]);
    const text = JSON.stringify(bands);
    if (text === lastBands) return;
    lastBands = text;
    post({ c: 'bands', a: bands });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onReady, { once: true });
  else onReady();
})();
