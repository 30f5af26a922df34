// The download list of the main window: a windowed list that keeps elements only for the rows
// in view (rows are 64 px high and placed by their index), writes each cell only when its text
// changes, and turns presses, drags and double clicks into selection changes. Published as
// `FenwixTable.create(app)`.
(function () {
  'use strict';

  const L = window.FenwixList;
  const F = window.F;

  function create(app) {
    const table = document.getElementById('table');
    const rowsEl = document.getElementById('rows');
    const space = rowsEl.querySelector('.rows-space');
    const head = table.querySelector('.thead');
    const shown = new Map(); // id -> row {el, index, cells, last}
    let scrollbar = -1;

    // ---- rows

    const template = document.createElement('div');
    template.className = 'row';
    template.setAttribute('role', 'row');
    template.innerHTML =
      '<div class="c-name"><span class="ficon"></span><div class="nm"><div class="fname" dir="auto"></div>' +
      '<div class="sub"><i class="dot"></i><span class="st"></span><span class="where"><span class="sep">•</span><span class="host" dir="auto"></span></span></div></div></div>' +
      '<div class="c-size num"></div><div class="c-prog"><div class="bar"><i></i></div><span class="pct num"></span></div>' +
      '<div class="c-speed num"></div><div class="c-eta num"></div><div class="c-date"></div>';

    function makeRow(id) {
      const el = template.cloneNode(true);
      el.dataset.id = id;
      const [name, size, prog, speed, eta, date] = el.children;
      const [icon, nm] = name.children;
      const [fname, sub] = nm.children;
      const [, status, where] = sub.children;
      const host = where.lastChild;
      const [bar, pct] = prog.children;
      const cells = { icon, name: fname, status, where, host, size, bar, fill: bar.firstChild, pct, speed, eta, date };
      return { el, id, index: -1, cells, last: {}, filled: null };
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
    // last filled only has its classes checked.
    function fill(row) {
      const view = app.state.downloads.get(row.id);
      if (!view) return;
      const sel = app.state.sel;
      write(row, 'class', 'row is-' + view.status + (sel.selected.has(row.id) ? ' sel' : '') + (sel.cursor === row.id ? ' cursor' : ''), (x) => { row.el.className = x; });
      if (row.filled === view) return;
      row.filled = view;
      const c = row.cells;
      const v = L.rowCells(view, F.i18n, F.errorText, F.hostOf, dateText);
      write(row, 'cat', v.cat, (x) => {
        c.icon.className = 'ficon cat-' + x;
        c.icon.innerHTML = F.icon(F.CAT_ICON[x] || 'file');
      });
      write(row, 'name', v.name, (x) => {
        c.name.textContent = x;
        row.el.title = x;
      });
      write(row, 'status', v.status, (x) => { c.status.textContent = x; });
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
      row.el.style.transform = `translateY(${index * L.ROW_HEIGHT}px)`;
    }

    // Builds, refills and places the rows in view; drops the others.
    function renderWindow() {
      const order = app.state.order;
      const [first, last] = L.visibleRange(rowsEl.scrollTop, rowsEl.clientHeight || window.innerHeight, order.length);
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

    function render() {
      space.style.height = app.state.order.length * L.ROW_HEIGHT + 'px';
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

    function applyLayout(width) {
      const layout = L.columnsFor(width);
      table.style.setProperty('--cols', layout.template);
      table.classList.toggle('no-date', !layout.date);
    }

    function scrollToRow(id, middle) {
      const index = app.state.order.indexOf(id);
      if (index < 0) return;
      const height = rowsEl.clientHeight;
      rowsEl.scrollTop = middle
        ? Math.max(0, index * L.ROW_HEIGHT - (height - L.ROW_HEIGHT) / 2)
        : L.scrollToShow(index, rowsEl.scrollTop, height);
      renderWindow();
    }

    // The band the still picture stretches while the window is resized: the gap between the
    // name and size columns, from the header's top to the list's bottom.
    function stillBand() {
      const row = [...shown.values()].find((r) => r.index >= 0);
      if (!row) return [];
      const name = row.el.firstElementChild.getBoundingClientRect();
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
      const index = Math.floor(contentY(clientY) / L.ROW_HEIGHT);
      return index >= 0 && index < app.state.order.length ? app.state.order[index] : null;
    }

    function onScrollbar(event) {
      const box = rowsEl.getBoundingClientRect();
      const x = event.clientX - box.left;
      return x < rowsEl.clientLeft || x >= rowsEl.clientLeft + rowsEl.clientWidth;
    }

    let press = null; // {x, y, startY, startSel, additive, secondClick, dragging, box, clientY, frame}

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
      app.setSelection(L.bandSelection(p.startSel, app.state.order, p.startY, y1, p.additive));
    }

    function autoScroll() {
      if (!press || !press.dragging) return;
      const box = rowsEl.getBoundingClientRect();
      const step = L.autoScrollStep(press.clientY, box.top, box.bottom);
      if (step) {
        const before = rowsEl.scrollTop;
        rowsEl.scrollTop = before + step;
        if (rowsEl.scrollTop !== before) bandUpdate();
      }
      press.frame = requestAnimationFrame(autoScroll);
    }

    function endDrag() {
      if (!press) return;
      if (press.box) press.box.remove();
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
        press.box = F.h('div', { class: 'drag-box' });
        space.appendChild(press.box);
        press.frame = requestAnimationFrame(autoScroll);
      }
      bandUpdate();
    }

    function onUp(event) {
      if (!press || event.button !== 0) return;
      const click = !press.dragging && press.secondClick;
      endDrag();
      if (click) app.toggleDrawerSoon();
    }

    rowsEl.addEventListener('mousedown', (event) => {
      if (onScrollbar(event) || (event.button !== 0 && event.button !== 2)) return;
      event.preventDefault();
      rowsEl.focus({ preventScroll: true });
      const before = app.state.sel;
      const mods = { button: event.button, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey, detail: event.detail };
      const result = L.press(before, app.state.order, idAt(event.clientY), mods);
      app.setSelection(result.sel);
      if (event.button !== 0) return;
      endDrag();
      press = {
        x: event.clientX, y: event.clientY, clientX: event.clientX, clientY: event.clientY, scrollLeft: 0,
        startY: contentY(event.clientY), startSel: before, additive: mods.ctrl || mods.shift,
        secondClick: result.secondClick, dragging: false, box: null, frame: 0,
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

    return { render, renderWindow, refresh, forgetTexts, applyLayout, scrollToRow, stillBand, endDrag, rowsEl, get dragging() { return !!(press && press.dragging); } };
  }

  window.FenwixTable = { create };
})();
