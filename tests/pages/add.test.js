// The add dialog's rules: links and folders it accepts, stream variants, chips and notes of a probe,
// name clashes and the object it hands over.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const I18n = require('../../embedded/shared/i18n.js');
const A = require('../../embedded/renderer/add.rules.js');
const { fileProbe, streamProbe, variant } = require('./support/dialogs');

const en = I18n.create('en');
const fa = I18n.create('fa');

test('a single http(s) link, absolute folders and when the buttons may add', () => {
  const links = [
    ['https://a.example/x.zip', true], ['  HTTP://a.example/x  ', true], ['ftp://a.example/x', false],
    ['https://a.example/x https://b.example/y', false], ['https://', false], ['', false], [null, false],
  ];
  for (const [text, want] of links) assert.strictEqual(A.isSingleLink(text), want, String(text));

  const folders = [
    ['C:\\Users\\me', true], ['d:/media', true], ['\\\\server\\share', true], ['\\\\\\x', false],
    ['/home/me/Downloads', true], ['Downloads', false], ['C:', false], ['', false], ['~/Downloads', false],
  ];
  for (const [dir, want] of folders) assert.strictEqual(A.isAbsoluteFolder(dir), want, dir);

  const ok = { blocked: false, url: 'https://a.example/x.zip', name: 'x.zip', dir: '/home/me' };
  assert.strictEqual(A.canAdd(ok), true);
  for (const change of [{ blocked: true }, { url: 'www.a.example/x' }, { name: '   ' }, { dir: 'relative/dir' }]) {
    assert.strictEqual(A.canAdd(Object.assign({}, ok, change)), false, JSON.stringify(change));
  }
});

test('the folder of a category: sticky folder, then the resolved one, then the download folder', () => {
  const s = { downloadDir: '/d', resolvedFolders: { video: '/d/Video' }, stickyDir: '' };
  assert.strictEqual(A.folderFor(s, 'video'), '/d/Video');
  assert.strictEqual(A.folderFor(s, 'music'), '/d');
  assert.strictEqual(A.folderFor(Object.assign({}, s, { stickyDir: '/s' }), 'video'), '/s');
});

test('variant buttons: height, else bandwidth, else place; the line under them in the page digits', () => {
  const table = [
    [variant({ height: 1080, bandwidth: 5000000, estSize: 900 * 1048576 }), 0, '1080p', '~900 MB · 5000 kbps', '۱۰۸۰p', '~۹۰۰ MB · ۵۰۰۰ kbps'],
    [variant({ bandwidth: 812345 }), 1, '812 kbps', '812 kbps', '۸۱۲ kbps', '۸۱۲ kbps'],
    [variant({ estSize: 1048576 }), 1, '#2', '~1.00 MB', '#۲', '~۱٫۰۰ MB'],
    [variant({}), 2, '#3', '—', '#۳', '—'],
  ];
  for (const [v, i, label, detail, faLabel, faDetail] of table) {
    assert.deepStrictEqual([A.variantLabel(v, i, en), A.variantDetail(v, en)], [label, detail]);
    assert.deepStrictEqual([A.variantLabel(v, i, fa), A.variantDetail(v, fa)], [faLabel, faDetail]);
  }
});

test('chips and notes of a file probe', () => {
  const chips = (info) => A.fileChips(info, en).map((c) => c.kind ? `${c.kind}:${c.text}` : c.text);
  assert.deepStrictEqual(chips(fileProbe({ size: 5 * 1048576, resumable: true, finalUrl: 'https://www.cdn.example/a.iso' })), ['5.00 MB', 'ok:Resumable', 'cdn.example']);
  assert.deepStrictEqual(chips(fileProbe({ size: -1, resumable: false, finalUrl: '' })), ['Unknown', 'warn:Not resumable']);

  const keys = (info) => A.fileNotes(info).map((n) => `${n.key}:${n.kind}:${n.text[0]}`);
  assert.deepStrictEqual(keys(fileProbe({ isHtml: true, resumable: false })), ['html:warn:add.html'], 'a web page warns only about that');
  assert.deepStrictEqual(keys(fileProbe({ resumable: false, size: 10 })), ['resume:info:add.noResume']);
  assert.deepStrictEqual(keys(fileProbe({ resumable: false, size: 0 })), [], 'an empty file needs no resume note');
  assert.deepStrictEqual(keys(fileProbe({ resumable: true })), []);
});

test('a stream is blocked without variants, when live or protected; separate audio warns', () => {
  const three = [variant({ height: 1080 }), variant({ height: 720 }), variant({ height: 480 })];
  const table = [
    [streamProbe(three), false, []],
    [streamProbe([]), true, []],
    [streamProbe(three, { live: true }), true, ['hls:err:err.LIVE']],
    [streamProbe(three, { drm: true }), true, ['hls:err:err.DRM']],
    [streamProbe(three, { live: true, drm: true, separateAudio: true }), true, ['hls:err:err.LIVE', 'audio:warn:add.hlsAudio']],
  ];
  for (const [info, blocked, notes] of table) {
    const s = A.streamState(info);
    assert.deepStrictEqual([s.blocked, s.notes.map((n) => `${n.key}:${n.kind}:${n.text[0]}`)], [blocked, notes]);
  }
  assert.deepStrictEqual(A.streamNote(streamProbe(three), variant({ fmp4: true })).text, ['add.hlsNote', { ext: '.mp4' }]);
  assert.deepStrictEqual(A.streamNote(streamProbe(three), variant({})).text, ['add.hlsNote', { ext: '.ts' }]);
  assert.strictEqual(A.streamNote(streamProbe(three, { live: true }), variant({})), null);

  const chips = A.streamChips(streamProbe(three), variant({ estSize: 2 * 1048576, duration: 95 }), en).map((c) => c.text);
  assert.deepStrictEqual(chips, ['HLS', '~2.00 MB', en.duration(95), 'stream.example.com']);
});

test('notes keep one per key in a fixed order; a clash takes the suggestion unless files are overwritten', () => {
  let notes = [];
  notes = A.setNote(notes, 'exists', { kind: 'warn', text: ['add.exists'] });
  notes = A.setNote(notes, 'probe', { kind: 'warn', text: ['add.probeFailed'] });
  notes = A.setNote(notes, 'exists', { kind: 'warn', text: ['add.exists', { name: 'b' }] });
  assert.deepStrictEqual(notes.map((n) => n.key), ['probe', 'exists']);
  assert.deepStrictEqual(A.setNote(notes, 'probe', null).map((n) => n.key), ['exists']);

  const clash = { name: 'a.zip', exists: true, suggestion: 'a (1).zip' };
  assert.deepStrictEqual(A.clashOutcome(clash, 'a.zip', 'rename').finalName, 'a (1).zip');
  assert.deepStrictEqual(A.clashOutcome(clash, 'a.zip', 'rename').note.text, ['add.exists', { name: 'a (1).zip' }]);
  assert.deepStrictEqual(A.clashOutcome(clash, 'a.zip', 'overwrite'), { finalName: 'a.zip', note: null });
  assert.deepStrictEqual(A.clashOutcome({ name: 'a.zip', exists: false }, 'a.zip', 'rename'), { finalName: 'a.zip', note: null });
  assert.deepStrictEqual(A.clashOutcome(null, 'a.zip', 'rename'), { finalName: 'a.zip', note: null }, 'a failed check keeps the typed name');
});

test('the handed-over download: the variant for streams, sizes and types from the probe or the payload', () => {
  const base = { url: ' https://a.example/x.iso ', dir: '/d', category: 'other', finalName: 'x (1).iso', connections: 8 };
  const file = A.confirmation(Object.assign({}, base, { info: fileProbe({ size: 42, resumable: true, mime: 'application/x-iso' }), payload: { size: 7, mime: 'text/plain' }, start: true }));
  assert.deepStrictEqual(file, { url: 'https://a.example/x.iso', type: 'http', filename: 'x (1).iso', dir: '/d', category: 'other', size: 42, resumable: true, mime: 'application/x-iso', start: true, connections: 8 });

  const unprobed = A.confirmation(Object.assign({}, base, { info: null, payload: { size: 7, mime: 'text/plain' }, start: false }));
  assert.deepStrictEqual([unprobed.size, unprobed.mime, unprobed.resumable, unprobed.start], [7, 'text/plain', false, false]);
  assert.strictEqual(A.confirmation(Object.assign({}, base, { info: null, payload: {} })).size, -1);

  const chosen = variant({ url: 'https://s.example/720.m3u8', height: 720 });
  const stream = A.confirmation(Object.assign({}, base, { info: streamProbe([variant({}), chosen]), variant: chosen, payload: { size: 99 }, start: true }));
  assert.deepStrictEqual([stream.url, stream.type, stream.size], ['https://s.example/720.m3u8', 'hls', -1]);
});
