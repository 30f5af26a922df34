// The download list of the main window: a windowed list that keeps elements only for the rows
// in view (rows are 64 or 32 px high, by density, and placed by their index), writes each cell
// only when its text changes, and turns presses, drags and double clicks into selection changes;
// while it is sorted by queue place, selected waiting rows are dragged to another place in the
// queue instead. Its header sorts, sizes its columns by dragging and chooses them from its context
// menu.
// Published as `FenwixTable.create(app)`.
(function () {
  'use strict';

  const L = window.FenwixList;
  const R = window.FenwixRefresh;
  const F = window.F;

  function create(app) {
    const table = document.getElementById('table');
    const rowsEl = document.getElementById('rows');
    const space = rowsEl.querySelector('.rows-space');
    const head = table.querySelector('.thead');
    const shown = new Map(); // id -> row {el, index, cells, last}
    let scrollbar = -1;
    let rowHeight = L.ROW_HEIGHT;
    let layout = null; // the last column layout applied

    // ---- rows

    const template = document.createElement('div');
    template.className = 'row';
    template.setAttribute('role', 'row');
    template.innerHTML =
      '<div class="c-queue num"></div><div class="c-name"><span class="ficon"></span><div class="nm"><div class="fname" dir="auto"></div>' +
      '<div class="sub"><i class="dot"></i><span class="st"></span><span class="where"><span class="sep">•</span><span class="host" dir="auto"></span></span></div></div>' +
      '<button class="row-catch" type="button" tabindex="-1"></button></div>' +
      '<div class="c-size num"></div><div class="c-prog"><div class="bar"><i></i></div><span class="pct num"></span>' +
      '<button class="row-retry" type="button" tabindex="-1"></button></div>' +
      '<div class="c-speed num"></div><div class="c-eta num"></div><div class="c-date"></div>';

    function makeRow(id) {
      const el = template.cloneNode(true);
      el.dataset.id = id;
      const [queue, name, size, prog, speed, eta, date] = el.children;
      const [icon, nm, catchButton] = name.children;
      const [fname, sub] = nm.children;
      const [, status, where] = sub.children;
      const host = where.lastChild;
      const [bar, pct, retry] = prog.children;
      const cells = { queue, icon, name: fname, status, where, host, catchButton, size, bar, fill: bar.firstChild, pct, retry, speed, eta, date };
      return { el, id, index: -1, cells, last: {}, filled: null, refresh: '' };
    }

    // Dates of the rows, made once per language: the platform's date formatting is slow.
    const dates = new Map();
    let datesLang = '';
    function dateText(ts) {
      if (datesLang !== F.i18n.lang) {
        dates.clear();
        datesLang = F.i18n.lang;
      }
      let text = dates.get(ts);
      if (text === undefined) {
        text = F.i18n.date(ts);
        if (dates.size > 50000) dates.clear();
        dates.set(ts, text);
      }
      return text;
    }

    function write(row, key, value, apply) {
      if (row.last[key] === value) return;
      row.last[key] = value;
      apply(value);
    }

    // Writes the row's cells from its view; a row whose view object has not changed since it was
    // last filled only has its classes and its queue place (which others' changes move) checked.
    function fill(row) {
      const view = app.state.downloads.get(row.id);
      if (!view) return;
      const sel = app.state.sel;
      const refresh = R.stateOf(view, app.state.refresh);
      write(row, 'class', 'row is-' + view.status + (refresh ? ' refresh-' + refresh : '') + (sel.selected.has(row.id) ? ' sel' : '') + (sel.cursor === row.id ? ' cursor' : ''), (x) => { row.el.className = x; });
      write(row, 'queue', L.queueText(app.state.places.get(row.id), F.i18n), (x) => { row.cells.queue.textContent = x; });
      if (row.filled === view && row.refresh === refresh) return;
      row.filled = view;
      row.refresh = refresh;
      const c = row.cells;
      const v = L.rowCells(view, F.i18n, F.errorText, F.hostOf, dateText, refresh);
      if (refresh) {
        write(row, 'catch', refresh + F.i18n.lang, () => {
          const tip = F.t(refresh === 'wait' ? 'refresh.stop' : 'refresh.browser');
          c.catchButton.dataset.tip = tip;
          c.catchButton.setAttribute('aria-label', tip);
          c.catchButton.innerHTML = F.icon(refresh === 'wait' ? 'x' : 'globe', 'sm');
        });
      }
      write(row, 'cat', v.cat, (x) => {
        c.icon.className = 'ficon cat-' + x;
        c.icon.innerHTML = F.icon(F.CAT_ICON[x] || 'file');
      });
      write(row, 'name', v.name, (x) => {
        c.name.textContent = x;
        row.el.dataset.tip = x;
      });
      write(row, 'status', v.status, (x) => { c.status.textContent = x; });
      if (view.status === 'error') {
        write(row, 'retry', F.t('cm.retry'), (x) => {
          c.retry.dataset.tip = x;
          c.retry.setAttribute('aria-label', x);
          if (!c.retry.firstChild) c.retry.innerHTML = F.icon('refresh', 'sm');
        });
      }
      write(row, 'host', v.host, (x) => {
        c.host.textContent = x;
        c.where.hidden = !x;
      });
      write(row, 'size', v.size, (x) => { c.size.textContent = x; });
      write(row, 'bar', v.bar, (x) => { c.bar.className = x; });
      write(row, 'fill', v.fill, (x) => { c.fill.style.transform = `scaleX(${x})`; });
      write(row, 'pct', v.pct, (x) => { c.pct.textContent = x; });
      write(row, 'speed', v.speed, (x) => { c.speed.textContent = x; });
      write(row, 'stalled', v.stalled, (x) => { c.speed.classList.toggle('stalled', x); });
      write(row, 'eta', v.eta, (x) => { c.eta.textContent = x; });
      write(row, 'date', v.date, (x) => { c.date.textContent = x; });
    }

    function place(row, index) {
      if (row.index === index) return;
      row.index = index;
      row.el.style.transform = `translateY(${index * rowHeight}px)`;
    }

    // Builds, refills and places the rows in view; drops the others.
    function renderWindow() {
      const order = app.state.order;
      const [first, last] = L.visibleRange(rowsEl.scrollTop, rowsEl.clientHeight || window.innerHeight, order.length, 4, rowHeight);
      const keep = new Set();
      for (let i = first; i <= last; i++) {
        const id = order[i];
        keep.add(id);
        let row = shown.get(id);
        if (!row) {
          row = makeRow(id);
          shown.set(id, row);
          space.appendChild(row.el);
        }
        place(row, i);
        fill(row);
      }
      for (const [id, row] of shown) {
        if (keep.has(id)) continue;
        row.el.remove();
        shown.delete(id);
      }
    }

    // A full render; `top` (a new search, filter or sort) shows the list from its first row.
    function render(top) {
      space.style.height = app.state.order.length * rowHeight + 'px';
      if (top) rowsEl.scrollTop = 0;
      renderWindow();
      const width = rowsEl.offsetWidth - rowsEl.clientWidth;
      if (width !== scrollbar) {
        scrollbar = width;
        table.style.setProperty('--sbw', width + 'px');
      }
    }

    function refresh(ids) {
      for (const id of ids) {
        const row = shown.get(id);
        if (row) fill(row);
      }
    }

    function forgetTexts() {
      for (const row of shown.values()) {
        row.last = {};
        row.filled = null;
      }
    }

    // The columns for the list's width and the user's choices (settings "columns").
    function applyLayout() {
      const available = table.clientWidth - 40 - Math.max(0, scrollbar);
      if (available <= 0) return;
      const next = L.columnLayout(available, app.state.settings && app.state.settings.columns);
      if (layout && layout.template === next.template) return;
      layout = next;
      table.style.setProperty('--cols', next.template);
      for (const col of L.COLUMNS) table.classList.toggle('no-' + col.key, !next.shown.includes(col.key));
    }

    // One line or two per row; the rows in view are placed again.
    function setDensity(density) {
      const height = L.ROW_HEIGHTS[density] || L.ROW_HEIGHT;
      table.classList.toggle('compact', density === 'compact');
      if (height === rowHeight) return;
      rowHeight = height;
      for (const row of shown.values()) row.index = -1;
    }

    function scrollToRow(id, middle) {
      const index = app.state.order.indexOf(id);
      if (index < 0) return;
      const height = rowsEl.clientHeight;
      rowsEl.scrollTop = middle
        ? Math.max(0, index * rowHeight - (height - rowHeight) / 2)
        : L.scrollToShow(index, rowsEl.scrollTop, height, rowHeight);
      renderWindow();
    }

    // The band the still picture stretches while the window is resized: the gap between the
    // name and size columns, from the header's top to the list's bottom.
    function stillBand() {
      const row = [...shown.values()].find((r) => r.index >= 0);
      if (!row) return [];
      const name = row.el.querySelector('.c-name').getBoundingClientRect();
      const size = row.cells.size.getBoundingClientRect();
      const top = head.getBoundingClientRect().top;
      const bottom = rowsEl.getBoundingClientRect().bottom;
      const rtl = document.documentElement.dir === 'rtl';
      return [rtl ? [top, bottom, size.right, name.left] : [top, bottom, name.right, size.left]];
    }

    // ---- mouse

    function contentY(clientY) {
      return clientY - rowsEl.getBoundingClientRect().top + rowsEl.scrollTop;
    }

    function idAt(clientY) {
      const index = Math.floor(contentY(clientY) / rowHeight);
      return index >= 0 && index < app.state.order.length ? app.state.order[index] : null;
    }

    function onScrollbar(event) {
      const box = rowsEl.getBoundingClientRect();
      const x = event.clientX - box.left;
      return x < rowsEl.clientLeft || x >= rowsEl.clientLeft + rowsEl.clientWidth;
    }

    let press = null; // {x, y, startY, startSel, additive, secondClick, dragging, rows, box, line, clientY, frame, pending}

    function bandUpdate() {
      const p = press;
      const spaceBox = space.getBoundingClientRect();
      const y1 = contentY(p.clientY);
      const x1 = p.clientX - spaceBox.left;
      const x0 = p.x - spaceBox.left + p.scrollLeft;
      Object.assign(p.box.style, {
        left: Math.min(x0, x1) + 'px',
        top: Math.min(p.startY, y1) + 'px',
        width: Math.abs(x1 - x0) + 'px',
        height: Math.abs(y1 - p.startY) + 'px',
      });
      app.setSelection(L.bandSelection(p.startSel, app.state.order, p.startY, y1, p.additive, rowHeight));
    }

    // Where dragged rows would land: in front of the row nearest the pointer's boundary.
    function dropIndex(clientY) {
      return Math.max(0, Math.min(app.state.order.length, Math.round(contentY(clientY) / rowHeight)));
    }

    function lineUpdate() {
      press.line.style.transform = `translateY(${dropIndex(press.clientY) * rowHeight - 1}px)`;
    }

    function dragUpdate() {
      if (press.rows) lineUpdate();
      else bandUpdate();
    }

    function autoScroll() {
      if (!press || !press.dragging) return;
      const box = rowsEl.getBoundingClientRect();
      const step = L.autoScrollStep(press.clientY, box.top, box.bottom);
      if (step) {
        const before = rowsEl.scrollTop;
        rowsEl.scrollTop = before + step;
        if (rowsEl.scrollTop !== before) dragUpdate();
      }
      press.frame = requestAnimationFrame(autoScroll);
    }

    function endDrag() {
      if (!press) return;
      if (press.box) press.box.remove();
      if (press.line) press.line.remove();
      table.classList.remove('moving-rows');
      cancelAnimationFrame(press.frame);
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
      press = null;
    }

    function onMove(event) {
      if (!press) return;
      if (!(event.buttons & 1)) {
        endDrag();
        return;
      }
      press.clientX = event.clientX;
      press.clientY = event.clientY;
      if (!press.dragging) {
        if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < L.DRAG_START) return;
        press.dragging = true;
        if (press.rows) {
          press.line = F.h('div', { class: 'drop-line' });
          space.appendChild(press.line);
          table.classList.add('moving-rows');
        } else {
          press.box = F.h('div', { class: 'drag-box' });
          space.appendChild(press.box);
        }
        press.frame = requestAnimationFrame(autoScroll);
      }
      dragUpdate();
    }

    function onUp(event) {
      if (!press || event.button !== 0) return;
      const p = press;
      endDrag();
      if (p.dragging && p.rows) {
        const { order, places, sort } = app.state;
        app.moveRowsBefore(p.rows, L.dropBefore(order, dropIndex(event.clientY), new Set(p.rows), places, sort.dir));
        return;
      }
      if (p.pending) app.setSelection(p.pending);
      if (!p.dragging && p.secondClick) app.toggleDrawerSoon();
    }

    // Rows a press may drag to another place in the queue: the selected waiting rows, when the
    // list is sorted by queue place and the press, without modifiers, is on one of them.
    function draggableRows(id, mods) {
      const { sort, sel, places } = app.state;
      if (sort.key !== 'queue' || mods.ctrl || mods.shift || !id || !sel.selected.has(id) || !places.has(id)) return null;
      const ids = L.queueIds([...sel.selected].map((x) => app.state.downloads.get(x)).filter(Boolean), places);
      return ids.length ? ids : null;
    }

    rowsEl.addEventListener('mousedown', (event) => {
      if (onScrollbar(event) || (event.button !== 0 && event.button !== 2)) return;
      event.preventDefault();
      const retry = event.button === 0 && event.target instanceof Element && event.target.closest('.row-retry');
      if (retry) {
        app.retry([retry.closest('.row').dataset.id]);
        return;
      }
      const catchButton = event.button === 0 && event.target instanceof Element && event.target.closest('.row-catch');
      if (catchButton) {
        app.refreshFromBrowser(catchButton.closest('.row').dataset.id);
        return;
      }
      rowsEl.focus({ preventScroll: true });
      const before = app.state.sel;
      const mods = { button: event.button, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey, detail: event.detail };
      const id = idAt(event.clientY);
      const result = L.press(before, app.state.order, id, mods);
      const rows = event.button === 0 ? draggableRows(id, mods) : null;
      // A press that may start a drag of several rows leaves the selection until the button
      // comes up without a drag.
      if (!rows) app.setSelection(result.sel);
      if (event.button !== 0) return;
      endDrag();
      press = {
        x: event.clientX, y: event.clientY, clientX: event.clientX, clientY: event.clientY, scrollLeft: 0,
        startY: contentY(event.clientY), startSel: before, additive: mods.ctrl || mods.shift,
        secondClick: result.secondClick, dragging: false, rows, box: null, line: null, frame: 0,
        pending: rows ? result.sel : null,
      };
      window.addEventListener('mousemove', onMove, true);
      window.addEventListener('mouseup', onUp, true);
    });
    window.addEventListener('pointercancel', endDrag);
    rowsEl.addEventListener('dblclick', (event) => {
      if (onScrollbar(event)) return;
      const id = idAt(event.clientY);
      if (id) app.openRow(id);
    });
    rowsEl.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      if (idAt(event.clientY) && app.state.sel.selected.size) app.openContextMenu(event.clientX, event.clientY);
    });
    rowsEl.addEventListener('scroll', renderWindow, { passive: true });

    // ---- the header: sizing columns by dragging, choosing them from its menu

    function saveColumns(prefs) {
      app.saveSetting('columns', prefs);
    }

    function currentPrefs() {
      const prefs = (app.state.settings && app.state.settings.columns) || {};
      return { hidden: Array.isArray(prefs.hidden) ? prefs.hidden.slice() : [], widths: Object.assign({}, prefs.widths || {}) };
    }

    // A grip at a column's end edge sizes that column; the name's grip sizes the column after it
    // (the name takes what is left).
    function bindGrip(grip) {
      grip.addEventListener('pointerdown', (event) => {
        if (event.button !== 0 || !layout) return;
        event.preventDefault();
        event.stopPropagation();
        const th = grip.closest('.th');
        const at = layout.shown.indexOf(th.dataset.col);
        const key = th.dataset.col === 'name' ? layout.shown[at + 1] : th.dataset.col;
        if (!key) return;
        const sign = (th.dataset.col === 'name' ? -1 : 1) * (document.documentElement.dir === 'rtl' ? -1 : 1);
        const startX = event.clientX;
        const startWidth = layout.widths[key];
        const prefs = currentPrefs();
        grip.setPointerCapture(event.pointerId);
        table.classList.add('sizing');
        const move = (e) => {
          prefs.widths[key] = L.dragWidth(key, startWidth, sign * (e.clientX - startX));
          app.state.settings = Object.assign({}, app.state.settings, { columns: prefs });
          applyLayout();
        };
        const up = () => {
          grip.removeEventListener('pointermove', move);
          grip.removeEventListener('pointerup', up);
          grip.removeEventListener('pointercancel', up);
          table.classList.remove('sizing');
          if (prefs.widths[key] !== startWidth) saveColumns(prefs);
        };
        grip.addEventListener('pointermove', move);
        grip.addEventListener('pointerup', up);
        grip.addEventListener('pointercancel', up);
      });
      grip.addEventListener('click', (event) => event.stopPropagation());
    }

    function openHeaderMenu(event) {
      event.preventDefault();
      const prefs = currentPrefs();
      const hidden = new Set(prefs.hidden);
      const items = L.COLUMNS.map((col) => ({
        label: F.t(col.menuKey || head.querySelector(`.th[data-col="${col.key}"] [data-i18n]`).dataset.i18n),
        checked: !hidden.has(col.key),
        keepIcon: true,
        onClick: () => saveColumns(L.toggleColumn(prefs, col.key)),
      }));
      items.push('-', { label: F.t('col.reset'), icon: 'refresh', onClick: () => saveColumns({ hidden: [], widths: {} }) });
      F.showMenu(event.clientX, event.clientY, items);
    }

    for (const th of head.querySelectorAll('.th')) {
      if (th === head.lastElementChild) continue;
      const grip = F.h('span', { class: 'col-grip', 'aria-hidden': 'true' });
      th.append(grip);
      bindGrip(grip);
    }
    head.addEventListener('contextmenu', openHeaderMenu);

    return {
      render, renderWindow, refresh, forgetTexts, applyLayout, setDensity, scrollToRow, stillBand, endDrag, rowsEl,
      get rowHeight() { return rowHeight; },
      get dragging() { return !!(press && press.dragging); },
    };
  }

  window.FenwixTable = { create };
})();
