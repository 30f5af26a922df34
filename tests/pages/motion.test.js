// When the main page's decorative motion runs, and how it winds down and back up.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const M = require('../../embedded/renderer/motion.js');

test('motion runs only while the window is focused, shown, uncovered and used lately', () => {
  const base = { focused: true, visible: true, covered: false, quietFor: 0 };
  const cases = [
    [{}, true],
    [{ quietFor: M.QUIET_MS - 1 }, true],
    [{ quietFor: M.QUIET_MS }, false],
    [{ focused: false }, false],
    [{ visible: false }, false],
    [{ covered: true }, false],
  ];
  for (const [change, want] of cases) assert.strictEqual(M.moving(Object.assign({}, base, change)), want, JSON.stringify(change));
  assert.strictEqual(M.moving(Object.assign({}, base, { quietFor: 200 }), 100), false, 'the quiet time is a parameter');
});

// An animation as the Web Animations interface shows it.
function animation({ iterations = Infinity, duration = 1000, progress = 0.25, currentIteration = 3, playState = 'running' } = {}) {
  const a = {
    playState,
    timing: { iterations, duration, progress, currentIteration },
    played: 0,
    effect: {
      getComputedTiming: () => Object.assign({}, a.timing),
      updateTiming: (t) => Object.assign(a.timing, t),
    },
    play() {
      a.played++;
      a.playState = 'running';
    },
  };
  return a;
}

test('winding down lets each endless running animation finish its round, and winding up makes it endless again', () => {
  const endless = animation();
  const once = animation({ iterations: 1 });
  const paused = animation({ playState: 'paused' });
  const slow = animation({ duration: 40000, progress: 0.1 });
  const wound = M.windDown([endless, once, paused, slow]);
  assert.deepStrictEqual(wound, [endless]);
  assert.strictEqual(endless.timing.iterations, 4, 'ends after the round it is in (the fourth)');
  assert.strictEqual(once.timing.iterations, 1, 'an animation with an end is left alone');
  assert.strictEqual(slow.timing.iterations, Infinity, 'a round far from its end is cut with the rest instead of awaited');

  endless.playState = 'finished';
  const gone = animation({ playState: 'idle', iterations: 2 });
  M.windUp([endless, gone]);
  assert.strictEqual(endless.timing.iterations, Infinity);
  assert.strictEqual(endless.played, 1, 'a finished one plays on');
  assert.strictEqual(gone.timing.iterations, 2, 'one removed meanwhile stays removed');
});

test('an animation still in its delay finishes its first round', () => {
  const delayed = animation({ progress: null, currentIteration: null });
  M.windDown([delayed]);
  assert.strictEqual(delayed.timing.iterations, 1);
});
