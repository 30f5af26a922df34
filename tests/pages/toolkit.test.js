// The toolkit's text helpers, which need no document.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const F = require('../../embedded/renderer/common.js');

test('esc, hostOf, manyLinks', () => {
  assert.strictEqual(F.esc(`<a href="x">Tom & 'Jerry'</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;');
  assert.strictEqual(F.esc(null), '');
  assert.strictEqual(F.esc(undefined), '');
  assert.strictEqual(F.esc(0), '0');
  const hosts = [['https://www.example.com/a', 'example.com'], ['http://WWW.Example.org:8080/', 'example.org'], ['https://cdn.www.example.net/', 'cdn.www.example.net'], ['not an address', ''], ['', '']];
  for (const [url, host] of hosts) assert.strictEqual(F.hostOf(url), host, url);
  const links = [['https://a.example/get?u=https://b.example/f.zip', false], ['https://a.example/x HTTP://b.example/y', true], ['https://a.example', false], ['https:// nothing', false], [null, false]];
  for (const [text, many] of links) assert.strictEqual(F.manyLinks(text), many, String(text));
});

test('error texts: known codes, unknown codes inside the generic text, nothing for no code', () => {
  const en = I18n.create('en');
  assert.strictEqual(F.errorTextIn(en, 'ENOSPC'), en.t('err.ENOSPC'));
  assert.strictEqual(F.errorTextIn(en, 'HTTP 503'), 'Download failed: HTTP 503');
  assert.strictEqual(F.errorTextIn(en, ''), '');
  assert.strictEqual(F.errorText('NOTFILE'), I18n.create('fa').t('err.NOTFILE'), 'Persian until the settings say otherwise');
});

test('every icon name of the set is drawn, an unknown name gives the file drawing', () => {
  const names = 'plus play pause stop trash queuePlay queueStop clock gauge power settings search x minus folder folderOpen file copy refresh pencil info download check sort arrowUp arrowDown grip keyboard sparkle checkCircle alert film music archive doc app image layers activity timer chevronDown chevronRight link globe sun moon monitor plug external panel calendar bolt'.split(' ');
  assert.deepStrictEqual([...F.ICON_NAMES].sort(), [...names].sort());
  for (const name of names) assert.match(F.icon(name), /^<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><(path|rect|circle) /, name);
  assert.strictEqual(F.icon('nonsense', 'sm lg'), F.icon('file', 'sm lg'));
  assert.match(F.icon('x', 'sm'), /class="i sm"/);
  for (const icon of Object.values(F.CAT_ICON)) assert.ok(names.includes(icon));
});
