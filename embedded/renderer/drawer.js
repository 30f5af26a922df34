// The details drawer under the download list: for the one selected download, its head and quick
// actions, the segment map, the speed graph, the information column with the connection
// stepper and the download's own speed limit, and the splitter between them. It fetches the detail record when it is built and
// every 800 ms while the download runs. Published as `FenwixDrawer.create(app)`.
(function () {
  'use strict';

  const L = window.FenwixList;
  const R = window.FenwixRefresh;
  const D = window.FenwixDetails;
  const O = window.FenwixOwnLimit;
  const F = window.F;
  const { h, t } = F;
  const WIDTH_KEY = 'fenwix.' + 'infoW';
  const REFRESH_MS = 800;

  function storedWidth() {
    try {
      const n = Number(localStorage.getItem(WIDTH_KEY));
      return n > 0 ? n : D.INFO_DEFAULT;
    } catch {
      return D.INFO_DEFAULT;
    }
  }

  function storeWidth(width) {
    try {
      localStorage.setItem(WIDTH_KEY, String(width));
    } catch {
      // Private storage may be unavailable; the width then lasts for this page only.
    }
  }

  function create(app) {
    const { state } = app;
    const drawer = document.getElementById('drawer');
    const tab = document.getElementById('drawer-tab');
    const panel = document.getElementById('details');
    const table = document.getElementById('table');
    const content = table.closest('.content');
    let cells = null;
    let timer = 0;
    let limitOverride = 0;

    // ---- building

    function infoRow(list, key, dd) {
      list.append(h('dt', { text: t(key) }), dd);
      return dd;
    }

    function build(view) {
      panel.textContent = '';
      const c = {};
      c.icon = h('span', { class: 'ficon' });
      c.name = h('div', { class: 'fname', dir: 'auto' });
      c.sub = h('div', { class: 'd-sub' });
      c.actions = h('div', { class: 'd-actions' });
      c.segLabel = h('span');
      c.seg = h('canvas', { class: 'd-seg' });
      c.graphLabel = h('span');
      c.graph = h('canvas', { class: 'd-graph' });
      const main = h('div', { class: 'd-main' },
        h('div', { class: 'd-head' }, c.icon, h('div', { class: 'd-title' }, c.name, c.sub), c.actions),
        h('div', { class: 'd-label' }, h('b', { text: t('d.segments') }), c.segLabel), c.seg,
        h('div', { class: 'd-label' }, h('b', { text: t('d.speedGraph') }), c.graphLabel), c.graph);
      const splitter = h('div', { class: 'splitter', role: 'separator', 'aria-orientation': 'vertical' });
      const info = h('dl', { class: 'info' });
      c.url = infoRow(info, 'd.url', h('dd', { class: 'ltr selectable' }));
      c.savePath = h('bdi', { dir: 'ltr' });
      c.saveTo = infoRow(info, 'd.saveTo', h('dd', { class: 'path link', onClick: () => app.openFolder(state.detailsBuiltFor) }, c.savePath));
      c.size = infoRow(info, 'd.size', h('dd', { class: 'num' }));
      c.downloaded = infoRow(info, 'd.downloaded', h('dd', { class: 'num' }));
      c.resumable = infoRow(info, 'd.resumable', h('dd'));
      c.connText = h('span', { class: 'num' });
      c.stepper = h('span', { class: 'stepper', dataset: { tip: t('d.maxConn') } },
        h('button', { 'aria-label': '−', html: F.icon('minus'), onClick: () => stepConnections(-1) }),
        c.connText,
        h('button', { 'aria-label': '+', html: F.icon('plus'), onClick: () => stepConnections(1) }));
      infoRow(info, 'd.connections', h('dd', null, c.stepper));
      c.builtCompleted = view.status === 'completed';
      if (!c.builtCompleted) {
        const id = view.id;
        c.ownLimit = O.field(F, view.speedLimit || 0, (bytes) => app.commands.setLimit([id], bytes));
        infoRow(info, 'd.speedLimit', h('dd', { class: 'own-limit-cell' }, c.ownLimit));
      }
      c.speed = infoRow(info, c.builtCompleted ? 'd.avgSpeed' : 'd.speed', h('dd', { class: 'num' }));
      c.elapsed = infoRow(info, 'd.elapsed', h('dd'));
      c.added = infoRow(info, 'd.added', h('dd'));
      if (view.referrer) c.referrer = infoRow(info, 'd.referrer', h('dd', { class: 'ltr selectable' }));
      panel.append(main, splitter, info);
      cells = c;
      limitOverride = 0;
      applyWidth(storedWidth());
      bindSplitter(splitter);
    }

    function applyWidth(width) {
      const panelWidth = panel.getBoundingClientRect().width || table.clientWidth;
      panel.style.setProperty('--info-w', D.clampInfoWidth(width, panelWidth) + 'px');
    }

    function bindSplitter(splitter) {
      splitter.addEventListener('pointerdown', (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        splitter.setPointerCapture(event.pointerId);
        const move = (e) => {
          const box = panel.getBoundingClientRect();
          const style = getComputedStyle(panel);
          const bounds = { left: box.left, right: box.right, padLeft: parseFloat(style.paddingLeft), padRight: parseFloat(style.paddingRight) };
          const width = D.splitterWidth(e.clientX, bounds, document.documentElement.dir === 'rtl');
          panel.style.setProperty('--info-w', width + 'px');
          storeWidth(width);
          redraw();
        };
        const up = () => {
          splitter.removeEventListener('pointermove', move);
          splitter.removeEventListener('pointerup', up);
          splitter.removeEventListener('pointercancel', up);
        };
        splitter.addEventListener('pointermove', move);
        splitter.addEventListener('pointerup', up);
        splitter.addEventListener('pointercancel', up);
      });
      splitter.addEventListener('dblclick', () => {
        storeWidth(D.INFO_DEFAULT);
        applyWidth(D.INFO_DEFAULT);
        redraw();
      });
    }

    // ---- filling

    function actionButton(name, key, onClick) {
      const label = t(key);
      return h('button', { class: 'btn sm icon ghost', dataset: { tip: label }, 'aria-label': label, html: F.icon(name, 'sm'), onClick });
    }

    function firstAction(view) {
      const id = view.id;
      if (view.status === 'completed') return actionButton('file', 'cm.open', () => app.openFile(id));
      if (view.status === 'error') return actionButton('refresh', 'cm.retry', () => app.retry([id]));
      if (L.canPause(view)) return actionButton('pause', 'cm.pause', () => app.pause([id]));
      return actionButton('play', 'cm.resume', () => app.resume([id]));
    }

    // A failure whose link expired may wait for the browser to hand over a fresh one, or waits.
    function refreshAction(view, refresh) {
      if (refresh === 'offer') return actionButton('globe', 'refresh.browser', () => app.refreshFromBrowser(view.id));
      if (refresh === 'wait') return actionButton('x', 'refresh.stop', () => app.refreshFromBrowser(view.id));
      return null;
    }

    function fillActions(view, refresh) {
      if (cells.actionsFor === view.status + refresh) return;
      cells.actionsFor = view.status + refresh;
      const id = view.id;
      const first = firstAction(view);
      const again = refreshAction(view, refresh);
      cells.actions.replaceChildren(...[first, again,
        actionButton('folderOpen', 'cm.openFolder', () => app.openFolder(id)),
        actionButton('copy', 'cm.copyUrl', () => app.copyUrl(id))].filter(Boolean));
    }

    function setText(el, text, tip) {
      if (el.textContent !== text) el.textContent = text;
      if (tip !== undefined && el.dataset.tip !== tip) el.dataset.tip = tip;
    }

    // The path in the width of its cell, cut at folder boundaries (measured with the cell's font).
    const measure = document.createElement('canvas').getContext('2d');
    function fitPath(path) {
      const dd = cells.saveTo;
      const width = dd.clientWidth;
      if (!width) return path;
      const style = getComputedStyle(dd);
      measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return D.shortPath(path, (text) => measure.measureText(text).width <= width - 2);
    }

    function currentDetail() {
      const detail = state.detailsData;
      if (limitOverride) return Object.assign({}, detail || {}, { maxConnections: limitOverride });
      return detail;
    }

    function fillDetails() {
      const id = state.detailsBuiltFor;
      const view = id && state.downloads.get(id);
      if (!cells || !view) return;
      const detail = currentDetail();
      cells.icon.className = 'ficon cat-' + (view.category || 'other');
      if (cells.iconFor !== view.category) {
        cells.iconFor = view.category;
        cells.icon.innerHTML = F.icon(F.CAT_ICON[view.category] || 'file');
      }
      setText(cells.name, view.filename || '', view.filename || '');
      const refresh = R.stateOf(view, state.refresh);
      // The drawer has the room to say what to do in the browser.
      const status = refresh === 'wait' ? t('refresh.waitingHint') : L.statusText(view, F.i18n, F.errorText, refresh);
      setText(cells.sub, status, status);
      cells.sub.classList.toggle('error', view.status === 'error' && refresh !== 'wait');
      cells.sub.classList.toggle('waiting', refresh === 'wait');
      fillActions(view, refresh);
      const info = D.infoTexts(view, detail, { i18n: F.i18n, settings: state.settings, builtCompleted: cells.builtCompleted });
      setText(cells.url, info.url, info.url);
      setText(cells.savePath, fitPath(info.saveTo));
      if (cells.saveTo.dataset.tip !== info.saveTo) cells.saveTo.dataset.tip = info.saveTo;
      setText(cells.size, info.size);
      setText(cells.downloaded, info.downloaded);
      setText(cells.resumable, info.resumable.text);
      cells.resumable.classList.toggle('yes', info.resumable.yes);
      setText(cells.connText, info.connections);
      cells.limit = info.limit;
      if (cells.ownLimit) cells.ownLimit.update(view.speedLimit || 0);
      setText(cells.speed, info.speed);
      setText(cells.elapsed, info.elapsed);
      setText(cells.added, info.added);
      if (cells.referrer) setText(cells.referrer, info.referrer, info.referrer);
      drawSegments(view, detail);
      drawGraph(detail && detail.id === id ? detail.history : [], L.isRunning(view));
    }

    function stepConnections(delta) {
      const id = state.detailsBuiltFor;
      if (!id || !cells) return;
      const next = D.stepLimit(cells.limit, delta);
      if (next === cells.limit) return;
      app.invoke('dl:setConnections', id, next);
      if (state.detailsData) state.detailsData.maxConnections = next;
      else limitOverride = next;
      fillDetails();
    }

    // ---- canvases

    function drawSegments(view, detail) {
      const canvas = cells.seg;
      const prepared = F.prepareCanvas(canvas);
      const plan = D.segmentPlan(view, detail && detail.id === view.id ? detail : null, prepared ? prepared.width : 0, F.i18n);
      setText(cells.segLabel, plan.label);
      if (!prepared) return;
      const { ctx, width, height } = prepared;
      const rtl = document.documentElement.dir === 'rtl';
      ctx.save();
      ctx.beginPath();
      ctx.roundRect(0, 0, width, height, 7);
      ctx.fillStyle = F.cssVar('--surface-3');
      ctx.fill();
      ctx.clip();
      const gradient = ctx.createLinearGradient(rtl ? width : 0, 0, rtl ? 0 : width, 0);
      gradient.addColorStop(0, '#22d3ee');
      gradient.addColorStop(0.6, '#6366f1');
      gradient.addColorStop(1, '#a855f7');
      const styles = {
        done: gradient, error: F.cssVar('--danger'), success: F.cssVar('--success'),
        ready: F.cssVar('--accent'), inflight: F.cssVar('--accent'), marker: '#ffffff', start: F.cssVar('--bg-elev'),
      };
      const alpha = { inflight: 0.45, marker: 0.9, start: 0.55 };
      for (const r of plan.rects) {
        if (r.w <= 0) continue;
        const x = rtl ? width - r.x - r.w : r.x;
        const inset = r.kind === 'marker' ? 3 : 0;
        ctx.globalAlpha = alpha[r.kind] || 1;
        ctx.fillStyle = styles[r.kind];
        ctx.fillRect(x, inset, r.w, height - 2 * inset);
      }
      ctx.restore();
    }

    function drawGraph(history, running) {
      const label = D.graphLabel(history, F.i18n, running);
      if (label) {
        const text = `${t('d.now')} ${label.now} · ${t('d.max')} ${label.max}`;
        if (cells.graphLabel.dataset.text !== text) {
          cells.graphLabel.dataset.text = text;
          cells.graphLabel.replaceChildren(t('d.now') + ' ', h('span', { class: 'num', text: label.now }), ' · ' + t('d.max') + ' ', h('span', { class: 'num', text: label.max }));
        }
      } else if (cells.graphLabel.dataset.text) {
        cells.graphLabel.dataset.text = '';
        cells.graphLabel.textContent = '';
      }
      const prepared = F.prepareCanvas(cells.graph);
      if (!prepared) return;
      const { ctx, width, height } = prepared;
      ctx.fillStyle = F.cssVar('--border');
      ctx.fillRect(0, Math.round(height / 3), width, 1);
      ctx.fillRect(0, Math.round((2 * height) / 3), width, 1);
      if (!history || !history.length) return;
      const rtl = document.documentElement.dir === 'rtl';
      const points = D.graphPoints(history, width, height, rtl);
      const line = ctx.createLinearGradient(rtl ? width : 0, 0, rtl ? 0 : width, 0);
      line.addColorStop(0, '#22d3ee');
      line.addColorStop(1, '#818cf8');
      F.drawSpeedLine(ctx, points, height - 2, { area: ['rgba(56,189,248,.35)', 'rgba(99,102,241,0)'], line, lineWidth: 2 });
    }

    // ---- the record

    async function fetchDetails() {
      const id = state.detailsBuiltFor;
      if (!id) return;
      let detail;
      try {
        detail = await app.invoke('dl:details', id);
      } catch {
        return;
      }
      if (!detail || state.detailsBuiltFor !== id) return;
      state.detailsData = detail;
      limitOverride = 0;
      const stored = state.downloads.get(id);
      if (stored) state.downloads.set(id, D.mergeDetail(stored, detail));
      app.refreshRows([id]);
      fillDetails();
    }

    function stopTimer() {
      clearInterval(timer);
      timer = 0;
    }

    function startTimer() {
      stopTimer();
      timer = setInterval(() => {
        const view = state.downloads.get(state.detailsBuiltFor);
        if (!view) return;
        if (L.isRunning(view) || !state.detailsData) fetchDetails();
      }, REFRESH_MS);
    }

    // The drawer's part of every render.
    function render() {
      const only = state.sel.selected.size === 1 ? [...state.sel.selected][0] : null;
      const id = only && state.downloads.has(only) && state.order.includes(only) ? only : null;
      if (!id) state.detailsOpen = false;
      drawer.hidden = !id;
      drawer.classList.toggle('open', state.detailsOpen);
      table.classList.toggle('has-drawer', !!id);
      content.classList.toggle('drawer-open', !!id && state.detailsOpen);
      tab.setAttribute('aria-expanded', String(state.detailsOpen));
      document.getElementById('btn-details').classList.toggle('on', state.detailsOpen);
      if (!id || !state.detailsOpen) {
        state.detailsBuiltFor = null;
        state.detailsData = null;
        cells = null;
        stopTimer();
        return;
      }
      if (state.detailsBuiltFor !== id) {
        state.detailsBuiltFor = id;
        state.detailsData = null;
        build(state.downloads.get(id));
        fetchDetails();
        startTimer();
      }
      fillDetails();
    }

    // Forces the next render to build the panel again.
    function rebuild() {
      state.detailsBuiltFor = null;
    }

    function changed(id) {
      if (id !== state.detailsBuiltFor) return;
      state.detailsData = null;
      fetchDetails();
    }

    function redraw() {
      if (cells) fillDetails();
    }

    tab.addEventListener('click', () => app.setDetailsOpen(!state.detailsOpen));

    return { render, rebuild, changed, refill: redraw, redraw };
  }

  window.FenwixDrawer = { create };
})();
