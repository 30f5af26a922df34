// Decorative motion on the main page, published as `window.FenwixMotion`. The endless animations
// only decorate (the logo's glow, the speed chip's pulse, the progress shimmer and indeterminate
// slide, the Updates tab's art), and a window that sits open all day must cost nothing when nobody
// looks at it. So they run only while the window is focused, shown, not covered and used in the
// last few seconds; otherwise each running one finishes the round it is in, which ends where it
// rests, and then the root element gets the class "still", under which the style sheets start
// none of them. Input, or a change the page shows, brings them back. When the system asks for
// reduced motion the style sheets cut every animation anyway.
//
// The rules are plain functions node can load; `watch` binds them to a document.
(function (root) {
  'use strict';

  const QUIET_MS = 5000;
  const LONGEST_ROUND_MS = 4000;
  const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'];

  // Whether decorative motion may run: the window focused, its page shown, not covered, and input
  // or a change less than `quietMs` ago.
  function moving({ focused, visible, covered, quietFor }, quietMs = QUIET_MS) {
    return !!focused && !!visible && !covered && quietFor < quietMs;
  }

  // Lets each endless running animation finish the round it is in, when that ends within
  // `longest` ms (a slow turn is simply cut with the others); answers those it changed.
  function windDown(animations, longest = LONGEST_ROUND_MS) {
    const wound = [];
    for (const a of animations) {
      const timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
      if (!timing || timing.iterations !== Infinity || a.playState !== 'running') continue;
      const round = Number(timing.duration) || 0;
      const left = round * (1 - (timing.progress || 0));
      if (left > longest) continue;
      a.effect.updateTiming({ iterations: Math.floor(timing.currentIteration || 0) + 1 });
      wound.push(a);
    }
    return wound;
  }

  // Makes animations that `windDown` changed endless again, going on from where they are.
  function windUp(animations) {
    for (const a of animations) {
      if (a.playState === 'idle') continue;  // removed meanwhile
      a.effect.updateTiming({ iterations: Infinity });
      if (a.playState !== 'running') a.play();
    }
  }

  // Binds the rules to `doc`: answers { wake, setCovered, moving, stop } and keeps the root's
  // "still" class. `wake` counts as input (call it when the page shows a change).
  function watch(doc, { quietMs = QUIET_MS, now = () => performance.now() } = {}) {
    const win = doc.defaultView;
    const rootEl = doc.documentElement;
    const state = { focused: doc.hasFocus(), visible: doc.visibilityState === 'visible', covered: false, last: now() };
    let on = true;
    let wound = [];
    let timer = 0;
    let winding = 0;  // counts wind-downs, so a late one that finishes after a wake is ignored

    const snapshot = () => ({ focused: state.focused, visible: state.visible, covered: state.covered, quietFor: now() - state.last });

    function start() {
      on = true;
      winding++;
      rootEl.classList.remove('still');
      windUp(wound);
      wound = [];
    }

    function stop() {
      on = false;
      const round = ++winding;
      wound = windDown(doc.getAnimations());
      Promise.allSettled(wound.map((a) => a.finished)).then(() => {
        if (round !== winding) return;
        wound = [];
        rootEl.classList.add('still');
      });
    }

    // Looks again now, and again when the quiet time would run out.
    function update() {
      clearTimeout(timer);
      timer = 0;
      const s = snapshot();
      const should = moving(s, quietMs);
      if (should && !on) start();
      else if (!should && on) stop();
      if (should) timer = setTimeout(update, Math.max(quietMs - s.quietFor, 0) + 50);
    }

    function input() {
      state.last = now();
      if (on) return;
      state.focused = doc.hasFocus();  // a focus gained before this script listened
      update();
    }

    for (const type of INPUT_EVENTS) win.addEventListener(type, input, { capture: true, passive: true });
    win.addEventListener('focus', () => {
      state.focused = true;
      input();
    });
    win.addEventListener('blur', () => {
      state.focused = false;
      update();
    });
    doc.addEventListener('visibilitychange', () => {
      state.visible = doc.visibilityState === 'visible';
      if (state.visible) state.last = now();
      update();
    });
    update();

    return {
      wake: input,
      setCovered(covered) {
        state.covered = !!covered;
        if (!covered) state.last = now();
        update();
      },
      get moving() {
        return on;
      },
    };
  }

  const FenwixMotion = { QUIET_MS, moving, windDown, windUp, watch };
  root.FenwixMotion = FenwixMotion;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixMotion;
})(typeof globalThis !== 'undefined' ? globalThis : this);
