// The main window's download list without the document: filters, counts, sorting, the texts of a
// row's cells, the selection rules, the toolbar's state, the commands' choice of downloads and the
// column layout. Published as `FenwixList`; node loads the same file for tests.
(function (root) {
  'use strict';

  const CATEGORIES = ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'];
  const STATUS_FILTERS = ['all', 'active', 'unfinished', 'failed', 'finished'];
  const RUNNING = new Set(['connecting', 'downloading', 'finishing']);
  // Downloads that wait for their turn in the queue: the ones the manager orders.
  const WAITING = new Set(['queued', 'paused']);
  // Row heights of the two densities: two lines (name, then status and server) or one.
  const ROW_HEIGHTS = Object.freeze({ comfortable: 64, compact: 32 });
  const ROW_HEIGHT = ROW_HEIGHTS.comfortable;
  // The toolbar's labels that give way when they do not fit, the least used first; the primary
  // button (add) always keeps its label.
  const LABEL_DROP_ORDER = Object.freeze(['btn-afterdone', 'btn-scheduler', 'btn-limiter', 'btn-qstop', 'btn-qstart', 'btn-delete', 'btn-pause', 'btn-resume']);
  const DRAG_START = 5;
  const DRAG_EDGE = 40;
  const DRAG_SCROLL = 24;

  const isRunning = (view) => RUNNING.has(view.status);
  const isWaiting = (view) => WAITING.has(view.status);
  const canResume = (view) => view.status !== 'completed' && !isRunning(view);
  const canPause = (view) => isRunning(view) || view.status === 'queued';

  // ---- filters and counts

  function matchesStatus(view, status) {
    switch (status) {
      case 'active': return isRunning(view);
      case 'finished': return view.status === 'completed';
      case 'unfinished': return view.status !== 'completed';
      case 'failed': return view.status === 'error';
      default: return true;
    }
  }

  const matchesCat = (view, cat) => cat === 'all' || view.category === cat;

  function normalSearch(text) {
    return String(text || '').trim().toLowerCase();
  }

  function matchesSearch(view, needle) {
    if (!needle) return true;
    return ((view.filename || '') + ' ' + (view.url || '')).toLowerCase().includes(needle);
  }

  function matches(view, filters) {
    return matchesStatus(view, filters.status) && matchesCat(view, filters.cat) && matchesSearch(view, normalSearch(filters.search));
  }

  // Status buttons count every download; category buttons count within the status filter.
  function counts(views, statusFilter) {
    const status = { all: 0, active: 0, unfinished: 0, failed: 0, finished: 0 };
    const cat = { all: 0 };
    for (const c of CATEGORIES) cat[c] = 0;
    for (const view of views) {
      status.all++;
      if (isRunning(view)) status.active++;
      if (view.status === 'completed') status.finished++;
      else status.unfinished++;
      if (view.status === 'error') status.failed++;
      if (!matchesStatus(view, statusFilter)) continue;
      cat.all++;
      if (view.category in cat) cat[view.category]++;
    }
    return { status, cat };
  }

  // ---- the queue's order

  // Each waiting download's place in the queue, from 1, as the manager orders them: its queue time
  // (the time it was last queued, else added), then the list's order — the order of `views`, in
  // which the page received the downloads.
  function queuePlaces(views) {
    const waiting = [];
    for (let i = 0; i < views.length; i++) {
      const v = views[i];
      if (isWaiting(v)) waiting.push({ t: v.queueTime || v.addedAt || 0, i, id: v.id });
    }
    waiting.sort((a, b) => a.t - b.t || a.i - b.i);
    const places = new Map();
    for (let n = 0; n < waiting.length; n++) places.set(waiting[n].id, n + 1);
    return places;
  }

  // Where rows dragged in a list sorted by queue place land: the waiting download they go before
  // ('' = the end of the queue), for a drop in front of the row at `index` of `order` (the rows
  // shown; `index` = order.length below the last). `dir` is the sort's direction: in a list shown
  // from the end of the queue, a drop in front of a row puts the rows after it.
  function dropBefore(order, index, dragged, places, dir) {
    const free = (id) => places.has(id) && !dragged.has(id);
    if (dir > 0) {
      for (let i = index; i < order.length; i++) if (free(order[i])) return order[i];
      return '';
    }
    for (let i = index - 1; i >= 0; i--) if (free(order[i])) return order[i];
    return '';
  }

  // The queue move a key asks for (Alt with an arrow, Home or End, as in the peers), or null.
  function queueKey(event) {
    if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
    return { ArrowUp: 'up', ArrowDown: 'down', Home: 'top', End: 'bottom' }[event.key] || null;
  }

  // The selected downloads a queue move applies to, in their queue order.
  function queueIds(views, places) {
    return views.filter((v) => places.has(v.id)).sort((a, b) => places.get(a.id) - places.get(b.id)).map((v) => v.id);
  }

  // ---- sorting

  function sortValue(view, key) {
    switch (key) {
      case 'size': return view.size;
      case 'progress': {
        const p = progressOf(view);
        return p === null ? -1 : p;
      }
      case 'speed': return view.speed || 0;
      case 'eta': return view.eta >= 0 ? view.eta : Number.MAX_SAFE_INTEGER;
      case 'addedAt': return view.addedAt;
      default: return 0;
    }
  }

  // Equal values are ordered by the time added; what is equal then keeps the list's order, in the
  // sort's direction too (computeOrder).
  function comparator(sort, collator, places) {
    const { key, dir } = sort;
    if (key === 'filename') {
      return (a, b) => (collator.compare((a.filename || '').toLowerCase(), (b.filename || '').toLowerCase()) || a.addedAt - b.addedAt) * dir;
    }
    if (key === 'queue') {
      // Downloads that are not waiting come after the queue, whichever way it is shown.
      return (a, b) => {
        const x = places && places.get(a.id);
        const y = places && places.get(b.id);
        if (x === undefined || y === undefined) return x === y ? (a.addedAt - b.addedAt) * dir : x === undefined ? 1 : -1;
        return (x - y) * dir;
      };
    }
    return (a, b) => {
      const x = sortValue(a, key);
      const y = sortValue(b, key);
      return (x < y ? -1 : x > y ? 1 : a.addedAt - b.addedAt) * dir;
    };
  }

  // The ids of the rows shown, in display order. `views` are in the list's order; `places` are
  // their queue places (queuePlaces), needed to sort by them.
  function computeOrder(views, filters, sort, collator, places) {
    const needle = normalSearch(filters.search);
    const shown = [];
    for (let i = 0; i < views.length; i++) {
      const view = views[i];
      if (matchesStatus(view, filters.status) && matchesCat(view, filters.cat) && matchesSearch(view, needle)) shown.push(i);
    }
    const cmp = comparator(sort, collator, places);
    const dir = sort.dir;
    shown.sort((x, y) => cmp(views[x], views[y]) || (x - y) * dir);
    return shown.map((i) => views[i].id);
  }

  function nextSort(sort, key) {
    if (sort.key === key) return { key, dir: -sort.dir };
    return { key, dir: key === 'filename' || key === 'queue' ? 1 : -1 };
  }

  // ---- a row's cells

  function progressOf(view) {
    if (view.status === 'completed') return 1;
    if (view.size > 0) return Math.min(1, (view.received || 0) / view.size);
    return null;
  }

  function percentText(progress, i18n) {
    if (progress === null) return '';
    const v = Math.min(100, Math.max(0, progress * 100));
    const decimals = v > 0 && v < 10 ? 1 : 0;
    const shown = decimals ? Math.floor(v * 10) / 10 : Math.floor(v);
    return i18n.num(shown, decimals) + (i18n.lang === 'fa' ? '٪' : '%');
  }

  // `refresh`: the download's state of waiting for the browser ("wait", "offer", "";
  // refresh.rules.js).
  function statusText(view, i18n, errorText, refresh = '') {
    if (view.status === 'error' && refresh === 'wait') return i18n.t('refresh.waiting');
    if (view.status === 'error') return errorText(view.error);
    if (view.status === 'downloading' && view.connections >= 1) {
      return i18n.t('st.downloading') + ' · ' + i18n.t('sub.conns', { n: view.connections });
    }
    return i18n.t('st.' + view.status);
  }

  function sizeText(view, i18n) {
    if (view.size > 0) return (view.sizeEstimated && view.status !== 'completed' ? '~' : '') + i18n.size(view.size);
    if (view.received > 0) return i18n.size(view.received);
    return '—';
  }

  // The "#" cell: the place in the queue, or nothing for a download that is not waiting.
  function queueText(place, i18n) {
    return place ? i18n.num(place) : '';
  }

  function barClass(view, progress, refresh = '') {
    let cls = 'bar';
    if (view.status === 'error' && refresh === 'wait') return cls + ' waiting';
    if (view.status === 'downloading') cls += progress === null ? ' live indet' : ' live';
    else if (view.status === 'completed') cls += ' done';
    else if (view.status === 'paused' || view.status === 'queued') cls += ' paused';
    else if (view.status === 'error') cls += ' error';
    return cls;
  }

  // Everything a row shows, as the texts and classes written into its cells. `dateText` may
  // stand in for the dictionary's date formatting (the list keeps the texts it made).
  function rowCells(view, i18n, errorText, hostOf, dateText, refresh = '') {
    const progress = progressOf(view);
    const downloading = view.status === 'downloading';
    return {
      cat: view.category || 'other',
      name: view.filename || '',
      status: statusText(view, i18n, errorText, refresh),
      host: hostOf(view.url),
      size: sizeText(view, i18n),
      bar: barClass(view, progress, refresh),
      fill: progress === null ? 0 : Math.round(progress * 1000) / 1000,
      pct: percentText(progress, i18n),
      speed: downloading ? (view.stalled ? i18n.t('st.stalled') : i18n.speed(view.speed)) : '',
      stalled: downloading && !!view.stalled,
      eta: downloading && view.eta >= 0 ? i18n.clock(view.eta) : '',
      date: dateText ? dateText(view.addedAt) : i18n.date(view.addedAt),
    };
  }

  // ---- selection: {selected: Set of ids, anchor, cursor} over `order`, the ids shown

  const emptySelection = () => ({ selected: new Set(), anchor: null, cursor: null });

  function range(order, fromId, toId) {
    const a = order.indexOf(fromId);
    const b = order.indexOf(toId);
    if (a < 0 || b < 0) return [toId];
    return order.slice(Math.min(a, b), Math.max(a, b) + 1);
  }

  // A press in the list. `id` is the row pressed, or null for the empty space below the rows.
  // Returns the new selection and whether this press may be the second click on the only
  // selected row (the drawer toggles after such a click).
  function press(sel, order, id, { button = 0, ctrl = false, shift = false, detail = 1 } = {}) {
    if (id === null) {
      return { sel: button === 0 ? emptySelection() : sel, secondClick: false };
    }
    const only = sel.selected.size === 1 && sel.selected.has(id);
    if (button === 0 && !ctrl && !shift && only) return { sel, secondClick: detail === 1 };
    if (button !== 0 && sel.selected.has(id)) return { sel, secondClick: false };
    const plain = button !== 0;
    if (!plain && ctrl) {
      const selected = new Set(sel.selected);
      if (selected.has(id)) selected.delete(id);
      else selected.add(id);
      return { sel: { selected, anchor: id, cursor: id }, secondClick: false };
    }
    if (!plain && shift && sel.anchor !== null && order.includes(sel.anchor)) {
      return { sel: { selected: new Set(range(order, sel.anchor, id)), anchor: sel.anchor, cursor: id }, secondClick: false };
    }
    return { sel: { selected: new Set([id]), anchor: id, cursor: id }, secondClick: false };
  }

  function moveCursor(sel, order, delta, shift) {
    if (!order.length) return sel;
    const at = sel.cursor === null ? -1 : order.indexOf(sel.cursor);
    let next;
    if (at < 0) next = delta > 0 ? 0 : order.length - 1;
    else next = Math.min(order.length - 1, Math.max(0, at + delta));
    const cursor = order[next];
    if (shift && sel.anchor !== null && order.includes(sel.anchor)) {
      return { selected: new Set(range(order, sel.anchor, cursor)), anchor: sel.anchor, cursor };
    }
    return { selected: new Set([cursor]), anchor: cursor, cursor };
  }

  function selectAll(sel, order) {
    return { selected: new Set(order), anchor: sel.anchor, cursor: sel.cursor };
  }

  // Indices of the rows whose box overlaps the vertical span [y0, y1] of the list's content.
  function rowsHit(y0, y1, count, rowHeight = ROW_HEIGHT) {
    const top = Math.min(y0, y1);
    const bottom = Math.max(y0, y1);
    const first = Math.max(0, Math.floor(top / rowHeight));
    const last = Math.min(count - 1, Math.ceil(bottom / rowHeight) - 1);
    return first <= last ? [first, last] : null;
  }

  // The selection while a rubber band is dragged from y0 (the press) to y1.
  function bandSelection(start, order, y0, y1, additive, rowHeight = ROW_HEIGHT) {
    const hit = rowsHit(y0, y1, order.length, rowHeight);
    const ids = hit ? order.slice(hit[0], hit[1] + 1) : [];
    const selected = new Set(additive ? start.selected : []);
    for (const id of ids) selected.add(id);
    if (!ids.length) return { selected, anchor: start.anchor, cursor: start.cursor };
    const down = y1 >= y0;
    return { selected, anchor: down ? ids[0] : ids[ids.length - 1], cursor: down ? ids[ids.length - 1] : ids[0] };
  }

  // How far the list scrolls by itself in one frame while a band is dragged near its edges.
  function autoScrollStep(pointerY, top, bottom) {
    if (pointerY < top + DRAG_EDGE) return -Math.ceil(Math.min(DRAG_SCROLL, (top + DRAG_EDGE - pointerY) / 3));
    if (pointerY > bottom - DRAG_EDGE) return Math.ceil(Math.min(DRAG_SCROLL, (pointerY - (bottom - DRAG_EDGE)) / 3));
    return 0;
  }

  // Keeps the selection to ids that still exist and are shown.
  function keepShown(sel, order) {
    const shown = new Set(order);
    const selected = new Set([...sel.selected].filter((id) => shown.has(id)));
    if (selected.size === sel.selected.size) return sel;
    return {
      selected,
      anchor: shown.has(sel.anchor) ? sel.anchor : null,
      cursor: shown.has(sel.cursor) ? sel.cursor : null,
    };
  }

  // ---- toolbar, commands, menu

  function toolbarState(selectedViews, allViews) {
    return {
      resume: selectedViews.some(canResume),
      pause: selectedViews.some(canPause),
      remove: selectedViews.length > 0,
      queueStart: allViews.some((v) => v.status === 'paused' || v.status === 'error'),
      queueStop: allViews.some(canPause),
      details: selectedViews.length === 1,
    };
  }

  // Few downloads start at once, one by one; more go through the queue together.
  function resumePlan(views, maxConcurrent) {
    const ids = views.filter(canResume).map((v) => v.id);
    if (!ids.length) return null;
    return ids.length <= maxConcurrent ? { channel: 'dl:startNow', each: ids } : { channel: 'dl:resume', ids };
  }

  function pauseIds(views) {
    return views.filter(canPause).map((v) => v.id);
  }

  // The context menu's entries for the selected downloads: names of entries and "-" separators.
  // `refreshOf(view)`: its state of waiting for the browser ("wait", "offer", "").
  function menuEntries(views, refreshOf = () => '') {
    const one = views.length === 1 ? views[0] : null;
    const done = one && one.status === 'completed';
    const entries = [];
    if (done) entries.push('open', 'openWith');
    if (one) entries.push('openFolder');
    // Moving picks a folder on the program's computer, which a browser's tab has no picker for.
    if (done) entries.push(...(F.web ? ['copyPath'] : ['copyPath', 'moveTo']));
    if (one) entries.push('-');
    if (views.some((v) => v.status === 'error')) entries.push('retry');
    if (views.some((v) => canResume(v) && v.status !== 'error')) entries.push('resume');
    if (views.some(canPause)) entries.push('pause');
    if (one && ['paused', 'queued'].includes(one.status)) entries.push('startNow');
    if (views.some(isWaiting)) entries.push('-', 'moveTop', 'moveUp', 'moveDown', 'moveBottom', '-');
    if (one) entries.push('redownload');
    if (one && one.status !== 'completed') entries.push('refresh');
    if (one && refreshOf(one) === 'offer') entries.push('refreshBrowser');
    if (one && refreshOf(one) === 'wait') entries.push('stopWaiting');
    if (one && !isRunning(one)) entries.push('rename');
    if (one) entries.push('copyUrl');
    if (views.some((v) => v.status !== 'completed')) entries.push('speedLimit');
    entries.push('-');
    if (one) entries.push('details', '-');
    entries.push(...(F.web ? ['delete'] : ['export', 'delete']));
    if (views.some((v) => v.status === 'completed')) entries.push('deleteFile');
    // No separator at an edge, none after another.
    return entries.filter((e, i, all) => e !== '-' || (i > 0 && i < all.length - 1 && all[i - 1] !== '-'));
  }

  // What a drop of text does: several links go to the batch dialog, one to the add dialog.
  function dropAction(text, manyLinks) {
    const body = String(text || '');
    if (manyLinks(body)) return { channel: 'ui:addLinks', args: ['text', body] };
    const word = body.split(/\s+/).find((w) => /^https?:\/\//i.test(w));
    return word ? { channel: 'ui:addUrl', args: [word] } : null;
  }

  // ---- updates from the native side

  // Applies a tick's rows to the stored views. A row holds the download's id and the keys that
  // changed since the previous tick (all of them when the view is new to the feed); each changed
  // view is stored as a new object, so the list sees which rows to fill again. Returns the ids
  // updated and whether a status changed (which needs a full render); unknown ids are ignored.
  function applyTick(downloads, updates) {
    const updated = [];
    let statusChanged = false;
    for (const row of updates || []) {
      const old = row && downloads.get(row.id);
      if (!old) continue;
      if ('status' in row && old.status !== row.status) statusChanged = true;
      downloads.set(row.id, { ...old, ...row });
      updated.push(row.id);
    }
    return { updated, statusChanged };
  }

  // ---- layout

  // The list's columns after the name, in order: their keys, the sort key of their header, the
  // width they start at and the least they may be dragged to, and the order in which they give
  // way when the window is too narrow for them beside a readable name (lowest first).
  // The queue's "#" column comes before the name (`lead`) and, being narrow, gives way last.
  const COLUMNS = Object.freeze([
    { key: 'queue', sort: 'queue', width: 40, min: 32, yields: 6, lead: true, menuKey: 'col.queueName' },
    { key: 'size', sort: 'size', width: 90, min: 56, yields: 3 },
    { key: 'progress', sort: 'progress', width: 130, min: 80, yields: 5 },
    { key: 'speed', sort: 'speed', width: 96, min: 64, yields: 4 },
    { key: 'eta', sort: 'eta', width: 84, min: 56, yields: 2 },
    { key: 'added', sort: 'addedAt', width: 116, min: 76, yields: 1 },
  ]);
  const COLUMN_GAP = 14;
  const COLUMN_MAX = 480;
  // The name takes whatever the other columns leave, but never less than this.
  const NAME_MIN = 300;

  const columnWidth = (col, widths) => {
    const w = Number(widths && widths[col.key]);
    return Number.isFinite(w) && w > 0 ? Math.min(COLUMN_MAX, Math.max(col.min, Math.round(w))) : col.width;
  };

  // The columns shown in a list `available` px wide (inside its padding) with the user's choices
  // ({hidden: [keys], widths: {key: px}}): the user's hidden ones go, then, while the name would be
  // narrower than NAME_MIN, the others in the order they yield. Returns the keys shown (name
  // first), the widths and the grid template.
  function columnLayout(available, prefs) {
    const hidden = new Set((prefs && Array.isArray(prefs.hidden) && prefs.hidden) || []);
    const widths = (prefs && prefs.widths) || {};
    let shown = COLUMNS.filter((c) => !hidden.has(c.key));
    const taken = (cols) => cols.reduce((sum, c) => sum + columnWidth(c, widths) + COLUMN_GAP, 0);
    const byYield = shown.slice().sort((a, b) => a.yields - b.yields);
    while (byYield.length && available - taken(shown) < NAME_MIN) {
      const gone = byYield.shift();
      shown = shown.filter((c) => c !== gone);
    }
    const sizes = Object.fromEntries(shown.map((c) => [c.key, columnWidth(c, widths)]));
    const lead = shown.filter((c) => c.lead);
    const rest = shown.filter((c) => !c.lead);
    const template = [...lead.map((c) => sizes[c.key] + 'px'), `minmax(${NAME_MIN}px, 1fr)`, ...rest.map((c) => sizes[c.key] + 'px')].join(' ');
    return { shown: [...lead.map((c) => c.key), 'name', ...rest.map((c) => c.key)], widths: sizes, template };
  }

  // The user's column choices with one column shown or hidden.
  function toggleColumn(prefs, key) {
    const hidden = new Set((prefs && prefs.hidden) || []);
    if (hidden.has(key)) hidden.delete(key);
    else hidden.add(key);
    return { hidden: COLUMNS.map((c) => c.key).filter((k) => hidden.has(k)), widths: Object.assign({}, (prefs && prefs.widths) || {}) };
  }

  // The width a column is dragged to: `delta` px towards the page's end edge widens it.
  function dragWidth(key, startWidth, delta) {
    const col = COLUMNS.find((c) => c.key === key);
    if (!col) return startWidth;
    return Math.min(COLUMN_MAX, Math.max(col.min, Math.round(startWidth + delta)));
  }

  // The rows of a windowed list that overlap the viewport, with `extra` more on each side.
  function visibleRange(scrollTop, viewHeight, count, extra = 4, rowHeight = ROW_HEIGHT) {
    const first = Math.max(0, Math.floor(scrollTop / rowHeight) - extra);
    const last = Math.min(count - 1, Math.ceil((scrollTop + viewHeight) / rowHeight) - 1 + extra);
    return [first, last];
  }

  // The scroll position that brings row `index` into view by the least amount.
  function scrollToShow(index, scrollTop, viewHeight, rowHeight = ROW_HEIGHT) {
    const top = index * rowHeight;
    if (top < scrollTop) return top;
    if (top + rowHeight > scrollTop + viewHeight) return top + rowHeight - viewHeight;
    return scrollTop;
  }

  // Points of the side card's speed graph: the samples spread over the width, oldest at the
  // start edge; the scale's top is the largest sample but at least 64 KiB/s.
  function sideGraphPoints(samples, width, height, rtl) {
    const top = Math.max(65536, ...samples);
    const step = samples.length > 1 ? width / (samples.length - 1) : 0;
    return samples.map((v, i) => {
      const x = i * step;
      return [rtl ? width - x : x, height - 2 - (v / top) * (height - 6)];
    });
  }

  const FenwixList = {
    CATEGORIES, STATUS_FILTERS, ROW_HEIGHT, DRAG_START, DRAG_EDGE, DRAG_SCROLL,
    isRunning, isWaiting, canResume, canPause, matches, matchesStatus, counts, computeOrder, nextSort, comparator,
    queuePlaces, dropBefore, queueKey, queueIds,
    progressOf, percentText, statusText, sizeText, queueText, barClass, rowCells,
    emptySelection, press, moveCursor, selectAll, rowsHit, bandSelection, autoScrollStep, keepShown,
    toolbarState, resumePlan, pauseIds, menuEntries, dropAction, applyTick,
    COLUMNS, NAME_MIN, ROW_HEIGHTS, LABEL_DROP_ORDER, columnLayout, toggleColumn, dragWidth, visibleRange, scrollToShow, sideGraphPoints,
  };
  root.FenwixList = FenwixList;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixList;
})(typeof globalThis !== 'undefined' ? globalThis : this);
