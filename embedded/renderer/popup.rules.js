// The rules of the completion pop-up that need no document: its lifetime, held while the pointer
// rests on it; the detail line; and the buttons of a finished or a failed download. Published as
// `FenwixPopup`; node loads it for tests.
(function (root) {
  'use strict';

  const F = root.F || require('./common.js');
  const LIFETIME_MS = 9000;
  const LEAST_AFTER_HOVER_MS = 800;

  // A countdown that calls `expire` once after `ms`, stopped by `hold` and run on by `release`
  // with what was left (never less than LEAST_AFTER_HOVER_MS). `clock` gives now, set and clear.
  function lifetime(expire, ms = LIFETIME_MS, clock = { now: () => Date.now(), set: (fn, wait) => setTimeout(fn, wait), clear: (t) => clearTimeout(t) }) {
    let left = ms;
    let startedAt = 0;
    let timer = null;
    let done = false;
    const fire = () => {
      timer = null;
      if (done) return;
      done = true;
      expire();
    };
    function run(wait) {
      if (done) return;
      left = wait;
      startedAt = clock.now();
      timer = clock.set(fire, wait);
    }
    function hold() {
      if (timer === null || done) return;
      clock.clear(timer);
      timer = null;
      left = Math.max(0, left - (clock.now() - startedAt));
    }
    function release() {
      if (timer !== null || done) return;
      run(Math.max(LEAST_AFTER_HOVER_MS, left));
    }
    function stop() {
      if (timer !== null) clock.clear(timer);
      timer = null;
      done = true;
    }
    run(ms);
    return { hold, release, stop, left: () => (timer === null ? left : Math.max(0, left - (clock.now() - startedAt))) };
  }

  const kindOf = (kind) => (kind === 'failed' ? 'failed' : 'done');

  // The line under the name: the error for a failure; the size (or the bytes received when the
  // size is unknown) and the average speed for a completion.
  function detail(kind, view, i18n) {
    const v = view || {};
    if (kindOf(kind) === 'failed') return F.errorTextIn(i18n, v.error || '');
    const bytes = v.size > 0 ? v.size : v.received;
    const parts = [i18n.size(bytes > 0 ? bytes : 0)];
    if (v.avgSpeed > 0) parts.push(i18n.speed(v.avgSpeed));
    return parts.join(' · ');
  }

  // The buttons: a failure can be tried again or looked at, and one whose link expired
  // (`refreshable`) can wait for the browser to hand over a fresh link; a finished file opened or
  // shown in its folder. `problem` is what opening the file answered: "noapp" (no program is set
  // for its type: choose one, or show it in its folder) or "missing" (it is gone: look at the
  // download).
  function buttons(kind, problem, refreshable = false) {
    if (kindOf(kind) === 'failed' && refreshable) {
      return [
        { action: 'browserRefresh', key: 'refresh.fromBrowser', icon: 'globe', primary: true },
        { action: 'retry', key: 'cm.retry', icon: 'refresh' },
        { action: 'show', key: 'cm.details', icon: 'info' },
      ];
    }
    if (kindOf(kind) === 'failed') {
      return [
        { action: 'retry', key: 'cm.retry', icon: 'refresh', primary: true },
        { action: 'show', key: 'cm.details', icon: 'info' },
      ];
    }
    if (problem === 'noapp') {
      return [
        { action: 'openWith', key: 'open.with', icon: 'external', primary: true },
        { action: 'folder', key: 'open.showInFolder', icon: 'folderOpen' },
      ];
    }
    if (problem === 'missing') return [{ action: 'show', key: 'cm.details', icon: 'info', primary: true }];
    return [
      { action: 'open', key: 'pop.open', icon: 'file', primary: true },
      { action: 'folder', key: 'pop.folder', icon: 'folderOpen' },
    ];
  }

  const FenwixPopup = { LIFETIME_MS, LEAST_AFTER_HOVER_MS, lifetime, kindOf, detail, buttons };
  root.FenwixPopup = FenwixPopup;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixPopup;
})(typeof globalThis !== 'undefined' ? globalThis : this);
