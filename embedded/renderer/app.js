// The main window page: keeps a copy of every download's view, filters, sorts and draws it through
// the list, the drawer and the side bar, turns the user's commands into bridge requests and the
// native side's events into updates. The dialogs of the settings and the tools (scheduler,
// limiter, after-done) register themselves in `FenwixMain.tools`; the commands on rows beyond
// starting and stopping (queue moves, own limits, lists in and out) in `FenwixMain.commands`.
(function () {
  'use strict';

  const L = window.FenwixList;
  const R = window.FenwixRefresh;
  const F = window.F;
  const bridge = window.fenwix;
  const HISTORY = 90;
  const EXT_POLL_MS = 30000;
  const SECOND_CLICK_MS = 260;
  // Events that show a change on the page and so bring the decorative motion back for a while.
  const LIVELY_EVENTS = ['dl:added', 'dl:changed', 'dl:removed', 'dl:completed', 'settings:changed', 'afterdone:changed', 'toast', 'ui:select', 'ext:status'];

  const state = {
    settings: null,
    version: '',
    dataDir: '',
    extensionDir: '',
    clipboardWatch: true, // false: the desktop tells no program in the background of copies
    downloads: new Map(),
    order: [],
    places: new Map(), // id -> place in the queue, for the waiting downloads
    status: 'all',
    cat: 'all',
    search: '',
    sort: { key: 'addedAt', dir: -1 },
    sel: L.emptySelection(),
    detailsOpen: false,
    detailsBuiltFor: null,
    detailsData: null,
    afterDone: 'none',
    extConnected: false,
    extBrowsers: [],
    refresh: R.emptyRefresh(), // waiting for the browser to hand over fresh links (refresh.rules.js)
    speedHistory: new Array(HISTORY).fill(0),
    speed: 0,
  };

  const $ = (id) => document.getElementById(id);
  const invoke = (channel, ...args) => (bridge ? bridge.invoke(channel, ...args) : Promise.reject(new Error('no bridge')));
  const quiet = (promise) => promise.catch((err) => console.error('fenwix:', err && err.message));

  const app = {
    state, invoke, tools: {},
    setSelection, toggleDrawerSoon, openRow, openContextMenu, openFile, openFolder, copyUrl, pause, resume, retry, refreshFromBrowser,
    refreshRows: (ids) => table.refresh(ids),
    setDetailsOpen, requestRender, clearFilters, applySettings, saveSetting,
    motion: window.FenwixMotion.watch(document),
  };
  window.FenwixMain = app;

  const table = window.FenwixTable.create(app);
  const drawer = window.FenwixDrawer.create(app);
  const side = window.FenwixSide.create(app);

  // ---- rendering

  let frame = 0;
  let collator = null;
  let fromTop = false; // the next render shows the list from its first row

  function requestRender() {
    if (!frame) frame = requestAnimationFrame(render);
  }

  // A new search, filter or sort: the results are shown from the first one.
  function refilter() {
    fromTop = true;
    requestRender();
  }

  function selectedViews() {
    return [...state.sel.selected].map((id) => state.downloads.get(id)).filter(Boolean);
  }

  function render() {
    cancelAnimationFrame(frame);
    frame = 0;
    if (!collator) collator = new Intl.Collator(F.i18n.lang === 'fa' ? 'fa' : 'en');
    const views = [...state.downloads.values()];
    state.places = L.queuePlaces(views);
    state.order = L.computeOrder(views, state, state.sort, collator, state.places);
    state.sel = L.keepShown(state.sel, state.order);
    side.renderFilters(views);
    renderHeader();
    renderEmpty(views.length);
    table.render(fromTop);
    fromTop = false;
    renderToolbar(views);
    drawer.render();
    if (bridge) bridge.stillSplits();
  }

  function renderHeader() {
    for (const th of document.querySelectorAll('.th')) {
      const sorted = th.dataset.sort === state.sort.key;
      th.classList.toggle('sorted', sorted);
      const mark = sorted ? (state.sort.dir > 0 ? 'arrowUp' : 'arrowDown') : '';
      if (th.dataset.mark === mark) continue;
      th.dataset.mark = mark;
      const old = th.querySelector('.i');
      if (old) old.remove();
      if (mark) th.insertAdjacentHTML('beforeend', F.icon(mark));
    }
  }

  function renderEmpty(total) {
    const empty = $('empty');
    empty.hidden = state.order.length > 0;
    if (empty.hidden) return;
    const filtered = total > 0;
    empty.classList.toggle('filtered', filtered);
    empty.querySelector('.empty-title').textContent = F.t(filtered ? 'empty.filtered' : 'empty.title');
    empty.querySelector('.empty-text').textContent = filtered ? F.t('empty.hidden', { n: total }) : F.t('empty.body');
  }

  // Where the labels do not fit the toolbar (narrow windows, wide desktop fonts, long
  // translations) it first tightens its spacing, then drops labels from the least used button
  // on; the primary button keeps its label. A button without its label still has its name in
  // its tooltip and for assistive technology.
  function fitToolbar() {
    const bar = $('toolbar');
    const over = () => bar.scrollWidth > bar.clientWidth + 1;
    const buttons = L.LABEL_DROP_ORDER.map((id) => $(id));
    bar.classList.remove('tight');
    for (const b of buttons) b.classList.remove('bare');
    if (!over()) return;
    bar.classList.add('tight');
    for (const b of buttons) {
      if (!over()) return;
      b.classList.add('bare');
    }
  }

  // Every toolbar button's tooltip: its name and, where it has one, its shortcut.
  function labelToolbar() {
    for (const b of $('toolbar').querySelectorAll('button[data-name]')) {
      const name = F.t(b.dataset.name);
      b.setAttribute('aria-label', name);
      b.dataset.tip = name;
      if (b.dataset.keys) b.setAttribute('aria-keyshortcuts', b.dataset.keys.replace(/Ctrl/g, 'Control').replace(/Del\b/, 'Delete'));
    }
  }

  function renderToolbar(views) {
    const on = L.toolbarState(selectedViews(), views || [...state.downloads.values()]);
    $('btn-resume').disabled = !on.resume;
    $('btn-pause').disabled = !on.pause;
    $('btn-delete').disabled = !on.remove;
    $('btn-qstart').disabled = !on.queueStart;
    $('btn-qstop').disabled = !on.queueStop;
    $('btn-details').disabled = !on.details;
    const s = state.settings || {};
    $('btn-limiter').classList.toggle('on', !!s.speedLimitEnabled);
    $('btn-afterdone').classList.toggle('on', state.afterDone !== 'none');
    $('btn-scheduler').classList.toggle('on', !!(s.scheduler && s.scheduler.enabled));
    $('btn-details').classList.toggle('on', state.detailsOpen);
  }

  // ---- selection and the drawer

  function sameSelection(a, b) {
    if (a.anchor !== b.anchor || a.cursor !== b.cursor || a.selected.size !== b.selected.size) return false;
    for (const id of a.selected) if (!b.selected.has(id)) return false;
    return true;
  }

  function setSelection(sel) {
    if (sameSelection(sel, state.sel)) return;
    state.sel = sel;
    requestRender();
  }

  function setDetailsOpen(open) {
    state.detailsOpen = !!open;
    drawer.rebuild();
    requestRender();
  }

  let drawerToggle = 0;
  function toggleDrawerSoon() {
    clearTimeout(drawerToggle);
    drawerToggle = setTimeout(() => setDetailsOpen(!state.detailsOpen), SECOND_CLICK_MS);
  }

  function openRow(id) {
    clearTimeout(drawerToggle);
    const view = state.downloads.get(id);
    if (!view) return;
    if (view.status === 'completed') openFile(id);
    else setDetailsOpen(true);
  }

  function clearFilters() {
    state.status = 'all';
    state.cat = 'all';
    state.search = '';
    $('search').value = '';
    refilter();
  }

  // ---- commands

  function resume(ids) {
    const plan = L.resumePlan(ids.map((id) => state.downloads.get(id)).filter(Boolean), (state.settings && state.settings.maxConcurrent) || 3);
    if (!plan) return;
    if (plan.each) for (const id of plan.each) quiet(invoke('dl:startNow', id));
    else quiet(invoke('dl:resume', plan.ids));
  }

  // Failed downloads start again from where they stopped.
  function retry(ids) {
    const failed = ids.map((id) => state.downloads.get(id)).filter((v) => v && v.status === 'error');
    for (const v of failed) quiet(invoke('dl:startNow', v.id));
  }

  // Waiting for the browser to hand over a fresh link ("offer"), or no longer ("wait").
  async function refreshFromBrowser(id) {
    const view = state.downloads.get(id);
    const now = R.stateOf(view, state.refresh);
    if (now === 'wait') {
      quiet(invoke('dl:stopWaitingForBrowser', id));
    } else if (now === 'offer') {
      try {
        if (await invoke('dl:refreshFromBrowser', id)) F.toast(F.t('toast.clickAgain'), { icon: 'globe' });
      } catch (err) {
        console.error('fenwix: dl:refreshFromBrowser', err.message);
      }
    }
  }

  function pause(ids) {
    const chosen = L.pauseIds(ids.map((id) => state.downloads.get(id)).filter(Boolean));
    if (chosen.length) quiet(invoke('dl:pause', chosen));
  }

  function togglePause(ids) {
    const views = ids.map((id) => state.downloads.get(id)).filter(Boolean);
    if (views.some(L.canPause)) pause(ids);
    else resume(ids);
  }

  async function ask(channel, id) {
    try {
      return (await invoke(channel, id)) || {};
    } catch (err) {
      console.error('fenwix:', err.message);
      return {};
    }
  }

  // A file no program is set to open: the desktop's list of programs, or the file in its folder.
  function offerOpenWith(id) {
    const view = state.downloads.get(id);
    if (!view) return;
    const dialog = F.openModal({
      title: F.t('open.noApp.title'),
      body: F.h('p', { text: F.t('open.noApp.body', { name: '\u2068' + view.filename + '\u2069' }) }),
      cls: 'open-with',
      actions: [
        { label: F.t('btn.cancel') },
        { label: F.t('open.showInFolder'), icon: 'folderOpen', onClick: () => openFolder(id) },
        { label: F.t('open.with'), kind: 'primary', icon: 'external', onClick: async () => {
          const result = await ask('dl:openWith', id);
          if (result.error === 'missing') F.toast(F.t('toast.missing'), { icon: 'alert' });
        } },
      ],
    });
    return dialog;
  }

  async function openFile(id) {
    const result = await ask('dl:open', id);
    if (result.error === 'noapp') offerOpenWith(id);
    else if (result.error === 'missing') F.toast(F.t('toast.missing'), { icon: 'alert' });
    else if (result.error) F.toast(F.t('toast.openFailed'), { icon: 'alert' });
  }

  async function openFolder(id) {
    if (window.FenwixWeb) return window.FenwixWeb.showFolder(state.downloads.get(id));
    const result = await ask('dl:openFolder', id);
    if (result.error) F.toast(F.t('toast.missing'), { icon: 'alert' });
  }

  function copyUrl(id) {
    quiet(invoke('dl:copyUrl', id));
    F.toast(F.t('toast.copied'), { icon: 'check' });
  }

  function confirmDelete(ids) {
    if (!ids.length) return;
    const anyDone = ids.some((id) => (state.downloads.get(id) || {}).status === 'completed');
    const withFile = F.h('input', { type: 'checkbox', class: 'check', id: 'del-with-file' });
    const body = F.h('div', null,
      F.h('p', { text: F.t('del.body') }),
      anyDone ? F.h('label', { class: 'check-line', for: 'del-with-file' }, withFile, F.h('span', { text: F.t('del.withFile') })) : null);
    F.openModal({
      title: F.t('del.title', { n: ids.length }),
      body,
      actions: [
        { label: F.t('btn.cancel') },
        { label: F.t('btn.delete'), kind: 'danger', icon: 'trash', onClick: () => quiet(invoke('dl:remove', ids, withFile.checked)) },
      ],
    });
  }

  function refreshLink(id) {
    const view = state.downloads.get(id);
    if (!view) return;
    F.promptModal({
      title: F.t('refresh.title'),
      body: F.t('refresh.body'),
      value: view.url,
      ltr: true,
      onOk: (url) => {
        if (url && url !== view.url) quiet(invoke('dl:refreshUrl', id, url));
      },
    });
  }

  function rename(id) {
    const view = state.downloads.get(id);
    if (!view) return;
    F.promptModal({
      title: F.t('rename.title'),
      value: view.filename,
      onOk: async (name) => {
        if (!name || name === view.filename) return;
        try {
          if (!(await invoke('dl:rename', id, name))) F.toast(F.t('toast.renameFailed'), { icon: 'alert' });
        } catch {
          F.toast(F.t('toast.renameFailed'), { icon: 'alert' });
        }
      },
    });
  }

  async function addLinks(source, text) {
    if (window.FenwixWeb && (source === 'file' || source === 'clipboard')) {
      const found = await window.FenwixWeb.linksFrom(source);
      if (found !== null) addLinks('text', found);
      return;
    }
    try {
      if ((await (text === undefined ? invoke('ui:addLinks', source) : invoke('ui:addLinks', source, text))) === 'none') F.toast(F.t('toast.dropped'), { icon: 'alert' });
    } catch (err) {
      console.error('fenwix:', err.message);
    }
  }

  const addUrl = (url) => quiet(url ? invoke('ui:addUrl', url) : invoke('ui:addUrl'));

  function openAddMenu() {
    const anchor = $('btn-add-more').getBoundingClientRect();
    const cmd = app.commands;
    F.showMenu(0, 0, [
      { label: F.t('tb.addClipboard'), icon: 'link', onClick: () => addLinks('clipboard') },
      { label: F.t('tb.addTextFile'), icon: 'doc', onClick: () => addLinks('file') },
      // Lists in and out pick files on the program's computer: not from a browser's tab.
      F.web ? null : '-',
      F.web ? null : { label: F.t('tb.importList'), icon: 'download', onClick: () => cmd.importList() },
      !F.web && state.downloads.size ? { label: F.t('tb.exportAll'), icon: 'copy', onClick: () => cmd.exportList([]) } : null,
    ], { anchorRect: anchor });
  }

  function openContextMenu(x, y) {
    const views = selectedViews();
    if (!views.length) return;
    const ids = views.map((v) => v.id);
    const one = ids[0];
    const cmd = app.commands;
    const queue = (step) => () => cmd.moveInQueue(ids, step);
    const entries = {
      open: { label: F.t('cm.open'), icon: 'file', kbd: 'Enter', onClick: () => openFile(one) },
      openWith: { label: F.t('open.with'), icon: 'external', onClick: () => cmd.openWith(one) },
      openFolder: { label: F.t('cm.openFolder'), icon: 'folderOpen', onClick: () => openFolder(one) },
      copyPath: { label: F.t('cm.copyPath'), icon: 'copy', onClick: () => cmd.copyPath(one) },
      moveTo: { label: F.t('cm.moveTo'), icon: 'folder', onClick: () => cmd.moveTo(one) },
      moveTop: { label: F.t('cm.moveTop'), icon: 'arrowUp', kbd: 'Alt+Home', onClick: queue('top') },
      moveUp: { label: F.t('cm.moveUp'), icon: 'chevronUp', kbd: 'Alt+↑', onClick: queue('up') },
      moveDown: { label: F.t('cm.moveDown'), icon: 'chevronDown', kbd: 'Alt+↓', onClick: queue('down') },
      moveBottom: { label: F.t('cm.moveBottom'), icon: 'arrowDown', kbd: 'Alt+End', onClick: queue('bottom') },
      speedLimit: { label: F.t('cm.speedLimit'), icon: 'gauge', onClick: () => cmd.speedLimit(ids) },
      export: { label: F.t('cm.export'), icon: 'download', onClick: () => cmd.exportList(ids) },
      retry: { label: F.t('cm.retry'), icon: 'refresh', onClick: () => retry(ids) },
      resume: { label: F.t('cm.resume'), icon: 'play', onClick: () => resume(ids) },
      pause: { label: F.t('cm.pause'), icon: 'pause', onClick: () => pause(ids) },
      startNow: { label: F.t('cm.startNow'), icon: 'bolt', onClick: () => quiet(invoke('dl:startNow', one)) },
      redownload: { label: F.t('cm.redownload'), icon: 'refresh', onClick: () => quiet(invoke('dl:redownload', one)) },
      refresh: { label: F.t('cm.refresh'), icon: 'link', onClick: () => refreshLink(one) },
      refreshBrowser: { label: F.t('refresh.browser'), icon: 'globe', onClick: () => refreshFromBrowser(one) },
      stopWaiting: { label: F.t('refresh.stop'), icon: 'x', onClick: () => refreshFromBrowser(one) },
      rename: { label: F.t('cm.rename'), icon: 'pencil', onClick: () => rename(one) },
      copyUrl: { label: F.t('cm.copyUrl'), icon: 'copy', onClick: () => copyUrl(one) },
      details: { label: F.t('cm.details'), icon: 'info', onClick: () => setDetailsOpen(true) },
      delete: { label: F.t('cm.delete'), icon: 'x', kbd: 'Del', onClick: () => confirmDelete(ids) },
      deleteFile: { label: F.t('cm.deleteFile'), icon: 'trash', danger: true, onClick: () => quiet(invoke('dl:remove', ids, true)) },
    };
    const refreshOf = (view) => R.stateOf(view, state.refresh);
    F.showMenu(x, y, L.menuEntries(views, refreshOf).map((name) => (name === '-' ? '-' : entries[name])));
  }

  const openTool = (name, arg) => () => {
    const tool = app.tools[name];
    if (tool) tool(arg);
  };

  // ---- controls

  function bindControls() {
    $('btn-add').addEventListener('click', () => addUrl());
    $('empty-add').addEventListener('click', () => addUrl());
    $('empty-all').addEventListener('click', clearFilters);
    $('btn-add-more').addEventListener('click', openAddMenu);
    $('btn-resume').addEventListener('click', () => resume([...state.sel.selected]));
    $('btn-pause').addEventListener('click', () => pause([...state.sel.selected]));
    $('btn-delete').addEventListener('click', () => confirmDelete([...state.sel.selected]));
    $('btn-qstart').addEventListener('click', () => quiet(invoke('queue:start')));
    $('btn-qstop').addEventListener('click', () => quiet(invoke('queue:stop')));
    $('btn-details').addEventListener('click', () => setDetailsOpen(!state.detailsOpen));
    $('btn-scheduler').addEventListener('click', openTool('scheduler'));
    $('btn-limiter').addEventListener('click', openTool('limiter'));
    $('btn-afterdone').addEventListener('click', openTool('afterDone'));
    $('btn-settings').addEventListener('click', openTool('settings'));
    $('ext-status').addEventListener('click', () => (state.extConnected ? openTool('settings', 'browser')() : openTool('extensionCard')()));
    for (const b of document.querySelectorAll('[data-status]')) {
      b.addEventListener('click', () => { state.status = b.dataset.status; refilter(); });
    }
    for (const b of document.querySelectorAll('[data-cat]')) {
      b.addEventListener('click', () => { state.cat = b.dataset.cat; refilter(); });
    }
    for (const th of document.querySelectorAll('.th')) {
      th.addEventListener('click', () => { state.sort = L.nextSort(state.sort, th.dataset.sort); refilter(); });
    }
    bindSearch();
    document.addEventListener('keydown', onKey);
    bindDrop();
  }

  function bindSearch() {
    const input = $('search');
    const box = $('search-box');
    let widen = 0;
    const animate = () => {
      box.classList.add('widen');
      clearTimeout(widen);
      widen = setTimeout(() => box.classList.remove('widen'), 300);
    };
    input.addEventListener('focus', animate);
    input.addEventListener('blur', animate);
    input.addEventListener('input', () => {
      state.search = input.value;
      refilter();
    });
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      input.value = '';
      state.search = '';
      fromTop = true;
      render();
      input.blur();
    });
  }

  function onKey(event) {
    if (document.querySelector('.modal-backdrop') || F.menuOpen) return;
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (ctrl && (key === 'n' || event.code === 'KeyN')) {
      event.preventDefault();
      addUrl();
      return;
    }
    if (ctrl && (key === 'f' || event.code === 'KeyF')) {
      event.preventDefault();
      $('search').focus();
      $('search').select();
      return;
    }
    if (event.target instanceof Element && event.target.closest('input, select, textarea, [contenteditable]')) return;
    const selected = [...state.sel.selected];
    const step = L.queueKey(event);
    if (step) {
      event.preventDefault();
      if (selected.length) app.commands.moveInQueue(selected, step);
      return;
    }
    if (ctrl && (key === 'a' || event.code === 'KeyA')) {
      event.preventDefault();
      setSelection(L.selectAll(state.sel, state.order));
    } else if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      const sel = L.moveCursor(state.sel, state.order, key === 'ArrowDown' ? 1 : -1, event.shiftKey);
      setSelection(sel);
      if (sel.cursor !== null) table.scrollToRow(sel.cursor, false);
    } else if (key === 'Delete') {
      confirmDelete(selected);
    } else if (key === 'Enter') {
      const only = selected.length === 1 && state.downloads.get(selected[0]);
      if (only && only.status === 'completed') openFile(only.id);
    } else if (key === ' ' && selected.length) {
      event.preventDefault();
      togglePause(selected);
    } else if (key === 'Escape') {
      table.endDrag();
      setSelection(L.emptySelection());
    }
  }

  // ---- drag and drop of links and text files

  const TEXT_FILE = /\.(txt|lst|list|csv)$/i;
  const MAX_TEXT_FILE = 4 * 1024 * 1024;

  function droppedUris(data) {
    return data.getData('text/uri-list').split(/\r?\n/).filter((line) => line && !line.startsWith('#')).join('\n');
  }

  async function droppedText(data) {
    const file = [...(data.files || [])].find((f) => TEXT_FILE.test(f.name) && f.size <= MAX_TEXT_FILE);
    if (file) {
      try {
        return await file.text();
      } catch {
        return '';
      }
    }
    return droppedUris(data) || data.getData('text/plain') || '';
  }

  function bindDrop() {
    const overlay = $('drop-overlay');
    let depth = 0;
    window.addEventListener('dragenter', (event) => {
      event.preventDefault();
      depth++;
      overlay.hidden = false;
    });
    window.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (!depth) overlay.hidden = true;
    });
    window.addEventListener('dragover', (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('drop', async (event) => {
      event.preventDefault();
      depth = 0;
      overlay.hidden = true;
      const action = L.dropAction(await droppedText(event.dataTransfer), F.manyLinks);
      if (!action) F.toast(F.t('toast.dropped'), { icon: 'alert' });
      else if (action.channel === 'ui:addLinks') addLinks(...action.args);
      else addUrl(action.args[0]);
    });
  }

  // ---- events from the native side

  function onTick(tick) {
    const updates = (tick && tick.updates) || [];
    const { updated, statusChanged } = L.applyTick(state.downloads, updates);
    table.refresh(updated);
    if (statusChanged) requestRender();
    state.speed = (tick && tick.speed) || 0;
    state.speedHistory.push(state.speed);
    if (state.speedHistory.length > HISTORY) state.speedHistory.splice(0, state.speedHistory.length - HISTORY);
    side.showChip(updates.length > 0);
    side.renderSpeed();
    if (state.detailsBuiltFor && updated.includes(state.detailsBuiltFor)) drawer.refill();
  }

  function store(view) {
    if (view && typeof view.id === 'string') state.downloads.set(view.id, view);
  }

  function applySettings(settings) {
    if (!settings || typeof settings !== 'object') return;
    const languageChanged = !state.settings || state.settings.language !== settings.language;
    state.settings = settings;
    F.applyEnv(settings);
    document.title = F.t('app.name');
    table.forgetTexts();
    table.setDensity(settings.density);
    table.applyLayout();
    if (languageChanged) {
      labelToolbar();
      side.nameButtons();
      fitToolbar();
      collator = null;
      drawer.rebuild();
      side.renderArmed();
      side.renderExt();
    }
    renderToolbar();
    requestRender();
    side.renderSpeed();
    if (app.tools.settingsChanged) app.tools.settingsChanged(settings);
  }

  function setExtStatus(connected, browsers) {
    state.extConnected = !!connected;
    state.extBrowsers = Array.isArray(browsers) ? browsers.slice() : [];
    side.renderExt();
    if (app.tools.extChanged) app.tools.extChanged();
  }

  function subscribe() {
    bridge.on('dl:tick', onTick);
    bridge.on('dl:added', (view) => {
      if (!view || typeof view.id !== 'string') return;
      store(view);
      if (!L.matches(view, state)) clearFilters();
      requestRender();
    });
    bridge.on('dl:changed', (view) => {
      if (!view || !state.downloads.has(view.id)) return;
      store(view);
      drawer.changed(view.id);
      requestRender();
    });
    bridge.on('dl:removed', (ids) => {
      if (!Array.isArray(ids)) return;
      const selected = new Set(state.sel.selected);
      for (const id of ids) {
        state.downloads.delete(id);
        selected.delete(id);
      }
      state.sel = { selected, anchor: selected.has(state.sel.anchor) ? state.sel.anchor : null, cursor: selected.has(state.sel.cursor) ? state.sel.cursor : null };
      requestRender();
    });
    bridge.on('dl:completed', () => {
      if (state.settings && state.settings.playSound) F.chime();
    });
    bridge.on('settings:changed', applySettings);
    bridge.on('afterdone:changed', (action) => {
      state.afterDone = typeof action === 'string' ? action : 'none';
      side.renderArmed();
      renderToolbar();
    });
    bridge.on('toast', (v) => {
      if (v && v.key) F.toast(F.t(v.key, v.vars || undefined), { icon: 'check' });
    });
    bridge.on('ui:select', (id) => {
      if (!state.downloads.has(id)) return;
      clearFilters();
      state.sel = { selected: new Set([id]), anchor: id, cursor: id };
      state.detailsOpen = true;
      drawer.rebuild();
      render();
      table.scrollToRow(id, true);
    });
    bridge.on('ext:status', (v) => {
      if (v) setExtStatus(v.connected, v.browsers);
    });
    for (const name of LIVELY_EVENTS) bridge.on(name, () => app.motion.wake());
    bridge.on('win:covered', (covered) => app.motion.setCovered(covered));
    bridge.on('dl:browserRefresh', (v) => {
      const id = state.refresh ? R.applyEvent(state.refresh, v) : null;
      if (id === null) return;
      table.refresh([id]);
      if (state.detailsBuiltFor === id) drawer.refill();
      requestRender();
    });
  }

  // Sends one setting and applies the answer (the settings panel's controls do the same).
  async function saveSetting(key, value) {
    try {
      const next = await invoke('settings:set', { [key]: value });
      if (next && typeof next === 'object') applySettings(next);
    } catch (err) {
      console.error('fenwix: settings:set', err.message);
    }
  }

  async function pollExtension() {
    try {
      const s = await invoke('app:extStatus');
      if (!s) return;
      const browsers = Array.isArray(s.browsers) ? s.browsers : [];
      if (!!s.connected !== state.extConnected || browsers.join('\n') !== state.extBrowsers.join('\n')) setExtStatus(s.connected, browsers);
    } catch (err) {
      console.error('fenwix:', err.message);
    }
  }

  // ---- start

  let resizeFrame = 0;
  function onResize() {
    if (resizeFrame) return;
    resizeFrame = requestAnimationFrame(() => {
      resizeFrame = 0;
      table.applyLayout();
      fitToolbar();
      table.renderWindow();
      side.drawGraph();
      drawer.redraw();
    });
  }

  async function loadState() {
    for (let attempt = 0; ; attempt++) {
      try {
        return await invoke('app:state');
      } catch (err) {
        console.error('fenwix: app:state:', err.message);
        if (!bridge || attempt >= 4) return null;
        await new Promise((done) => setTimeout(done, 500 * (attempt + 1)));
      }
    }
  }

  async function start() {
    $('logo').innerHTML = F.logoSvg();
    document.querySelector('.empty-logo').innerHTML = F.logoSvg();
    table.applyLayout();
    bindControls();
    window.addEventListener('resize', onResize);
    window.addEventListener('fenwix:theme', () => {
      side.drawGraph();
      drawer.redraw();
    });
    F.applyI18n(document);
    labelToolbar();
    document.fonts.ready.then(fitToolbar);
    const st = await loadState();
    if (st) {
      state.version = st.version || '';
      state.dataDir = st.dataDir || '';
      state.extensionDir = st.extensionDir || '';
      state.afterDone = st.afterDone || 'none';
      state.clipboardWatch = st.clipboardWatch !== false;
      // None where no browser extension talks to the program (fenwixd): nothing is offered then.
      state.refresh = st.browserRefresh ? R.fromState(st.browserRefresh) : null;
      for (const view of st.downloads || []) store(view);
      $('brand-ver').textContent = state.version ? 'v' + state.version : '';
      setExtStatus(st.extConnected, st.extBrowsers);
      applySettings(st.settings || {});
    }
    if (bridge) {
      subscribe();
      bridge.stillSplits(() => table.stillBand());
      setInterval(pollExtension, EXT_POLL_MS);
    }
    render();
    side.renderSpeed();
    side.renderArmed();
    side.renderExt();
    // The card's script comes after this one; the answer above may arrive before it ran.
    const firstRun = () => {
      if (st && app.tools.firstRun) app.tools.firstRun();
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', firstRun, { once: true });
    else firstRun();
  }

  start();
})();
