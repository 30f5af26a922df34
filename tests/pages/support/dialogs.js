// Answers of the native side for the dialog windows' pages (add, batch, completion pop-up), for
// the page tests, the screenshots and the benchmark.
'use strict';

const { settings } = require('./fixtures');
const { view } = require('./views');
const CHANNEL_CASES = require('../channel_cases.json');

// Channels whose answer depends on their arguments alone: the stand-in answers them from the case
// table that the native channel tests check against the program, so the two cannot drift apart.
const TABLED = ['add:guess', 'add:hlsName'];
const TABLE = { channelCases: CHANNEL_CASES.filter((c) => TABLED.includes(c.channel)) };

const HOME = '/home/user/Downloads';
const RESOLVED = {
  video: HOME + '/Video', music: HOME + '/Music', compressed: HOME + '/Compressed', documents: HOME + '/Documents',
  programs: HOME + '/Programs', images: HOME + '/Images', other: HOME,
};
const CATEGORIES = ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'];

function dialogSettings(fields = {}) {
  return settings(Object.assign({ downloadDir: HOME, resolvedFolders: RESOLVED, recentDirs: ['/home/user/Videos', '/media/backup/iso'] }, fields));
}

// The window-control messages, which the program answers at once.
const WINDOW = { 'win:fit': null, 'win:close': null, 'win:minimize': null, 'win:drag': null, 'win:resize': null, 'win:toggleMax': null };

function payload(fields = {}) {
  return Object.assign({ url: '', referrer: '', cookies: '', userAgent: '', filename: '', mime: '', size: -1, title: '', kind: 'file', source: 'user' }, fields);
}

function addFixtures({ lang = 'en', theme = 'dark', link = '', fields = {}, extra = {}, probes = {}, existing = [] } = {}) {
  return {
    ...WINDOW,
    ...TABLE,
    probes,
    existing,
    'add:init': { payload: payload(Object.assign({ url: link }, fields)), settings: dialogSettings(Object.assign({ language: lang, theme }, extra)), categories: CATEGORIES },
    'add:confirm': { ok: true, id: 'new-1' },
    'ui:addLinks': null,
  };
}

// Answers that depend on the arguments, run in the page. The tabled channels answer from
// `channelCases` (a call with arguments the table lacks is an error naming them: add the case to
// tests/pages/channel_cases.json); probe results come from `probes[url]` (an object, or
// {"error": text}), files that exist from `existing` (folder + "/" + name) and the folder
// picker's answer from `picked`, each read from the stand-in or else its fixtures.
function dialogHandlers(standin) {
  const given = (name) => (standin[name] !== undefined ? standin[name] : standin.fixtures[name]);
  const tabled = (channel) => (...args) => {
    const key = JSON.stringify(args);
    const found = (given('channelCases') || []).find((c) => c.channel === channel && JSON.stringify(c.args) === key);
    return found ? found.want : { __error: `no case for ${channel} ${key} in tests/pages/channel_cases.json` };
  };
  const settingsNow = () => standin.fixtures['add:init'] ? standin.fixtures['add:init'].settings : standin.fixtures['batch:init'].settings;
  return {
    'add:guess': tabled('add:guess'),
    'add:probe': async (p) => {
      const found = (given('probes') || {})[p.url];
      if (given('probeDelay')) await new Promise((done) => setTimeout(done, given('probeDelay')));
      return found || { error: 'dial tcp: connection refused' };
    },
    'add:checkName': (dir, name) => {
      const taken = new Set(given('existing') || []);
      if (!taken.has(dir + '/' + name)) return { name, exists: false, suggestion: name };
      const dot = name.lastIndexOf('.');
      const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
      let n = 1;
      while (taken.has(`${dir}/${stem} (${n})${ext}`)) n++;
      return { name, exists: true, suggestion: `${stem} (${n})${ext}` };
    },
    'add:hlsName': tabled('add:hlsName'),
    'dialog:folder': () => given('picked') || null,
    // Downloads already in the list, by link (`inList[url]`: {id, filename, status, error}).
    'add:find': (url) => (given('inList') || {})[url] || null,
    'add:existing': () => ({ ok: true }),
    'settings:set': (patch) => {
      const next = Object.assign({}, settingsNow(), patch);
      if (standin.fixtures['add:init']) standin.fixtures['add:init'].settings = next;
      else standin.fixtures['batch:init'].settings = next;
      return next;
    },
  };
}

function fileProbe(fields = {}) {
  return Object.assign({ kind: 'file', finalUrl: '', size: 6203355136, resumable: true, mime: 'application/x-iso9660-image', isHtml: false, filename: '', live: false, drm: false, separateAudio: false }, fields);
}

function variant(fields = {}) {
  return Object.assign({ url: '', bandwidth: 0, width: 0, height: 0, codecs: '', audioGroup: '', fmp4: false, live: false, drm: false, estSize: 0 }, fields);
}

function streamProbe(variants, fields = {}) {
  return Object.assign({ kind: 'hls', finalUrl: 'https://stream.example.com/show/master.m3u8', size: -1, resumable: false, mime: '', isHtml: false, filename: '', baseName: 'master', variants, live: false, drm: false, separateAudio: false }, fields);
}

// Links as "batch:init" describes them: a mix of file types with some web pages among them.
const KINDS = [
  ['mp4', 'video', true], ['mkv', 'video', true], ['mp3', 'music', true], ['flac', 'music', true], ['zip', 'compressed', true],
  ['rar', 'compressed', true], ['pdf', 'documents', true], ['exe', 'programs', true], ['png', 'images', true], ['iso', 'other', true],
  ['html', 'other', false], ['php', 'other', false],
];
function linkItems(n, { unknown = true } = {}) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const [ext, category, downloadable] = KINDS[i % (unknown ? KINDS.length : KINDS.length - 2)];
    const filename = downloadable ? `file-${i}.${ext}` : `page-${i}.${ext}`;
    out.push({ url: `https://files.example.org/dir-${i % 40}/${filename}`, text: i % 3 === 0 ? `Item ${i}` : '', filename, ext, category, downloadable });
  }
  return out;
}

function batchFixtures({ lang = 'en', theme = 'dark', items = linkItems(24), title = '', fromList = false, listName, notices, extra = {} } = {}) {
  const listed = Object.assign({ title, fromList }, listName ? { listName } : {}, notices ? { notices } : {});
  return {
    ...WINDOW,
    'batch:init': { payload: listed, items, settings: dialogSettings(Object.assign({ language: lang, theme }, extra)) },
    'batch:confirm': { ok: true },
  };
}

function popupFixtures({ lang = 'en', theme = 'dark', kind = 'done', fields = {} } = {}) {
  const base = kind === 'failed'
    ? { id: 'dl-9', filename: 'photos-2024.zip', category: 'compressed', size: 2202009600, received: 671088640, status: 'error', error: 'ENOSPC' }
    : { id: 'dl-7', filename: 'Big.Buck.Bunny.1080p.mp4', category: 'video', size: 725614592, received: 725614592, status: 'completed', avgSpeed: 3250000 };
  return {
    ...WINDOW,
    'popup:init': { view: view(Object.assign(base, fields)), kind, settings: dialogSettings({ language: lang, theme }) },
    'popup:action': null,
  };
}

module.exports = { HOME, RESOLVED, dialogSettings, payload, addFixtures, dialogHandlers, fileProbe, variant, streamProbe, linkItems, batchFixtures, popupFixtures };
