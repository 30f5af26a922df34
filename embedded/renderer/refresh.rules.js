// Refreshing an expired link from the browser, as the main page sees it: which failed downloads
// may wait for the browser to hand over a fresh link of their file, and which wait now. The
// native side keeps the waits and tells the page ({waiting, sameSize} in "app:state", then one
// "dl:browserRefresh" {id, waiting, until, sameSize} per change); these rules need no document,
// so node loads them for tests. Published as `FenwixRefresh`.
(function (root) {
  'use strict';

  // The failures that mean the link no longer works (a CHANGED one only while its link serves
  // the same size still, which the native side checked).
  const EXPIRED_CODES = Object.freeze(['HTTP 403', 'HTTP 404', 'HTTP 410', 'NOTFILE']);

  function linkExpired(view, sameSize) {
    if (!view || view.type !== 'http' || view.status !== 'error') return false;
    if (EXPIRED_CODES.includes(view.error)) return true;
    return view.error === 'CHANGED' && !!sameSize && view.size > 0;
  }

  const emptyRefresh = () => ({ waiting: new Map(), sameSize: new Set() });

  // The page's copy from "app:state".
  function fromState(st) {
    const out = emptyRefresh();
    for (const w of (st && Array.isArray(st.waiting) && st.waiting) || []) {
      if (w && typeof w.id === 'string') out.waiting.set(w.id, Number(w.until) || 0);
    }
    for (const id of (st && Array.isArray(st.sameSize) && st.sameSize) || []) {
      if (typeof id === 'string') out.sameSize.add(id);
    }
    return out;
  }

  // Takes one "dl:browserRefresh" event in; the id it was about, or null for nonsense.
  function applyEvent(refresh, v) {
    if (!v || typeof v.id !== 'string') return null;
    if (v.waiting) refresh.waiting.set(v.id, Number(v.until) || 0);
    else refresh.waiting.delete(v.id);
    if (v.sameSize) refresh.sameSize.add(v.id);
    else refresh.sameSize.delete(v.id);
    return v.id;
  }

  // What a download's row, drawer and menu show of it: "wait" while it waits for the browser,
  // "offer" when it may, "" otherwise.
  function stateOf(view, refresh) {
    if (!view || view.status !== 'error' || !refresh) return '';
    if (refresh.waiting.has(view.id)) return 'wait';
    return linkExpired(view, refresh.sameSize.has(view.id)) ? 'offer' : '';
  }

  const FenwixRefresh = { EXPIRED_CODES, linkExpired, emptyRefresh, fromState, applyEvent, stateOf };
  root.FenwixRefresh = FenwixRefresh;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixRefresh;
})(typeof globalThis !== 'undefined' ? globalThis : this);
