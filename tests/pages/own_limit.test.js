// A download's own speed limit as the drawer and the "Speed limit…" dialog read and show it.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const O = require('../../embedded/renderer/own_limit.js');

test('a typed limit in KB/s, in either digit set; empty or 0 is none; anything else is refused', () => {
  const table = [
    ['', 0], ['  ', 0], ['0', 0], ['512', 512 * 1024], ['۵۱۲', 512 * 1024], ['٢٥٦', 256 * 1024], [' 64 ', 64 * 1024],
    ['1.5', 1536], ['99999999999', O.MAX_KB * 1024], ['-5', null], ['fast', null], ['5 MB', null],
  ];
  for (const [typed, bytes] of table) assert.strictEqual(O.parseKB(typed), bytes, JSON.stringify(typed));
});

test('the field shows KB/s, nothing for none; the text names the limit or says there is none', () => {
  const en = I18n.create('en');
  const fa = I18n.create('fa');
  assert.strictEqual(O.fieldValue(0), '');
  assert.strictEqual(O.fieldValue(512 * 1024), '512');
  assert.strictEqual(O.limitText(0, en), 'Unlimited');
  assert.strictEqual(O.limitText(0, fa), 'بدون محدودیت');
  assert.strictEqual(O.limitText(512 * 1024, en), en.speed(512 * 1024));
  assert.deepStrictEqual(O.PRESETS.slice(0, 2), [0, 64], 'the first preset takes the limit away');
});
