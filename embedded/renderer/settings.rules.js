// The rules of the settings panel and the tool dialogs that need no document: dotted setting
// paths and the one-key patches made from them, number limits, the list of captured file types,
// category folders, week days and times of the scheduler, and the limiter's value. Published as
// `FenwixPrefs`; node loads it for tests.
(function (root) {
  'use strict';

  const CATEGORIES = ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'];
  const TABS = [
    ['general', 'settings'], ['downloads', 'download'], ['connection', 'globe'],
    ['browser', 'plug'], ['remote', 'link'], ['updates', 'refresh'], ['about', 'info'],
  ];
  const LIMIT_PRESETS = [128, 256, 512, 1024, 2048, 5120];
  const AFTER_DONE = ['none', 'exit', 'sleep', 'shutdown'];
  const EXTENSION_PAGES = ['chrome://extensions', 'edge://extensions', 'brave://extensions', 'opera://extensions'];
  // The only address "shell:openExternal" opens.
  const SITE = 'https://fenwix.app/';
  const AUTOSTART_FOLDER = '~/.config/autostart';

  // {"proxy": {"mode": value}} from "proxy.mode".
  function patchFor(path, value) {
    const keys = String(path).split('.');
    const patch = {};
    let at = patch;
    keys.forEach((key, i) => {
      if (i === keys.length - 1) at[key] = value;
      else at = at[key] = {};
    });
    return patch;
  }

  function readPath(settings, path) {
    let at = settings;
    for (const key of String(path).split('.')) {
      if (at === null || at === undefined || typeof at !== 'object') return undefined;
      at = at[key];
    }
    return at;
  }

  // A number field's entry: empty or zero counts as the minimum, anything else is rounded to a
  // whole number and kept within min..max.
  function clampNumber(text, min, max) {
    const n = Number(String(text === undefined || text === null ? '' : text).trim());
    if (!Number.isFinite(n) || n === 0) return min;
    return Math.min(max, Math.max(min, Math.round(n)));
  }

  // A path, a version or an address inside a sentence: a left-to-right isolate, so that neither
  // the Persian around it nor its own slashes and dots reorder it.
  const ltr = (text) => '\u2066' + String(text) + '\u2069';

  // A number typed with Persian or Arabic-Indic digits (or a Persian decimal separator) as the
  // Latin text `Number` reads.
  function latinDigits(text) {
    return String(text === undefined || text === null ? '' : text)
      .replace(/[\u06F0-\u06F9]/g, (c) => String(c.charCodeAt(0) - 0x06F0))
      .replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660))
      .replace(/\u066B/g, '.');
  }

  // The captured file types typed as one text: split at white space, commas and semicolons.
  function splitExts(text) {
    return String(text || '').split(/[\s,;]+/).filter(Boolean);
  }

  function proxyPort(text) {
    const n = Number(String(text || '').trim());
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  }

  // `folders` with one category set to a path, or without that category.
  function foldersWith(folders, category, path) {
    return Object.assign({}, folders || {}, { [category]: path });
  }

  function foldersWithout(folders, category) {
    const next = Object.assign({}, folders || {});
    delete next[category];
    return next;
  }

  // Persian weeks begin on Saturday, English ones on Sunday.
  function dayOrder(lang) {
    return lang === 'en' ? [0, 1, 2, 3, 4, 5, 6] : [6, 0, 1, 2, 3, 4, 5];
  }

  // Clicking a day removes it, or appends it at the end.
  function toggleDay(days, day) {
    const list = Array.isArray(days) ? days.slice() : [];
    const at = list.indexOf(day);
    if (at >= 0) list.splice(at, 1);
    else list.push(day);
    return list;
  }

  const pad2 = (n) => (n < 10 ? '0' : '') + n;

  // "07:30" as ["07", "30"]; anything that is not such a time starts at midnight.
  function timeParts(value) {
    const m = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(String(value || ''));
    return m ? [m[1], m[2]] : ['00', '00'];
  }

  const HOURS = Array.from({ length: 24 }, (_, i) => pad2(i));
  const MINUTES = Array.from({ length: 60 }, (_, i) => pad2(i));

  // The limiter's field: at least 8 KiB/s, 1024 when left empty or at zero.
  function limiterValue(text) {
    const n = Number(String(text === undefined || text === null ? '' : text).trim());
    if (!Number.isFinite(n) || n === 0) return 1024;
    return Math.max(8, Math.round(n));
  }

  // A text field's element counts as typing; check boxes, sliders, buttons and selections do not.
  function isTyping(tag, type) {
    const t = String(tag || '').toLowerCase();
    if (t === 'textarea') return true;
    if (t !== 'input') return false;
    return !['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file'].includes(String(type || 'text').toLowerCase());
  }

  // Windows names and places some things differently from the desktops this program also runs on.
  function platformOf(userAgent) {
    return /Windows/i.test(String(userAgent || '')) ? 'windows' : 'linux';
  }

  const FenwixPrefs = {
    CATEGORIES, TABS, LIMIT_PRESETS, AFTER_DONE, EXTENSION_PAGES, SITE, AUTOSTART_FOLDER, HOURS, MINUTES,
    patchFor, readPath, clampNumber, latinDigits, ltr, splitExts, proxyPort, foldersWith, foldersWithout, dayOrder, toggleDay, timeParts,
    limiterValue, isTyping, platformOf,
  };
  root.FenwixPrefs = FenwixPrefs;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixPrefs;
})(typeof globalThis !== 'undefined' ? globalThis : this);
