// The rules of the batch dialog that need no document: which links the filters show, how many
// unrecognised links stay folded, the type chips, the entries of the list, the state of
// "select all", and the object the dialog hands over. Published as `FenwixBatch`; node loads it
// for tests.
(function (root) {
  'use strict';

  const CATEGORIES = ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'];
  const FIRST_UNKNOWN = 3;
  const UNKNOWN_STEP = 5;

  // The items of "batch:init" with their fields checked.
  function prepare(items) {
    return (Array.isArray(items) ? items : []).map((it, index) => ({
      index,
      url: String(it.url || ''),
      text: String(it.text || ''),
      filename: String(it.filename || ''),
      ext: String(it.ext || ''),
      category: CATEGORIES.includes(it.category) ? it.category : 'other',
      downloadable: !!it.downloadable,
      dir: String(it.dir || ''),  // the folder an imported list gave it; '' = the dialog's
      haystack: null,
    }));
  }

  const filterText = (text) => String(text || '').trim().toLowerCase();

  // What the filter text is looked for in, made at the first filtering rather than at the opening.
  const haystackOf = (it) => it.haystack || (it.haystack = (it.filename + ' ' + it.url + ' ' + it.text).toLowerCase());

  // Makes what the filter looks in for every item, so the first keystroke does not pay for it.
  function prepareSearch(items) {
    for (const it of items) haystackOf(it);
  }

  // The items the type filter and the filter text let through, in their order.
  function visible(items, typeFilter, text) {
    const needle = filterText(text);
    const all = typeFilter === 'all' || !typeFilter;
    if (all && !needle) return items.slice();
    return items.filter((it) => (all || it.category === typeFilter) && (!needle || haystackOf(it).includes(needle)));
  }

  // How many unrecognised links are still folded behind the arrow.
  function folded(items, typeFilter, text, unknownShown) {
    if ((typeFilter && typeFilter !== 'all') || filterText(text)) return 0;
    let known = 0;
    for (const it of items) if (it.downloadable) known++;
    if (!known) return 0;
    return Math.max(0, items.length - known - unknownShown);
  }

  // "all" with every item, then each category that has items, in the fixed order.
  function typeChips(items) {
    const counts = Object.fromEntries(CATEGORIES.map((c) => [c, 0]));
    for (const it of items) counts[it.category]++;
    return [{ type: 'all', key: 'side.allTypes', count: items.length }]
      .concat(CATEGORIES.filter((c) => counts[c] > 0).map((c) => ({ type: c, key: 'cat.' + c, count: counts[c] })));
  }

  // The rows of the list: the recognised group, then the unrecognised one without its folded
  // tail, then the arrow that unfolds more.
  function entries(shown, hidden) {
    const known = shown.filter((it) => it.downloadable);
    const unknown = shown.filter((it) => !it.downloadable);
    const out = [];
    if (known.length) {
      out.push({ kind: 'group', key: 'batch.known', count: known.length });
      for (const it of known) out.push({ kind: 'item', item: it });
    }
    if (unknown.length) {
      out.push({ kind: 'group', key: 'batch.unknown', count: unknown.length });
      const keep = unknown.length - hidden;
      for (let i = 0; i < keep; i++) out.push({ kind: 'item', item: unknown[i] });
    }
    if (hidden > 0) out.push({ kind: 'more', n: Math.min(UNKNOWN_STEP, hidden), left: hidden });
    return out;
  }

  // The name line of a row: the file name, or the link's text when it says more.
  function nameLine(item) {
    const text = item.text.trim();
    if (!text || text === item.filename) return item.filename;
    if (text.includes(item.filename)) return text;
    return item.filename + ' — ' + text;
  }

  // The link line of a row: the link, then the folder an imported list gave it.
  function linkLine(item) {
    return item.dir ? item.url + '  →  ' + item.dir : item.url;
  }

  const NOTICE_KEYS = { option: 'batch.notice.option', header: 'batch.notice.header', mirrors: 'batch.notice.mirrors', link: 'batch.notice.link', many: 'batch.notice.many' };

  // What an imported list left out ({line, kind, name, text} each), as the dialog shows it in the
  // page's words (`t` translates, `num` writes numbers): the first few and how many more.
  function noticeLines(notices, t, num, shown = 4) {
    const all = (Array.isArray(notices) ? notices : []).filter((n) => n && typeof n === 'object');
    const lines = all.slice(0, shown).map((n) => {
      const key = NOTICE_KEYS[n.kind];
      const text = key ? t(key, { name: String(n.name || '') }) : String(n.text || '');
      return n.line > 0 ? t('list.line', { n: num(n.line) }) + ' ' + text : text;
    });
    return { lines, more: Math.max(0, all.length - shown) };
  }

  // "all", "some" or "none" of the shown items are selected.
  function allState(shown, selected) {
    let n = 0;
    for (const it of shown) if (selected.has(it.url)) n++;
    if (!shown.length || n === 0) return 'none';
    return n === shown.length ? 'all' : 'some';
  }

  function selectShown(selected, shown, on) {
    const next = new Set(selected);
    for (const it of shown) {
      if (on) next.add(it.url);
      else next.delete(it.url);
    }
    return next;
  }

  // The selected items in the order of the list: the recognised ones, then the others.
  function chosen(items, selected) {
    const picked = items.filter((it) => selected.has(it.url));
    return picked.filter((it) => it.downloadable).concat(picked.filter((it) => !it.downloadable));
  }

  function confirmation(items, selected, folder, start) {
    const dir = String(folder || '').trim();
    return { items: chosen(items, selected).map((it) => ({ url: it.url })), dir: dir || 'auto', start: !!start };
  }

  const FenwixBatch = {
    CATEGORIES, FIRST_UNKNOWN, UNKNOWN_STEP, prepare, prepareSearch, visible, folded, typeChips, entries, nameLine, linkLine, noticeLines, allState, selectShown, chosen, confirmation,
  };
  root.FenwixBatch = FenwixBatch;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixBatch;
})(typeof globalThis !== 'undefined' ? globalThis : this);
