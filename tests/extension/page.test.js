// The page script's and the pop-up's plain logic in node: which links get a button, where the
// button and the player panel go, how media is labelled, and what the pop-up shows.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const page = require(path.join(__dirname, '..', '..', 'embedded', 'extension', 'content.js'));
const popup = require(path.join(__dirname, '..', '..', 'embedded', 'extension', 'popup.js'));

const en = page.TEXTS.en;

test('sizes', () => {
  const rows = [
    [1536000, '1.5 MB'], [150 * 1024 * 1024, '150 MB'], [512, '512 B'], [1024, '1.0 KB'], [99.5 * 1024, '99.5 KB'],
    [5 * 1024 ** 4, '5120 GB'], [-1, 'unknown size'], [0, 'unknown size'], [NaN, 'unknown size'], ['12', 'unknown size'],
  ];
  for (const [bytes, want] of rows) assert.strictEqual(page.fmtSize(bytes, en), want, String(bytes));
  assert.strictEqual(page.fmtSize(-1, page.TEXTS.fa), 'حجم نامشخص');
});

test('file links', () => {
  const exts = new Set(['zip', 'pdf', 'exe']);
  const rows = [
    ['https://a.example/pub/file.zip', '', true],
    ['https://a.example/pub/FILE.ZIP?x=1#top', '', true],
    ['https://a.example/get?id=3', 'report.pdf', true],
    ['https://a.example/get', 'report', false],
    ['https://a.example/page.html', '', false],
    ['https://a.example/%D9%81.zip', '', true],
    ['https://a.example/bad%E0%A4%A.zip', '', true],
    ['https://a.example/v1.2/readme', '', false],
    ['https://a.example/live/stream.M3U8', '', true],
    ['https://a.example/live/stream.m3u8.html', '', false],
    ['ftp://a.example/file.zip', '', false],
    ['javascript:void(0)', 'x.zip', false],
    ['not a url', '', false],
  ];
  for (const [url, name, want] of rows) assert.strictEqual(page.linkIsFile(url, name, exts), want, `${url} ${name}`);
  assert.strictEqual(page.linkIsFile('https://a.example/file.zip', '', new Set()), false, 'zip removed from the list');
});

test('link button placement', () => {
  const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
  // Room on the right: beside the link, centred on it.
  assert.deepStrictEqual(page.buttonPlace(box(100, 200, 80, 20), 130, 1280), { x: 188, y: 196 });
  // At the right edge: on its left.
  assert.deepStrictEqual(page.buttonPlace(box(1150, 200, 120, 20), 130, 1280), { x: 1012, y: 196 });
  // Spanning most of the width: below it.
  assert.deepStrictEqual(page.buttonPlace(box(20, 300, 1000, 40), 130, 1280), { x: 1028, y: 344 });
  // No room on either side: at the viewport's left margin.
  assert.deepStrictEqual(page.buttonPlace(box(20, 100, 100, 20), 130, 200), { x: 6, y: 96 });
  // A link at the very left with its button at its left edge: below it.
  assert.deepStrictEqual(page.buttonPlace(box(6, 100, 100, 20), 130, 200), { x: 6, y: 124 });
  // Never above the top.
  assert.deepStrictEqual(page.buttonPlace(box(100, -40, 80, 20), 130, 1280), { x: 188, y: 4 });
});

test('panel placement', () => {
  const r = { left: 100, top: 50, right: 740, bottom: 410, width: 640, height: 360 };
  assert.deepStrictEqual(page.panelPlace(r, 220, 1280, false), { x: 510, y: 60 });
  assert.deepStrictEqual(page.panelPlace(r, 220, 1280, true), { x: 110, y: 60 });
  assert.deepStrictEqual(page.panelPlace({ ...r, left: -500, top: -300 }, 220, 1280, true), { x: 6, y: 6 });
  assert.deepStrictEqual(page.panelPlace({ ...r, right: 1400 }, 220, 1280, false), { x: 1054, y: 60 });
});

test('player candidates and their labels', () => {
  const cache = [
    { url: 'https://v.example/hls/master.m3u8', kind: 'hls', mime: 'application/vnd.apple.mpegurl', size: 900 },
    { url: 'https://v.example/media/My%20Clip.mp4', kind: 'file', mime: 'video/mp4', size: 1536000 },
    { url: 'https://v.example/hls/master.m3u8', kind: 'hls', mime: '', size: -1 },
  ];
  const fromBlob = page.mediaCandidates(cache, 'blob:https://v.example/1');
  assert.deepStrictEqual(fromBlob.map((c) => c.url), [cache[0].url, cache[1].url]);
  const withSource = page.mediaCandidates([], 'https://v.example/a/b/track.webm');
  assert.deepStrictEqual(withSource, [{ url: 'https://v.example/a/b/track.webm', kind: 'file', mime: '', size: -1 }]);
  assert.strictEqual(page.mediaCandidates(cache, cache[1].url).length, 2, 'the source already listed is not repeated');
  assert.deepStrictEqual(page.mediaCandidates([], ''), []);

  const labels = [
    [cache[0], { title: 'HLS stream', name: 'master.m3u8' }],
    [cache[1], { title: 'MP4 · 1.5 MB', name: 'My Clip.mp4' }],
    [withSource[0], { title: 'WEBM · unknown size', name: 'track.webm' }],
    [{ url: 'https://v.example/stream/', kind: 'file', mime: '', size: -1 }, { title: 'FILE · unknown size', name: 'https://v.example/stream/' }],
    [{ url: 'https://v.example/%E0%A4%A', kind: 'file', mime: 'audio/mpeg', size: 3000 }, { title: 'MPEG · 2.9 KB', name: 'https://v.example/%E0%A4%A' }],
  ];
  for (const [item, want] of labels) assert.deepStrictEqual(page.candidateLabel(item, en), want, item.url);
});

test('the overlay is active only while the program is online and capturing', () => {
  const base = { ...page.DEFAULT_CFG };
  assert.strictEqual(page.overlayActive(base), false);
  assert.strictEqual(page.overlayActive({ ...base, online: true }), true);
  assert.strictEqual(page.overlayActive({ ...base, online: true, paused: true }), false);
  assert.strictEqual(page.overlayActive({ ...base, online: true, enabled: false }), false);
});

test('what the pop-up shows', () => {
  const tab = { id: 3, url: 'https://site.example/watch', title: 'Watch' };
  const list = [
    { url: 'https://v.example/s/index.m3u8', kind: 'hls', mime: 'application/x-mpegurl', size: -1 },
    { url: 'https://v.example/a.mp4', kind: 'file', mime: 'video/mp4', size: 157286400 },
    { url: 'https://v.example/x', kind: 'file', mime: '', size: -1 },
  ];
  const on = popup.popupView({ online: true, cfg: { language: 'en', theme: 'light', paused: false }, tab, list });
  assert.deepStrictEqual(
    [on.lang, on.dir, on.theme, on.status, on.showHelp, on.capturing, on.showNone, on.allDisabled, on.openDisabled],
    ['en', 'ltr', 'light', 'Connected to the app', false, true, false, false, false]);
  assert.deepStrictEqual(on.entries.map((e) => [e.title, e.name, e.disabled]), [
    ['HLS stream', 'index.m3u8', false], ['MP4 · 150 MB', 'a.mp4', false], ['FILE · unknown size', 'x', false],
  ]);

  const off = popup.popupView({ online: false, cfg: { language: 'xx', theme: 'system', paused: true }, tab: { id: 4, url: 'chrome://newtab/' }, list: [] });
  assert.deepStrictEqual(
    [off.lang, off.dir, off.theme, off.status, off.showHelp, off.capturing, off.showNone, off.allDisabled, off.openDisabled],
    ['fa', 'rtl', 'dark', popup.POPUP_TEXTS.fa.off, true, false, true, true, true]);
  assert.strictEqual(popup.popupView({ online: true, cfg: {}, tab: { id: 5, url: 'file:///x' }, list: [] }).allDisabled, true);
  assert.strictEqual(popup.popupView({ online: true, cfg: {}, tab: null, list: [] }).allDisabled, true);
  assert.deepStrictEqual(popup.popupView({ online: false, cfg: {}, tab, list }).entries.map((e) => e.disabled), [true, true, true]);
});

test('what the pop-up lists of the program\'s downloads', () => {
  const t = popup.POPUP_TEXTS.en;
  const MB = 1048576;
  const status = {
    online: true,
    running: [
      { id: 'a', name: 'big.iso', status: 'downloading', received: 0.456 * 300 * MB, size: 300 * MB, speed: 1.5 * MB },
      { id: 'b', name: 'live.bin', status: 'downloading', received: 3 * MB, size: -1, speed: 0 },
      { id: 'c', name: 'new.zip', status: 'connecting', received: 0, size: -1, speed: 0 },
      { id: 'd', name: 'done.zip', status: 'finishing', received: 10 * MB, size: 10 * MB, speed: 2 * MB },
    ],
    finished: [{ id: 'e', name: 'report.pdf', size: 1536000, completedAt: 5 }, { id: 'f', name: 'f', size: 1 }, { id: 'g', name: 'g', size: 1 }, { id: 'h', name: 'h', size: 1 }],
  };
  const view = popup.statusView(status, t);
  assert.deepStrictEqual(view.running.map((d) => [d.id, d.name, d.progress, d.indeterminate, d.amount, d.speed]), [
    ['a', 'big.iso', '45%', false, '137 MB / 300 MB', '1.5 MB/s'],
    ['b', 'live.bin', '3.0 MB', true, '', ''],
    ['c', 'new.zip', 'Connecting…', true, '', ''],
    ['d', 'done.zip', 'Finishing…', false, '10.0 MB / 10.0 MB', ''],
  ]);
  assert.ok(Math.abs(view.running[0].fill - 0.456) < 1e-9);
  assert.deepStrictEqual(view.finished[0], { id: 'e', name: 'report.pdf', done: 'Done · ', size: '1.5 MB' });
  assert.deepStrictEqual(view.finished.map((d) => d.id), ['e', 'f', 'g'], 'the three finished last');
  assert.deepStrictEqual([view.shown, view.showIdle], [true, false]);

  const idle = popup.statusView({ online: true, running: [], finished: [] }, popup.POPUP_TEXTS.fa);
  assert.deepStrictEqual([idle.shown, idle.showIdle, idle.running, idle.finished], [true, true, [], []]);
  for (const gone of [null, undefined, { online: false }]) assert.strictEqual(popup.statusView(gone, t).shown, false);
  assert.strictEqual(popup.statusView({ online: true, running: [{ id: 'x', status: 'downloading', received: 9, size: 3 }], finished: [] }, t).running[0].fill, 1);
});
