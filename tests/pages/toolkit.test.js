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
  assert.strictEqual(F.errorTextIn(en, ''), '');
  assert.strictEqual(F.errorTextIn(en, 'something unheard of'), 'Download failed: \u2066something unheard of\u2069', 'kept left to right inside the sentence');
  assert.strictEqual(F.errorText('NOTFILE'), I18n.create('fa').t('err.NOTFILE'), 'Persian until the settings say otherwise');
});

test('every failure the engine stores reads as a sentence in both languages, isolated where it keeps a message', () => {
  const en = I18n.create('en');
  const fa = I18n.create('fa');
  const table = [
    ['HTTP 404', 'The server says the file is not there (404).', 'سرور می‌گوید این فایل آنجا نیست (۴۰۴).'],
    ['HTTP 410', 'The server says the file is not there (410).', 'سرور می‌گوید این فایل آنجا نیست (۴۱۰).'],
    ['HTTP 403', 'Access denied (403) — the link may have expired.', 'دسترسی داده نشد (۴۰۳) — شاید لینک منقضی شده باشد.'],
    ['HTTP 503', 'The server ran into a problem (503); try again later.', null],
    ['HTTP 418', 'The server refused the download (418).', null],
    ['HTTP 407', en.t('err.http407', { status: 407 }), null],
    ['Connection timed out', en.t('err.TIMEOUT'), fa.t('err.TIMEOUT')],
    ['Could not connect to the server', en.t('err.CONNECT'), null],
    ['Connection reset by the server', en.t('err.CLOSED'), null],
    ['Connection closed', en.t('err.CLOSED'), null],
    ['DNS', 'The server’s name could not be found; check the address and your connection.', fa.t('err.DNS')],
    ['TLS', en.t('err.TLS'), null],
    ['CERT_EXPIRED', en.t('err.CERT_EXPIRED'), null],
    ['ENOSPC', 'Not enough free disk space.', 'فضای خالی دیسک کافی نیست.'],
    ['CHANGED', en.t('err.CHANGED'), null],
    ['Invalid URL "x"', en.t('err.URL'), null],
  ];
  for (const [code, english, persian] of table) {
    assert.strictEqual(F.errorTextIn(en, code), english, code);
    const text = F.errorTextIn(fa, code);
    assert.doesNotMatch(text, /Download failed|دانلود ناموفق/, `${code} has a sentence of its own in Persian`);
    if (persian) assert.strictEqual(text, persian, code);
  }
  assert.strictEqual(F.linkRefused('HTTP 404'), true);
  assert.strictEqual(F.linkRefused('HTTP 403'), true);
  assert.strictEqual(F.linkRefused('HTTP 503'), false, 'a server in trouble may answer later');
  assert.strictEqual(F.linkRefused('Connection timed out'), false);
});

test('every icon name of the set is drawn, an unknown name gives the file drawing', () => {
  const names = 'plus play pause stop trash queuePlay queueStop clock gauge power settings search x minus folder folderOpen file copy refresh pencil info download check sort arrowUp arrowDown grip keyboard sparkle checkCircle alert film music archive doc app image layers activity timer chevronDown chevronRight link globe sun moon monitor plug external panel calendar bolt chevronUp'.split(' ');
  assert.deepStrictEqual([...F.ICON_NAMES].sort(), [...names].sort());
  for (const name of names) assert.match(F.icon(name), /^<svg class="i" viewBox="0 0 24 24" aria-hidden="true"><(path|rect|circle) /, name);
  assert.strictEqual(F.icon('nonsense', 'sm lg'), F.icon('file', 'sm lg'));
  assert.match(F.icon('x', 'sm'), /class="i sm"/);
  for (const icon of Object.values(F.CAT_ICON)) assert.ok(names.includes(icon));
});
