// The add dialog: one link, checked against its server while the user looks, with a proposed
// name, category and folder, a choice of quality for streams, notes about clashes and links that
// cannot be saved, and finally the download handed to the native side.
(function () {
  'use strict';

  const F = window.F;
  const A = window.FenwixAdd;
  const D = window.FenwixDialog;
  const { invoke, send } = D;
  const $ = (id) => document.getElementById(id);

  const TYPE_WAIT_MS = 650;
  const PASTE_WAIT_MS = 30;
  const NAME_WAIT_MS = 350;
  const FIT_WAIT_MS = 30;

  const st = {
    id: D.idFrom(location.search),
    payload: {},
    settings: {},
    info: null,
    variant: null,
    category: 'other',
    finalName: '',
    userName: false,
    userDir: false,
    userCat: false,
    probing: false,
    seq: 0,
    checkSeq: 0,
    blocked: false,
    confirming: false,
    notes: [],
    chips: () => [],
    probeError: '',
    existing: null, // the download already in the list with this link, until the user chose
  };

  const el = {};

  // ---- drawing

  function renderChips() {
    const chips = st.chips();
    el.chips.replaceChildren(...chips.map((c) => {
      if (c.ghost) return F.h('span', { class: 'chip ghost' });
      return F.h('span', { class: 'chip' + (c.kind ? ' ' + c.kind : ''), html: c.icon ? F.icon(c.icon, 'sm') : null },
        F.h('span', { class: c.num ? 'num' : c.host ? 'host' : null, text: c.text }));
    }));
  }

  // Names and extensions inside a sentence keep their own direction.
  const isolated = (vars) => vars && Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, typeof v === 'string' ? '\u2068' + v + '\u2069' : v]));

  function renderNotes() {
    el.notes.replaceChildren(...st.notes.map((n) => {
      const [key, vars] = n.text;
      const actions = n.actions && n.actions.length
        ? F.h('div', { class: 'note-actions' }, n.actions.map((a) => F.h('button', {
          type: 'button', class: 'btn sm' + (a.primary ? ' primary' : ''), dataset: { action: a.action }, onClick: () => noteAction(n, a.action),
        }, F.h('span', { text: F.t(a.key) }))))
        : null;
      return F.h('div', { class: 'note ' + n.kind, dataset: { key: n.key }, html: F.icon(n.icon, 'sm') },
        F.h('div', { class: 'note-main' }, F.h('span', { text: F.t(key, isolated(vars)) }), actions));
    }));
    el.start.classList.toggle('primary', A.startIsMain(st.notes));
    fit();
  }

  // The duplicate note's buttons: the existing download shown, opened or downloaded again (the
  // dialog then closes), or the note put away to add the link once more.
  async function noteAction(note, action) {
    if (note.key !== 'dup') return;
    if (action === 'anyway') {
      st.existing = null;
      setNote('dup', null);
      renderNotes();
      return;
    }
    try {
      await invoke('add:existing', st.id, note.id, action);
    } catch (err) {
      console.error('fenwix: add:existing', err.message);
    }
  }

  // Whether the link is already in the list; the answer shows as the first note.
  async function checkExisting(url, seq) {
    let found = null;
    try {
      found = await invoke('add:find', url);
    } catch (err) {
      console.error('fenwix: add:find', err.message);
    }
    if (seq !== st.seq) return;
    st.existing = found && found.id ? found : null;
    setNote('dup', A.duplicateNote(st.existing, F.i18n, F.errorText));
    renderNotes();
  }

  function setNote(key, note) {
    st.notes = A.setNote(st.notes, key, note);
  }

  function setCategory(category) {
    st.category = A.CATEGORIES.includes(category) ? category : 'other';
    el.ficon.className = 'ficon cat-' + st.category;
    el.ficon.innerHTML = F.icon(F.CAT_ICON[st.category]);
    el.ficon.dataset.tip = F.t('cat.' + st.category);
    el.ficon.setAttribute('aria-label', el.ficon.dataset.tip);
    if (!st.userDir) el.folder.value = A.folderFor(st.settings, st.category);
  }

  function setName(name) {
    if (typeof name === 'string' && name) el.filename.value = name;
  }

  function showNameField() {
    const show = A.isSingleLink(el.url.value);
    if (el.nameField.hidden === !show) return;
    el.nameField.hidden = !show;
    fit();
  }

  function updateButtons() {
    const ok = !st.confirming && A.canAdd({ blocked: st.blocked, url: el.url.value, name: el.filename.value, dir: el.folder.value });
    el.start.disabled = !ok;
    el.later.disabled = !ok;
  }

  // The window follows the height of its content, measured once the fonts are in.
  let fitTimer = 0;
  let lastFit = 0;
  function fit() {
    clearTimeout(fitTimer);
    fitTimer = setTimeout(async () => {
      await document.fonts.ready;
      const total = Math.ceil(el.head.offsetHeight + el.body.scrollHeight + el.foot.offsetHeight);
      if (total === lastFit) return;
      lastFit = total;
      send('win:fit', total);
    }, FIT_WAIT_MS);
  }

  // ---- checking the link

  function probeArgs(url) {
    const p = st.payload;
    return { url, referrer: p.referrer || '', cookies: p.cookies || '', userAgent: p.userAgent || '', title: p.title || '', filename: p.filename || '' };
  }

  async function guess(url, name, mime) {
    try {
      return (await invoke('add:guess', url, name || '', mime || '')) || {};
    } catch (err) {
      console.error('fenwix: add:guess', err.message);
      return {};
    }
  }

  async function probe() {
    const url = el.url.value.trim();
    if (!A.isSingleLink(url)) {
      updateButtons();
      return;
    }
    const seq = ++st.seq;
    st.info = null;
    st.variant = null;
    st.blocked = false;
    st.probing = true;
    st.probeError = '';
    el.spinner.hidden = false;
    el.qualities.hidden = true;
    st.chips = () => [{ ghost: true }, { ghost: true }];
    renderChips();
    st.notes = [];
    renderNotes();
    updateButtons();
    checkExisting(url, seq);

    const first = await guess(url, st.payload.filename, st.payload.mime);
    if (seq !== st.seq) return;
    if (!st.userName) setName(first.filename);
    if (!st.userCat && first.category) setCategory(first.category);

    let info;
    try {
      info = await invoke('add:probe', probeArgs(url));
    } catch (err) {
      info = { error: err.message };
    }
    if (seq !== st.seq) return;
    st.probing = false;
    el.spinner.hidden = true;

    if (!info || info.error) {
      st.probeError = (info && info.error) || 'internal error';
      st.chips = () => [{ text: F.hostOf(url), host: true }];
      setNote('probe', probeNote());
    } else if (info.kind === 'hls') {
      st.info = info;
      await showStream(seq);
      if (seq !== st.seq) return;
    } else {
      st.info = info;
      if (!st.userName) setName(st.payload.filename || info.filename);
      const second = await guess(url, el.filename.value.trim(), info.mime);
      if (seq !== st.seq) return;
      if (!st.userCat && second.category) setCategory(second.category);
      st.chips = () => A.fileChips(info, F.i18n);
      for (const note of A.fileNotes(info)) setNote(note.key, note);
    }
    renderChips();
    renderNotes();
    await checkName();
    updateButtons();
    fit();
  }

  function probeNote() {
    return A.probeNote(st.probeError, F.errorText);
  }

  // ---- streams

  async function showStream(seq) {
    const info = st.info;
    const { variants, blocked, notes } = A.streamState(info);
    st.blocked = blocked;
    for (const note of notes) setNote(note.key, note);
    renderQualities(variants);
    el.qualities.hidden = variants.length < 2;
    if (!st.userCat) setCategory('video');
    st.chips = () => A.streamChips(info, st.variant, F.i18n);
    if (variants.length) await chooseVariant(0, false, seq);
  }

  function renderQualities(variants) {
    el.qList.replaceChildren(...variants.map((v, i) => F.h('button', {
      class: 'q-btn', type: 'button', role: 'radio', 'aria-checked': 'false', dataset: { index: String(i) },
      onClick: () => chooseVariant(i, true, st.seq),
    }, F.h('b', { class: 'num', text: A.variantLabel(v, i, F.i18n) }), F.h('small', { class: 'num', text: A.variantDetail(v, F.i18n) }))));
  }

  async function chooseVariant(index, byUser, seq) {
    const info = st.info;
    const variant = info && info.variants && info.variants[index];
    if (!variant) return;
    st.variant = variant;
    for (const b of el.qList.children) {
      const on = Number(b.dataset.index) === index;
      b.classList.toggle('on', on);
      b.setAttribute('aria-checked', String(on));
    }
    renderChips();
    const note = A.streamNote(info, variant);
    if (note) setNote('hls', note);
    renderNotes();
    if (!st.userName) {
      try {
        const name = await invoke('add:hlsName', st.payload.title || info.baseName || '', !!variant.fmp4);
        if (seq !== st.seq || st.variant !== variant) return;
        if (!st.userName) setName(name);
      } catch (err) {
        console.error('fenwix: add:hlsName', err.message);
      }
    }
    if (byUser) await checkName();
    updateButtons();
  }

  // ---- the name to save

  async function checkName() {
    const dir = el.folder.value.trim();
    const name = el.filename.value.trim();
    const seq = ++st.checkSeq;
    if (!dir || !name) {
      st.finalName = name;
      setNote('exists', null);
      renderNotes();
      return;
    }
    let answer = null;
    try {
      answer = await invoke('add:checkName', dir, name);
    } catch (err) {
      console.error('fenwix: add:checkName', err.message);
    }
    if (seq !== st.checkSeq) return;
    const outcome = A.clashOutcome(answer, name, st.settings.duplicateAction);
    st.finalName = outcome.finalName;
    setNote('exists', outcome.note);
    renderNotes();
  }

  // ---- folder and sticky folder

  function saveSticky(dir) {
    send('settings:set', { stickyDir: dir });
  }

  function folderChosen(dir) {
    st.userDir = true;
    if (el.sticky.checked && dir && dir !== st.settings.stickyDir) saveSticky(dir);
    checkName();
    updateButtons();
  }

  async function browse() {
    const chosen = await D.pickFolder(el.folder.value.trim());
    if (!chosen) return;
    el.folder.value = chosen;
    folderChosen(chosen);
  }

  function toggleSticky() {
    if (el.sticky.checked) {
      saveSticky(el.folder.value.trim());
      return;
    }
    saveSticky('');
    st.userDir = false;
    el.folder.value = A.folderFor(Object.assign({}, st.settings, { stickyDir: '' }), st.category);
    checkName();
    updateButtons();
  }

  function chooseCategory() {
    const rect = el.ficon.getBoundingClientRect();
    F.showMenu(0, 0, A.CATEGORIES.map((c) => ({
      label: F.t('cat.' + c),
      icon: F.CAT_ICON[c],
      checked: c === st.category,
      onClick: () => {
        st.userCat = true;
        setCategory(c);
        checkName();
        updateButtons();
      },
    })), { anchorRect: rect });
  }

  // ---- confirming

  async function confirm(start) {
    updateButtons();
    if (el.start.disabled) return;
    st.confirming = true;
    updateButtons();
    await checkName();
    const download = A.confirmation({
      url: el.url.value,
      variant: st.variant,
      info: st.info,
      payload: st.payload,
      finalName: st.finalName || el.filename.value.trim(),
      dir: el.folder.value.trim(),
      category: st.category,
      start,
      connections: Number(el.connections.value),
    });
    const error = await D.confirm('add:confirm', st.id, download);
    if (!error) return;
    st.confirming = false;
    updateButtons();
    F.toast(F.errorText(error), { icon: 'alert' });
  }

  // ---- controls

  function bindLink() {
    let timer = 0;
    let pasted = false;
    el.url.addEventListener('paste', (event) => {
      const text = (event.clipboardData && event.clipboardData.getData('text')) || '';
      if (F.manyLinks(text)) {
        event.preventDefault();
        invoke('ui:addLinks', 'text', text).catch(() => {}).finally(() => send('win:close'));
        return;
      }
      pasted = A.isSingleLink(text);
    });
    el.url.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(probe, pasted ? PASTE_WAIT_MS : TYPE_WAIT_MS);
      pasted = false;
      showNameField();
      updateButtons();
    });
  }

  function bindName() {
    let timer = 0;
    el.filename.addEventListener('input', () => {
      st.userName = true;
      updateButtons();
      clearTimeout(timer);
      timer = setTimeout(async () => {
        const name = el.filename.value.trim();
        const hls = !!(st.info && st.info.kind === 'hls');
        if (name && !st.userCat && !hls) {
          const g = await guess(el.url.value.trim(), name, st.info && st.info.mime);
          if (!st.userCat && g.category && el.filename.value.trim() === name) setCategory(g.category);
        }
        checkName();
        updateButtons();
      }, NAME_WAIT_MS);
    });
  }

  function bindFolder() {
    el.folder.addEventListener('input', () => {
      st.userDir = true;
      updateButtons();
    });
    el.folder.addEventListener('change', () => folderChosen(el.folder.value.trim()));
    el.browse.addEventListener('click', browse);
    el.sticky.addEventListener('change', toggleSticky);
  }

  function bind() {
    bindLink();
    bindName();
    bindFolder();
    el.ficon.addEventListener('click', chooseCategory);
    el.cancel.addEventListener('click', () => send('win:close'));
    el.start.addEventListener('click', () => confirm(true));
    el.later.addEventListener('click', () => confirm(false));
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing || F.menuOpen) return;
      if (event.target instanceof Element && event.target.closest('select, .dropdown, .note-actions')) return;
      event.preventDefault();
      confirm(true);
    });
    F.closeOnEscape();
  }

  // ---- settings from any window

  function retranslate() {
    fillConnections();
    setCategory(st.category);
    if (st.info && st.info.kind === 'hls') {
      renderQualities(st.info.variants || []);
      const at = (st.info.variants || []).indexOf(st.variant);
      for (const b of el.qList.children) b.classList.toggle('on', Number(b.dataset.index) === at);
    }
    if (st.probeError) setNote('probe', probeNote());
    if (st.existing) setNote('dup', A.duplicateNote(st.existing, F.i18n, F.errorText));
    const exists = st.notes.find((n) => n.key === 'exists');
    if (exists) setNote('exists', Object.assign({}, exists, { text: ['add.exists', { name: st.finalName }] }));
    renderChips();
    renderNotes();
  }

  function onSettings(next) {
    if (!next || typeof next !== 'object') return;
    const before = st.settings;
    st.settings = next;
    if (D.envChanged(before, next)) {
      F.applyEnv(next);
      retranslate();
    }
    el.sticky.checked = !!next.stickyDir;
    if ((before.stickyDir || '') === (next.stickyDir || '')) return;
    st.userDir = false;
    const folder = next.stickyDir || A.folderFor(next, st.category);
    if (el.folder.value === folder) return;
    el.folder.value = folder;
    checkName();
    updateButtons();
  }

  // ---- start

  // The connection picker, drawn by the page in its theme (its list would otherwise open as the
  // desktop's native list), labelled beside it.
  function fillConnections() {
    const chosen = Number(el.connections && el.connections.value) || st.settings.connections || 8;
    const options = Array.from({ length: 32 }, (_, i) => ({ value: String(i + 1), label: F.i18n.num(i + 1) }));
    const value = String(Math.min(32, Math.max(1, chosen)));
    if (!el.connections) {
      el.connections = F.dropdown({ options, value, num: true, cls: 'conn-list', label: F.t('add.connections') });
      el.connections.id = 'connections';
      $('conn-slot').replaceWith(el.connections);
    } else {
      el.connections.setOptions(options, value);
      el.connections.setAttribute('aria-label', F.t('add.connections'));
    }
  }

  async function init() {
    for (const id of ['url', 'spinner', 'filename', 'ficon', 'chips', 'qualities', 'folder', 'browse', 'sticky', 'notes', 'cancel', 'later', 'start', 'body']) el[id] = $(id);
    el.nameField = $('name-field');
    el.qList = $('q-list');
    el.head = document.querySelector('.win-head');
    el.foot = document.querySelector('.dlg-foot');
    D.bindHead();
    const answer = await D.begin('add:init', st.id);
    if (!answer) return;
    st.payload = answer.payload || {};
    st.settings = answer.settings || {};
    F.applyEnv(st.settings);
    fillConnections();
    D.fillRecent($('recent-dirs'), st.settings);
    el.url.value = st.payload.url || '';
    setName(st.payload.filename);
    el.sticky.checked = !!st.settings.stickyDir;
    setCategory('other');
    bind();
    showNameField();
    if (st.payload.url) probe();
    else el.url.focus();
    updateButtons();
    fit();
    D.on('settings:changed', onSettings);
  }

  window.FenwixAddPage = { state: st };
  init();
})();
