// The settings panel's and tool dialogs' rules: one-key patches, number limits, file types, category
// folders, week days, times and the limiter's value.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const P = require('../../embedded/renderer/settings.rules.js');

test('a dotted path becomes a patch with only that key and reads back the same way', () => {
  assert.deepStrictEqual(P.patchFor('proxy.mode', 'manual'), { proxy: { mode: 'manual' } });
  assert.deepStrictEqual(P.patchFor('retries', 4), { retries: 4 });
  assert.deepStrictEqual(P.patchFor('browser.captureExts', ['zip']), { browser: { captureExts: ['zip'] } });
  const s = { proxy: { mode: 'none' }, retries: 3 };
  assert.strictEqual(P.readPath(s, 'proxy.mode'), 'none');
  assert.strictEqual(P.readPath(s, 'retries'), 3);
  assert.strictEqual(P.readPath(s, 'retries.deeper'), undefined);
  assert.strictEqual(P.readPath(s, 'browser.enabled'), undefined);
});

test('number fields: empty or zero is the minimum, others are rounded and clamped', () => {
  const table = [['250', 0, 100, 100], ['', 5, 300, 5], ['0', 5, 300, 5], ['  42 ', 5, 300, 42], ['7.6', 0, 100, 8], ['-3', 0, 100, 0], ['abc', 8, 10485760, 8], ['1e12', 8, 10485760, 10485760]];
  for (const [text, min, max, want] of table) assert.strictEqual(P.clampNumber(text, min, max), want, text);
  const limiter = [['', 1024], ['0', 1024], ['3', 8], ['512', 512], ['99999999', 99999999], ['x', 1024]];
  for (const [text, want] of limiter) assert.strictEqual(P.limiterValue(text), want, text);
  assert.deepStrictEqual(['10808', ' 8080 ', 'port', ''].map(P.proxyPort), [10808, 8080, 0, 0]);
});

test('captured file types split at white space, commas and semicolons', () => {
  assert.deepStrictEqual(P.splitExts(' zip, mp4;;rar\n\tiso  '), ['zip', 'mp4', 'rar', 'iso']);
  assert.deepStrictEqual(P.splitExts(''), []);
});

test('category folders are set and reset without touching the others', () => {
  const folders = { video: '/v', music: '/m' };
  assert.deepStrictEqual(P.foldersWith(folders, 'images', '/i'), { video: '/v', music: '/m', images: '/i' });
  assert.deepStrictEqual(P.foldersWithout(folders, 'video'), { music: '/m' });
  assert.deepStrictEqual(folders, { video: '/v', music: '/m' }, 'the settings object itself is not changed');
  assert.deepStrictEqual(P.foldersWith(undefined, 'other', '/o'), { other: '/o' });
});

test('week days: Persian weeks start on Saturday, toggling moves a day to the end', () => {
  assert.deepStrictEqual(P.dayOrder('fa'), [6, 0, 1, 2, 3, 4, 5]);
  assert.deepStrictEqual(P.dayOrder('en'), [0, 1, 2, 3, 4, 5, 6]);
  const off = P.toggleDay([0, 1, 2, 3], 1);
  assert.deepStrictEqual(off, [0, 2, 3]);
  assert.deepStrictEqual(P.toggleDay(off, 1), [0, 2, 3, 1]);
  assert.deepStrictEqual(P.toggleDay(null, 6), [6]);
});

test('times: two-digit hours and minutes, anything else starts at midnight', () => {
  const table = [['07:30', ['07', '30']], ['23:59', ['23', '59']], ['24:00', ['00', '00']], ['7:30', ['00', '00']], ['', ['00', '00']], [undefined, ['00', '00']]];
  for (const [value, want] of table) assert.deepStrictEqual(P.timeParts(value), want, String(value));
  assert.deepStrictEqual([P.HOURS.length, P.HOURS[0], P.HOURS[23], P.MINUTES.length, P.MINUTES[59]], [24, '00', '23', 60, '59']);
});

test('which focused element counts as typing', () => {
  const table = [['INPUT', 'text', true], ['input', 'password', true], ['INPUT', undefined, true], ['TEXTAREA', '', true], ['INPUT', 'checkbox', false], ['INPUT', 'range', false], ['SELECT', '', false], ['BUTTON', 'button', false]];
  for (const [tag, type, want] of table) assert.strictEqual(P.isTyping(tag, type), want, `${tag} ${type}`);
});
