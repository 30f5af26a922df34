// The batch dialog: many links to review, filter by text and type, tick and add at once, into
// one folder or each into its type's folder. The list draws only the rows in view, so thousands
// of links open and filter at once.
(function () {
  'use strict';

  const F = window.F;
  const B = window.FenwixBatch;
  const D = window.FenwixDialog;
  const { send } = D;
  const $ = (id) => document.getElementById(id);

  const HEIGHT = { group: 34, item: 54, more: 46 };
  const OVERSCAN = 6;

  const st = {
    id: D.idFrom(location.search),
    items: [],
    selected: new Set(),
    typeFilter: 'all',
    text: '',
    settings: {},
    unknownShown: B.FIRST_UNKNOWN,
    shown: [],
    hidden: 0,
    rows: [],
    tops: [],
    total: 0,
    busy: false,
  };
  const el = {};
  const drawn = new Map(); // entry key -> element
  // How far the list is scrolled and how tall it shows, kept from its own events: drawing rows
  // then never makes the browser lay the page out first.
  const view = { top: 0, height: 0 };

  // ---- the list

  const keyOf = (entry) => (entry.kind === 'item' ? 'i' + entry.item.index : entry.kind === 'group' ? 'g' + entry.key : 'more');

  function layout() {
    st.shown = B.visible(st.items, st.typeFilter, st.text);
    st.hidden = B.folded(st.items, st.typeFilter, st.text, st.unknownShown);
    st.rows = B.entries(st.shown, st.hidden);
    st.tops = new Array(st.rows.length);
    let y = 0;
    for (let i = 0; i < st.rows.length; i++) {
      st.tops[i] = y;
      y += HEIGHT[st.rows[i].kind];
    }
    st.total = y;
    el.space.style.height = y + 'px';
    el.empty.hidden = st.shown.length > 0;
  }

  function itemRow(entry) {
    const it = entry.item;
    const box = F.h('input', { type: 'checkbox', class: 'check' });
    box.addEventListener('change', () => {
      if (box.checked) st.selected.add(it.url);
      else st.selected.delete(it.url);
      renderCount();
    });
    return F.h('label', { class: 'b-row', dataset: { url: it.url } },
      box,
      F.h('span', { class: 'ficon cat-' + it.category, html: F.icon(F.CAT_ICON[it.category], 'sm') }),
      F.h('span', { class: 'b-main' },
        F.h('span', { class: 'b-name fname', text: B.nameLine(it) }),
        F.h('span', { class: 'b-url', dir: 'ltr', text: B.linkLine(it) })),
      it.ext ? F.h('span', { class: 'b-ext', dir: 'ltr', text: it.ext.toUpperCase() }) : null);
  }

  function groupRow(entry) {
    return F.h('div', { class: 'b-group' }, F.h('span', { text: F.t(entry.key) }), F.h('span', { class: 'b-count num', text: F.i18n.num(entry.count) }));
  }

  function moreRow(entry) {
    return F.h('button', { class: 'b-more', type: 'button', html: F.icon('chevronDown', 'sm'), onClick: showMore },
      F.h('span', { text: F.t('batch.more', { n: entry.n, left: entry.left }) }));
  }

  function makeRow(entry) {
    if (entry.kind === 'item') return itemRow(entry);
    return entry.kind === 'group' ? groupRow(entry) : moreRow(entry);
  }

  function firstRowAt(y) {
    let lo = 0;
    let hi = st.rows.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (st.tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Elements for the rows in view (and a few around them), kept while they stay in view.
  function renderWindow() {
    const top = view.top;
    const bottom = top + view.height;
    const first = Math.max(0, firstRowAt(top) - OVERSCAN);
    let last = first;
    while (last < st.rows.length && st.tops[last] < bottom) last++;
    last = Math.min(st.rows.length, last + OVERSCAN);
    const keep = new Set();
    for (let i = first; i < last; i++) {
      const entry = st.rows[i];
      const key = keyOf(entry);
      keep.add(key);
      let row = drawn.get(key);
      if (!row) {
        row = makeRow(entry);
        drawn.set(key, row);
        el.list.append(row);
      }
      const y = st.tops[i] + 'px';
      if (row.style.top !== y) row.style.top = y;
      if (entry.kind === 'item') {
        const box = row.firstChild;
        const on = st.selected.has(entry.item.url);
        if (box.checked !== on) box.checked = on;
      }
    }
    for (const [key, row] of drawn) {
      if (keep.has(key)) continue;
      row.remove();
      drawn.delete(key);
    }
  }

  // Drops every row element, for when their texts or entries change.
  function forgetRows() {
    for (const row of drawn.values()) row.remove();
    drawn.clear();
  }

  function scrollTo(top) {
    if (top === view.top) return;
    view.top = top;
    el.list.scrollTop = top;
  }

  function renderList() {
    forgetRows();
    layout();
    scrollTo(Math.min(view.top, Math.max(0, st.total - view.height)));
    renderWindow();
    renderCount();
  }

  function showMore() {
    st.unknownShown += B.UNKNOWN_STEP;
    renderList();
    const at = st.rows.findIndex((e) => e.kind === 'more');
    if (at < 0) return;
    const y = st.tops[at];
    if (y + HEIGHT.more > view.top + view.height) {
      scrollTo(y + HEIGHT.more - view.height);
      renderWindow();
    }
    const more = drawn.get('more');
    if (more) more.focus({ preventScroll: true });
  }

  // ---- chips, "select all", the count and the buttons

  function renderChips() {
    el.types.replaceChildren(...B.typeChips(st.items).map((c) => F.h('button', {
      class: 'type-chip' + (c.type === st.typeFilter ? ' on' : ''),
      type: 'button',
      dataset: { type: c.type },
      html: c.type === 'all' ? null : F.icon(F.CAT_ICON[c.type], 'sm'),
      onClick: () => {
        st.typeFilter = c.type;
        renderChips();
        renderList();
      },
    }, F.h('span', { text: F.t(c.key) }), F.h('span', { class: 'chip-count num', text: F.i18n.num(c.count) }))));
  }

  function renderCount() {
    const state = B.allState(st.shown, st.selected);
    el.all.checked = state === 'all';
    el.all.indeterminate = state === 'some';
    el.all.disabled = st.hidden > 0;
    el.allBox.classList.toggle('locked', st.hidden > 0);
    el.allBox.title = st.hidden > 0 ? F.t('batch.allLocked') : '';
    el.count.textContent = F.t('batch.selected', { n: st.selected.size });
    const none = st.selected.size === 0 || st.busy;
    el.go.disabled = none;
    el.queue.disabled = none;
  }

  // ---- folder and sticky folder

  function saveSticky(dir) {
    send('settings:set', { stickyDir: dir });
  }

  function folderChosen() {
    const dir = el.folder.value.trim();
    if (el.sticky.checked && dir && dir !== st.settings.stickyDir) saveSticky(dir);
  }

  async function browse() {
    const chosen = await D.pickFolder(el.folder.value.trim() || st.settings.downloadDir || '');
    if (!chosen) return;
    el.folder.value = chosen;
    folderChosen();
  }

  function toggleSticky() {
    if (el.sticky.checked) {
      const dir = el.folder.value.trim() || st.settings.downloadDir || '';
      el.folder.value = dir;
      saveSticky(dir);
    } else {
      saveSticky('');
      el.folder.value = '';
    }
  }

  // ---- finishing

  async function submit(start) {
    const download = B.confirmation(st.items, st.selected, el.folder.value, start);
    if (!download.items.length || st.busy) return;
    st.busy = true;
    renderCount();
    const error = await D.confirm('batch:confirm', st.id, download);
    if (!error) return;
    st.busy = false;
    renderCount();
    F.toast(F.errorText(error), { icon: 'alert' });
  }

  // ---- settings from any window

  function onSettings(next) {
    if (!next || typeof next !== 'object') return;
    const before = st.settings;
    st.settings = next;
    if (D.envChanged(before, next)) {
      F.applyEnv(next);
      renderTitle();
      if (before.language !== next.language) {
        renderChips();
        renderList();
      }
    }
    el.sticky.checked = !!next.stickyDir;
    if ((before.stickyDir || '') !== (next.stickyDir || '')) el.folder.value = next.stickyDir || '';
  }

  // ---- start

  let fromList = false;
  let pageTitle = '';
  let notices = [];
  function renderTitle() {
    el.title.textContent = F.t(fromList ? 'batch.titleLinks' : 'batch.title');
    el.subtitle.replaceChildren(...(pageTitle ? ['— ', F.h('bdi', { text: pageTitle })] : []));
    renderNotices();
  }

  // What an imported list left out (options not used, links that are not web links), so the user
  // knows before adding.
  function renderNotices() {
    el.notices.hidden = !notices.length;
    if (!notices.length) return;
    const { lines, more } = B.noticeLines(notices, F.t, (n) => F.i18n.num(n));
    const parts = [
      F.h('div', { class: 'b-notices-head', html: F.icon('info', 'sm') }, F.h('span', { text: F.t('batch.notices', { n: notices.length }) })),
      F.h('ul', null, lines.map((line) => F.h('li', { dir: 'auto', text: line }))),
    ];
    if (more) parts.push(F.h('div', { class: 'b-notices-more', text: F.t('batch.noticesMore', { n: more }) }));
    el.notices.replaceChildren(...parts);
  }

  function bind() {
    el.filter.addEventListener('input', () => {
      st.text = el.filter.value;
      renderList();
    });
    el.all.addEventListener('change', () => {
      st.selected = B.selectShown(st.selected, st.shown, el.all.checked);
      renderWindow();
      renderCount();
    });
    el.list.addEventListener('scroll', () => {
      view.top = el.list.scrollTop;
      renderWindow();
    }, { passive: true });
    new ResizeObserver(() => {
      view.height = el.list.clientHeight;
      renderWindow();
    }).observe(el.list);
    el.folder.addEventListener('change', folderChosen);
    el.browse.addEventListener('click', browse);
    el.sticky.addEventListener('change', toggleSticky);
    el.go.addEventListener('click', () => submit(true));
    el.queue.addEventListener('click', () => submit(false));
    F.closeOnEscape();
  }

  async function init() {
    for (const id of ['title', 'subtitle', 'filter', 'types', 'all', 'list', 'folder', 'browse', 'sticky', 'queue', 'go']) el[id] = $(id);
    el.allBox = $('all-box');
    el.count = $('sel-count');
    el.space = el.list.querySelector('.b-space');
    el.empty = F.h('div', { class: 'b-none', 'data-i18n': 'batch.none', hidden: true });
    el.notices = $('notices');
    el.list.append(el.empty);
    view.height = el.list.clientHeight;
    D.bindHead();
    const answer = await D.begin('batch:init', st.id);
    if (!answer) return;
    const payload = answer.payload || {};
    st.settings = answer.settings || {};
    fromList = !!payload.fromList;
    pageTitle = String(payload.title || payload.listName || '').trim();
    notices = Array.isArray(payload.notices) ? payload.notices : [];
    F.applyEnv(st.settings);
    renderTitle();
    st.items = B.prepare(answer.items);
    for (const it of st.items) if (it.downloadable) st.selected.add(it.url);
    D.fillRecent($('recent-dirs'), st.settings);
    el.folder.value = st.settings.stickyDir || '';
    el.sticky.checked = !!st.settings.stickyDir;
    bind();
    renderChips();
    renderList();
    // The search text of each link is made once the list is on screen.
    requestAnimationFrame(() => setTimeout(() => B.prepareSearch(st.items), 0));
    D.on('settings:changed', onSettings);
  }

  window.FenwixBatchPage = { state: st };
  init();
})();
