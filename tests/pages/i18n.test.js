// The page side of the dictionary file: formatting, lookups, and the dictionaries' shape.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.resolve(__dirname, '..', '..');
const dictPath = path.join(root, 'embedded', 'shared', 'i18n.js');
const source = fs.readFileSync(dictPath, 'utf8');
const I18n = require(dictPath);
const cases = require('./i18n_cases.json');

test('loads as a plain page script and sets FenwixI18n', () => {
  const page = {};
  vm.runInNewContext(source, page);
  assert.strictEqual(typeof page.FenwixI18n.create, 'function');
  assert.deepStrictEqual(Object.keys(page.FenwixI18n.DICTS), ['fa', 'en']);
  assert.strictEqual(page.FenwixI18n.create('de').dir, 'rtl');
  assert.strictEqual(page.FenwixI18n.create('en').dir, 'ltr');
});

test('shared table of formatting and lookups', () => {
  for (const c of cases) {
    const i = I18n.create(c.lang);
    const want = 'page' in c ? c.page : c.want;
    const got = c.fn === 't' ? i.t(c.key, c.vars) : i[c.fn](c.arg);
    assert.strictEqual(got, want, JSON.stringify(c));
  }
});

test('page-only formatting', () => {
  const fa = I18n.create('fa');
  const en = I18n.create('en');
  const table = [
    [en.size(-1), '—'],
    [en.size(NaN), '—'],
    [en.speed(undefined), ''],
    [en.num(2.5, 1), '2.5'],
    [fa.num(2.5, 1), '۲٫۵'],
    [en.num(Infinity), ''],
    [en.clock(65), '01:05'],
    [en.clock(3725), '1:02:05'],
    [fa.clock(3725), '۱:۰۲:۰۵'],
    [en.clock(100 * 3600), '4d'],
    [fa.clock(100 * 3600), '۴ روز'],
    [en.clock(-1), ''],
    [en.duration(0), '0s'],
    [en.duration(45), '45s'],
    [en.duration(125), '2m 5s'],
    [en.duration(7500), '2h 5m'],
    [en.duration(90061), '1d 1h'],
    [fa.duration(7500), '۲ ساعت و ۵ دقیقه'],
    [en.duration(Infinity), ''],
    [en.date(0), ''],
    [en.t('err.generic', { msg: 'NORANGE' }), 'Download failed: NORANGE'],
    [en.t('err.generic', {}), 'Download failed: '],
    [en.t('constructor'), 'constructor'],
  ];
  for (const [got, want] of table) assert.strictEqual(got, want);
  assert.match(en.date(Date.UTC(2024, 0, 15, 12, 0)), /2024/);
  assert.doesNotMatch(en.date(Date.UTC(2024, 0, 15, 12, 0), false), /:/);
});

test('both dictionaries hold the same keys, each found by the native entry pattern', () => {
  const { fa, en } = I18n.DICTS;
  assert.deepStrictEqual(Object.keys(fa).sort(), Object.keys(en).sort());
  assert.strictEqual(Object.keys(en).length, 466);
  // The native side reads the file with this pattern; every entry must be visible to it.
  const entry = /'([a-zA-Z0-9_.]+)':\s*'((?:[^'\\]|\\.)*)'/g;
  const faText = source.slice(source.indexOf('const fa = {'), source.indexOf('const en = {'));
  const enText = source.slice(source.indexOf('const en = {'), source.indexOf('const DICTS'));
  for (const [text, dict] of [[faText, fa], [enText, en]]) {
    const seen = {};
    for (const m of text.matchAll(entry)) seen[m[1]] = m[2].replace(/\\'/g, "'");
    assert.deepStrictEqual(seen, dict);
  }
  for (const [key, text] of Object.entries(en)) assert.ok(text.length > 0 && fa[key].length > 0, key);
});

test('every key the pages and the native side look up exists', () => {
  const { en } = I18n.DICTS;
  const looked = new Set();
  const walk = (dir, exts, pattern) => {
    if (!fs.existsSync(dir)) return;
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p, exts, pattern);
      else if (exts.includes(path.extname(e.name)) && p !== dictPath) {
        for (const m of fs.readFileSync(p, 'utf8').matchAll(pattern)) looked.add(m[1]);
      }
    }
  };
  walk(path.join(root, 'embedded'), ['.js', '.html'], /\bt\(\s*['"]([a-zA-Z0-9_]+\.[a-zA-Z0-9_.]+)['"]/g);
  walk(path.join(root, 'embedded'), ['.html'], /data-i18n(?:-[a-z]+)?="([a-zA-Z0-9_.]+)"/g);
  walk(path.join(root, 'app'), ['.cpp', '.h'], /tr::T\([^,()]+,\s*"([a-zA-Z0-9_.]+)"/g);
  walk(path.join(root, 'win'), ['.cpp', '.h'], /tr::T\([^,()]+,\s*"([a-zA-Z0-9_.]+)"/g);
  for (const key of looked) assert.ok(key in en, `missing key ${key}`);
});
