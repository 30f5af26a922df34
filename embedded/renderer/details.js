// The details drawer without the document: merging a detail record into the stored view, the
// texts of the information column, the connection stepper, the shapes of the segment map and
// of the speed graph, and the splitter's limits. Published as `FenwixDetails`; node loads the
// same file for tests.
(function (root) {
  'use strict';

  const List = root.FenwixList || require('./list.js');

  const INFO_MIN = 240;
  const MAIN_MIN = 300;
  const INFO_DEFAULT = 360;
  const GRAPH_POINTS = 90;
  const DETAIL_ONLY = new Set(['segments', 'history', 'maxConnections', 'finalUrl']);

  // The view fields of a detail record, laid over the stored view.
  function mergeDetail(view, detail) {
    const merged = Object.assign({}, view);
    for (const [key, value] of Object.entries(detail)) if (!DETAIL_ONLY.has(key)) merged[key] = value;
    return merged;
  }

  function connectionLimit(detail, settings) {
    if (detail && detail.maxConnections > 0) return detail.maxConnections;
    return (settings && settings.connections) || 8;
  }

  const stepLimit = (limit, delta) => Math.min(32, Math.max(1, limit + delta));

  // A folder joined with a name the way the folder writes its own separators.
  function joinPath(dir, name) {
    if (!dir) return name || '';
    const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
    return dir.endsWith(sep) ? dir + name : dir + sep + name;
  }

  // The texts of the information column; `speedLabel` is fixed when the drawer is built.
  function infoTexts(view, detail, { i18n, settings, builtCompleted }) {
    const progress = List.progressOf(view);
    const completed = view.status === 'completed';
    const downloading = view.status === 'downloading';
    let resumable = { text: i18n.t('d.unknown'), yes: false };
    if (view.type === 'hls' || view.resumable) resumable = { text: i18n.t('d.yes'), yes: true };
    else if (view.size > 0 || completed) resumable = { text: i18n.t('d.no'), yes: false };
    let speed;
    if (completed) speed = i18n.speed(view.avgSpeed);
    else if (view.stalled) speed = i18n.t('st.stalled');
    else speed = i18n.speed(view.speed);
    let elapsed = view.elapsed > 0 ? i18n.duration(view.elapsed / 1000) : '—';
    if (downloading && view.eta >= 0) elapsed += '  ·  ' + i18n.t('col.eta') + ': ' + i18n.duration(view.eta);
    const limit = connectionLimit(detail, settings);
    return {
      url: view.url || '',
      saveTo: joinPath(view.dir, view.filename),
      size: view.size > 0 ? List.sizeText(view, i18n) : i18n.t('d.unknown'),
      downloaded: i18n.size(view.received || 0) + (progress === null ? '' : '  (' + List.percentText(progress, i18n) + ')'),
      resumable,
      connections: i18n.num(view.connections || 0) + ' / ' + i18n.num(limit),
      limit,
      speedLabel: builtCompleted ? 'd.avgSpeed' : 'd.speed',
      speed: speed || '—',
      elapsed,
      added: i18n.date(view.addedAt),
      referrer: view.referrer || '',
    };
  }

  // The segment map as rectangles in CSS px over a bar `width` wide (start edge at x = 0; the
  // drawing mirrors them in right-to-left pages). Kinds: "done" (gradient, or the error colour),
  // "success", "ready", "inflight", "marker" (an active connection's front), "start" (a
  // segment's first byte).
  function segmentPlan(view, detail, width, i18n) {
    const rects = [];
    const error = view.status === 'error';
    const segments = detail && detail.segments;
    if (view.status === 'completed') {
      rects.push({ kind: 'success', x: 0, w: width });
      return { rects, label: '' };
    }
    if (segments && !Array.isArray(segments) && segments.kind === 'hls' && segments.total > 0) {
      const chunk = width / segments.total;
      if (segments.done > 0) rects.push({ kind: 'done', x: 0, w: Math.min(segments.done, segments.total) * chunk });
      for (const n of segments.ready || []) rects.push({ kind: 'ready', x: n * chunk, w: Math.max(1, chunk) });
      for (const n of segments.inflight || []) rects.push({ kind: 'inflight', x: n * chunk, w: Math.max(1, chunk) });
      return { rects, label: i18n.t('d.hlsParts', { done: segments.done, total: segments.total }) };
    }
    if (Array.isArray(segments) && segments.length && view.size > 0) {
      let active = 0;
      for (const seg of segments) {
        const x = (seg.start / view.size) * width;
        const w = (Math.max(0, seg.done) / view.size) * width;
        rects.push({ kind: error ? 'error' : 'done', x, w });
        if (seg.active) {
          active++;
          rects.push({ kind: 'marker', x: x + w - 1, w: 2 });
        }
      }
      for (const seg of segments) rects.push({ kind: 'start', x: (seg.start / view.size) * width, w: 1 });
      let label = i18n.t('d.parts', { n: segments.length });
      if (active) label += ' · ' + i18n.t('sub.conns', { n: active });
      return { rects, label };
    }
    const progress = List.progressOf(view);
    if (progress !== null) rects.push({ kind: error ? 'error' : 'done', x: 0, w: progress * width });
    return { rects, label: '' };
  }

  // The graph's label: the latest and the largest sample as speeds, null without a history. A
  // download that is not running reads zero now, whatever its last sample was.
  function graphLabel(history, i18n, running = true) {
    if (!history || !history.length) return null;
    const shown = (v) => (v > 0 ? i18n.speed(v) : i18n.num(0) + ' B/s');
    return { now: shown(running ? history[history.length - 1] : 0), max: shown(Math.max(...history)) };
  }

  // A path shortened to fit `fits(text)`: whole folders are dropped from its start (an ellipsis
  // stands for them) before the file name itself is cut, so no folder is cut mid-word.
  function shortPath(path, fits) {
    const text = String(path || '');
    if (!text || fits(text)) return text;
    const sep = text.includes('\\') && !text.includes('/') ? '\\' : '/';
    const parts = text.split(sep);
    for (let drop = 1; drop < parts.length - 1; drop++) {
      const shorter = '…' + sep + parts.slice(drop).join(sep);
      if (fits(shorter)) return shorter;
    }
    return '…' + sep + parts[parts.length - 1];
  }

  // The graph always spans 90 positions; a short history grows from the end edge. Points stay
  // `inset` px inside the canvas on every side, so a line of that half-width is never cut.
  function graphPoints(history, width, height, rtl, inset = 2) {
    const samples = (history || []).slice(-GRAPH_POINTS);
    const top = Math.max(1, ...samples);
    const step = (width - 2 * inset) / (GRAPH_POINTS - 1);
    const offset = GRAPH_POINTS - samples.length;
    return samples.map((v, i) => {
      const x = inset + (offset + i) * step;
      const y = height - 3 - (Math.max(0, v) / top) * (height - 8);
      return [rtl ? width - x : x, Math.min(height - inset, Math.max(inset, y))];
    });
  }

  const clampInfoWidth = (w, panelWidth) => Math.max(INFO_MIN, Math.min(w, panelWidth - MAIN_MIN));

  // The information column's width for a splitter dragged to `pointerX`.
  function splitterWidth(pointerX, panel, rtl) {
    const w = rtl ? pointerX - panel.left - panel.padLeft : panel.right - panel.padRight - pointerX;
    return clampInfoWidth(Math.round(w), panel.right - panel.left);
  }

  const FenwixDetails = {
    INFO_MIN, MAIN_MIN, INFO_DEFAULT, GRAPH_POINTS,
    mergeDetail, connectionLimit, stepLimit, joinPath, infoTexts, segmentPlan, graphLabel, graphPoints, shortPath,
    clampInfoWidth, splitterWidth,
  };
  root.FenwixDetails = FenwixDetails;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixDetails;
})(typeof globalThis !== 'undefined' ? globalThis : this);
