// The rules of the add dialog that need no document: which text is a link, which folder is
// absolute, when the buttons may add, the labels of a stream's variants, the chips and notes a
// probe result brings, and the object the dialog finally hands over. Published as `FenwixAdd`;
// node loads it for tests.
(function (root) {
  'use strict';

  const F = root.F || require('./common.js');
  const CATEGORIES = ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'];
  const NOTE_KEYS = ['dup', 'probe', 'html', 'resume', 'hls', 'audio', 'exists'];

  // One http or https link and nothing else (surrounding white space aside).
  function isSingleLink(text) {
    return /^https?:\/\/\S+$/i.test(String(text || '').trim());
  }

  // A drive and a slash ("C:\", "d:/"), a network path ("\\server"), or a path from the root of
  // this system's tree ("/home/…").
  function isAbsoluteFolder(dir) {
    const d = String(dir || '');
    return /^[A-Za-z]:[\\/]/.test(d) || /^\\\\[^\\]/.test(d) || d.startsWith('/');
  }

  function canAdd({ blocked, url, name, dir }) {
    return !blocked && /^https?:\/\//i.test(String(url || '').trim()) && String(name || '').trim() !== '' && isAbsoluteFolder(dir);
  }

  // The folder a category suggests: the sticky folder, else the category's resolved folder, else
  // the download folder.
  function folderFor(settings, category) {
    const s = settings || {};
    if (s.stickyDir) return s.stickyDir;
    const resolved = s.resolvedFolders && s.resolvedFolders[category];
    return resolved || s.downloadDir || '';
  }

  const kbps = (bandwidth) => Math.round(bandwidth / 1000);

  // A variant's button: its height ("720p"), else its bandwidth ("2400 kbps"), else its place.
  function variantLabel(v, index, i18n) {
    if (v && v.height > 0) return i18n.num(v.height) + 'p';
    if (v && v.bandwidth > 0) return i18n.num(kbps(v.bandwidth)) + ' kbps';
    return '#' + i18n.num(index + 1);
  }

  // The line under it: the estimated size and the bandwidth, or a dash when neither is known.
  function variantDetail(v, i18n) {
    const parts = [];
    if (v && v.estSize > 0) parts.push('~' + i18n.size(v.estSize));
    if (v && v.bandwidth > 0) parts.push(i18n.num(kbps(v.bandwidth)) + ' kbps');
    return parts.length ? parts.join(' · ') : '—';
  }

  // Chips of a plain file's probe: size, whether it resumes, and the server.
  function fileChips(info, i18n) {
    const chips = [
      { text: info.size >= 0 ? i18n.size(info.size) : i18n.t('d.unknown'), icon: 'download', num: info.size >= 0 },
      info.resumable ? { text: i18n.t('add.resume'), kind: 'ok' } : { text: i18n.t('add.noResumeChip'), kind: 'warn' },
    ];
    const host = F.hostOf(info.finalUrl);
    if (host) chips.push({ text: host, host: true });
    return chips;
  }

  // Chips of a chosen stream variant: "HLS", the estimated size and the duration when known, the
  // server.
  function streamChips(info, variant, i18n) {
    const chips = [{ text: 'HLS', kind: 'accent' }];
    if (variant && variant.estSize > 0) chips.push({ text: '~' + i18n.size(variant.estSize), icon: 'download', num: true });
    if (variant && variant.duration > 0) chips.push({ text: i18n.duration(variant.duration), icon: 'clock' });
    const host = F.hostOf(info.finalUrl);
    if (host) chips.push({ text: host, host: true });
    return chips;
  }

  // The note of a plain file's probe: a web page, else a server that cannot resume a file of some
  // size.
  function fileNotes(info) {
    if (info.isHtml) return [{ key: 'html', kind: 'warn', icon: 'alert', text: ['add.html'] }];
    if (!info.resumable && info.size !== 0) return [{ key: 'resume', kind: 'info', icon: 'info', text: ['add.noResume'] }];
    return [];
  }

  // What a stream's probe means before a variant is chosen: blocked when there is nothing to save,
  // live or protected; a warning when the sound comes apart.
  function streamState(info) {
    const variants = Array.isArray(info.variants) ? info.variants : [];
    const notes = [];
    let blocked = false;
    if (!variants.length) blocked = true;
    else if (info.live) {
      blocked = true;
      notes.push({ key: 'hls', kind: 'err', icon: 'alert', text: ['err.LIVE'] });
    } else if (info.drm) {
      blocked = true;
      notes.push({ key: 'hls', kind: 'err', icon: 'alert', text: ['err.DRM'] });
    }
    if (info.separateAudio) notes.push({ key: 'audio', kind: 'warn', icon: 'alert', text: ['add.hlsAudio'] });
    return { variants, blocked, notes };
  }

  function streamNote(info, variant) {
    if (info.live || info.drm) return null;
    return { key: 'hls', kind: 'info', icon: 'film', text: ['add.hlsNote', { ext: variant && variant.fmp4 ? '.mp4' : '.ts' }] };
  }

  // The note of a probe that failed: a link the server refused (not there, not allowed, no such
  // host) is an error and starting it is no longer the main choice; any other failure (a time-out,
  // a server that did not answer) is a warning, as the download may still work.
  function probeNote(error, errorText) {
    const msg = errorText(error);
    if (F.linkRefused(error)) return { kind: 'err', icon: 'alert', text: ['add.linkFailed', { msg }], refused: true };
    return { kind: 'warn', icon: 'alert', text: ['add.probeFailed', { msg }], refused: false };
  }

  // The note for a link already in the list: its name and status, and what the user may do
  // instead of adding it again (show it, open its file when it is finished, download it again) or
  // add it anyway.
  function duplicateNote(existing, i18n, errorText) {
    if (!existing || !existing.id) return null;
    const status = existing.status === 'error' ? errorText(existing.error) : i18n.t('st.' + existing.status);
    const actions = [
      existing.status === 'completed' ? { action: 'open', key: 'add.dupOpen', primary: true } : { action: 'show', key: 'add.dupShow', primary: true },
      existing.status === 'completed' ? { action: 'show', key: 'add.dupShow' } : null,
      { action: 'again', key: 'add.dupAgain' },
      { action: 'anyway', key: 'add.dupAnyway' },
    ].filter(Boolean);
    return { kind: 'warn', icon: 'copy', text: ['add.dup', { name: existing.filename || '', status }], actions, id: existing.id };
  }

  // The main button: starting, unless a note says that would fail or repeat a download.
  function startIsMain(notes) {
    return !notes.some((n) => n.refused || n.key === 'dup');
  }

  // Notes keep one entry per key, in the order of NOTE_KEYS; a note of null removes its key.
  function setNote(notes, key, note) {
    const rest = notes.filter((n) => n.key !== key);
    if (note) rest.push(Object.assign({}, note, { key }));
    return rest.sort((a, b) => NOTE_KEYS.indexOf(a.key) - NOTE_KEYS.indexOf(b.key));
  }

  // The answer of "add:checkName": the name to save and the clash note (null removes it).
  function clashOutcome(answer, typed, duplicateAction) {
    if (answer && answer.exists && duplicateAction !== 'overwrite' && answer.suggestion) {
      return { finalName: answer.suggestion, note: { kind: 'warn', icon: 'alert', text: ['add.exists', { name: answer.suggestion }] } };
    }
    return { finalName: typed, note: null };
  }

  // The download handed over by "add:confirm".
  function confirmation({ url, variant, info, payload, finalName, dir, category, start, connections }) {
    const hls = !!(info && info.kind === 'hls');
    const p = payload || {};
    let size = -1;
    if (!hls) size = info && typeof info.size === 'number' ? info.size : typeof p.size === 'number' ? p.size : -1;
    return {
      url: hls && variant ? variant.url : String(url || '').trim(),
      type: hls ? 'hls' : 'http',
      filename: finalName,
      dir,
      category,
      size,
      resumable: !!(info && info.resumable),
      mime: (info && info.mime) || p.mime || '',
      start: !!start,
      connections,
    };
  }

  const FenwixAdd = {
    CATEGORIES, isSingleLink, isAbsoluteFolder, canAdd, folderFor, variantLabel, variantDetail, fileChips, streamChips,
    fileNotes, streamState, streamNote, setNote, clashOutcome, confirmation, probeNote, duplicateNote, startIsMain,
  };
  root.FenwixAdd = FenwixAdd;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixAdd;
})(typeof globalThis !== 'undefined' ? globalThis : this);
