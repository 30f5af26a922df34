// The main window's side bar and speed widgets: filter buttons with their counts, the heading of
// the list, the total speed in the card and the title-bar chip, the speed graph, the armed
// after-done line and the browser extension's status. Published as `FenwixSide.create(app)`.
(function () {
  'use strict';

  const L = window.FenwixList;
  const F = window.F;
  const COLLAPSE_WIDTH = 1000;

  function create(app) {
    const { state } = app;
    const statusButtons = [...document.querySelectorAll('[data-status]')];
    const catButtons = [...document.querySelectorAll('[data-cat]')];
    const graph = document.getElementById('side-graph');
    const chip = document.getElementById('speed-chip');
    const armed = document.getElementById('armed');
    const ext = document.getElementById('ext-status');

    // Collapsed to icons in narrow windows (the style sheet's width below), each filter button
    // names itself in its tooltip.
    const collapsed = window.matchMedia(`(max-width: ${COLLAPSE_WIDTH}px)`);
    function nameButtons() {
      for (const b of [...statusButtons, ...catButtons]) {
        const label = b.querySelector('[data-i18n]');
        if (collapsed.matches && label) b.dataset.tip = F.t(label.dataset.i18n);
        else delete b.dataset.tip;
      }
    }
    collapsed.addEventListener('change', nameButtons);

    function setCount(button, n) {
      const el = button.querySelector('.count');
      const text = n ? F.i18n.num(n) : '';
      if (el.textContent !== text) el.textContent = text;
    }

    function renderFilters(views) {
      const counts = L.counts(views, state.status);
      for (const b of statusButtons) {
        setCount(b, counts.status[b.dataset.status]);
        b.classList.toggle('on', b.dataset.status === state.status);
      }
      for (const b of catButtons) {
        const n = counts.cat[b.dataset.cat];
        setCount(b, n);
        b.classList.toggle('on', b.dataset.cat === state.cat);
        b.classList.toggle('empty-cat', b.dataset.cat !== 'all' && !n);
      }
      let title = F.t('side.' + state.status);
      if (state.cat !== 'all') title += ' · ' + F.t('cat.' + state.cat);
      document.getElementById('view-title').textContent = title;
      document.getElementById('view-count').textContent = state.order.length ? F.i18n.num(state.order.length) : '';
    }

    function renderSpeed() {
      const text = F.i18n.speed(state.speed);
      document.getElementById('side-speed').textContent = text || F.i18n.num(0);
      document.getElementById('speed-chip-text').textContent = text || F.i18n.num(0) + ' B/s';
      drawGraph();
    }

    function showChip(on) {
      chip.hidden = !on;
    }

    function drawGraph() {
      const prepared = F.prepareCanvas(graph);
      if (!prepared) return;
      const { ctx, width, height } = prepared;
      const points = L.sideGraphPoints(state.speedHistory, width, height, document.documentElement.dir === 'rtl');
      F.drawSpeedLine(ctx, points, height, { area: ['rgba(56,189,248,.32)', 'rgba(99,102,241,0)'], line: F.cssVar('--accent'), lineWidth: 1.6 });
    }

    function renderArmed() {
      const action = state.afterDone;
      armed.hidden = !action || action === 'none';
      if (armed.hidden) return;
      armed.innerHTML = F.icon('power');
      armed.append(F.t('ad.armed', { action: F.t('ad.' + action) }));
    }

    // One line: connected (the browsers in its tooltip), or an invitation that opens the steps
    // to add the extension.
    function renderExt() {
      ext.classList.toggle('on', state.extConnected);
      const text = F.t(state.extConnected ? 'side.ext.on' : 'side.ext.off');
      ext.querySelector('.ext-text').textContent = text;
      ext.dataset.tip = state.extConnected && state.extBrowsers.length ? state.extBrowsers.join('، ') : text;
      ext.setAttribute('aria-label', text);
    }

    return { renderFilters, renderSpeed, showChip, drawGraph, renderArmed, renderExt, nameButtons };
  }

  window.FenwixSide = { create };
})();
