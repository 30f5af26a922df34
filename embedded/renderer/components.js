// Components of the main window built on the toolkit: the popup menu, the modal dialog, the
// prompt, and canvases drawn at device resolution. They are added to `window.F`.
(function () {
  'use strict';

  const { h, icon, t } = window.F;
  const EDGE = 8;
  const GAP = 6;

  // ---- popup menu

  let openMenu = null; // {el, close}

  function closeMenu() {
    if (openMenu) openMenu.close();
  }

  function menuItem(item, close) {
    const button = h('button', {
      class: 'menu-item' + (item.danger ? ' danger' : ''),
      role: 'menuitem',
      disabled: !!item.disabled,
      tabindex: '-1',
    });
    button.innerHTML = item.checked ? icon('check') : item.icon ? icon(item.icon) : '<span class="no-icon"></span>';
    button.append(h('span', { class: 'label', text: item.label }));
    if (item.kbd) button.append(h('span', { class: 'kbd', text: item.kbd }));
    button.addEventListener('click', () => {
      close();
      if (item.onClick) item.onClick();
    });
    return button;
  }

  function placeMenu(el, x, y, anchorRect) {
    const rtl = document.documentElement.dir === 'rtl';
    const width = el.offsetWidth;
    const height = el.offsetHeight;
    let top;
    let left;
    if (anchorRect) {
      top = anchorRect.bottom + GAP;
      left = rtl ? anchorRect.right - width : anchorRect.left;
    } else {
      top = y;
      left = rtl ? x - width : x;
    }
    left = Math.max(EDGE, Math.min(left, window.innerWidth - EDGE - width));
    if (top + height > window.innerHeight - EDGE) {
      top = Math.max(EDGE, (anchorRect ? anchorRect.top - GAP : y) - height);
    }
    el.style.left = left + 'px';
    el.style.top = top + 'px';
  }

  function showMenu(x, y, items, { anchorRect } = {}) {
    closeMenu();
    const el = h('div', { class: 'menu', role: 'menu', tabindex: '-1' });
    const onPress = (event) => {
      if (!el.contains(event.target)) close();
    };
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        close();
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const enabled = [...el.querySelectorAll('.menu-item:not(:disabled)')];
        if (!enabled.length) return;
        const at = enabled.indexOf(document.activeElement);
        const step = event.key === 'ArrowDown' ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : enabled.length - 1) : (at + step + enabled.length) % enabled.length;
        enabled[next].focus();
      }
    };
    function close() {
      if (!openMenu || openMenu.el !== el) return;
      openMenu = null;
      el.remove();
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    }
    for (const item of items) {
      if (item === null || item === false || item === undefined) continue;
      el.append(item === '-' ? h('div', { class: 'menu-sep', role: 'separator' }) : menuItem(item, close));
    }
    document.body.append(el);
    placeMenu(el, x, y, anchorRect);
    openMenu = { el, close };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    el.focus({ preventScroll: true });
    return el;
  }

  // ---- modal dialog

  function openModal({ title, body, actions = [], cls, onClose, head = true, noFoot = false } = {}) {
    const modal = h('div', { class: 'modal' + (cls ? ' ' + cls : ''), role: 'dialog', 'aria-modal': 'true' });
    const backdrop = h('div', { class: 'modal-backdrop' }, modal);
    let closed = false;
    const onKey = (event) => {
      if (event.key !== 'Escape' || openMenu) return;
      const all = document.querySelectorAll('.modal-backdrop');
      if (all[all.length - 1] !== backdrop) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    };
    function close() {
      if (closed) return;
      closed = true;
      backdrop.remove();
      window.removeEventListener('keydown', onKey, true);
      if (onClose) onClose();
    }
    if (head) {
      modal.append(h('div', { class: 'modal-head' },
        h('div', { class: 'title', text: title || '' }),
        h('button', { class: 'modal-x', 'aria-label': t('btn.close'), title: t('btn.close'), html: icon('x', 'sm'), onClick: close })));
    }
    if (body !== null && body !== undefined) {
      const content = typeof body === 'string' ? h('p', { text: body }) : body;
      modal.append(content.classList && content.classList.contains('settings-layout') ? content : h('div', { class: 'modal-body' }, content));
    }
    if (!noFoot && actions.length) {
      const foot = h('div', { class: 'modal-foot' });
      for (const action of actions) {
        const button = h('button', {
          class: 'btn' + (action.kind ? ' ' + action.kind : ''),
          html: action.icon ? icon(action.icon, 'sm') : null,
        }, h('span', { text: action.label }));
        button.addEventListener('click', async () => {
          const result = action.onClick ? await action.onClick() : undefined;
          if (result !== false) close();
        });
        foot.append(button);
      }
      modal.append(foot);
    }
    backdrop.addEventListener('mousedown', (event) => {
      if (event.target === backdrop) close();
    });
    window.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    setTimeout(() => {
      const first = modal.querySelector('.modal-foot .btn.primary, .modal-foot .btn.danger');
      if (first && !closed) first.focus();
    }, 20);
    return { close, modal };
  }

  function promptModal({ title, body, value = '', ltr = false, onOk } = {}) {
    const input = h('input', { class: 'field' + (ltr ? ' ltr' : ''), type: 'text', spellcheck: 'false', autocomplete: 'off' });
    input.value = value;
    const content = h('div', null, body ? h('p', { text: body }) : null, input);
    const ok = () => {
      if (onOk) onOk(input.value.trim());
    };
    const dialog = openModal({
      title,
      body: content,
      actions: [
        { label: t('btn.cancel') },
        { label: t('btn.ok'), kind: 'primary', onClick: ok },
      ],
    });
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      ok();
      dialog.close();
    });
    setTimeout(() => {
      input.focus();
      input.select();
    }, 30);
    return dialog;
  }

  // ---- canvases

  // CSS sizes of the canvases, kept by a resize observer so that drawing never forces a layout.
  const canvasSizes = new WeakMap();
  const sizer = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const box = entry.contentRect;
      canvasSizes.set(entry.target, { width: box.width, height: box.height });
    }
  });

  function sizeOf(canvas) {
    let size = canvasSizes.get(canvas);
    if (!size) {
      size = { width: canvas.clientWidth, height: canvas.clientHeight };
      canvasSizes.set(canvas, size);
      sizer.observe(canvas);
    }
    return size;
  }

  // Sizes the canvas' backing store to its CSS size at the device's pixel ratio and returns a
  // cleared context that draws in CSS px; null for a canvas that is not shown.
  function prepareCanvas(canvas) {
    const { width, height } = sizeOf(canvas);
    if (!width || !height) return null;
    const ratio = window.devicePixelRatio || 1;
    const backingW = Math.round(width * ratio);
    const backingH = Math.round(height * ratio);
    if (canvas.width !== backingW) canvas.width = backingW;
    if (canvas.height !== backingH) canvas.height = backingH;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    return { ctx, width, height };
  }

  // A speed graph: the area under the points filled with `area` (a vertical gradient from its
  // first colour at the top to its second at the bottom), then the line stroked with `line`.
  function drawSpeedLine(ctx, points, height, { area, line, lineWidth }) {
    if (!points.length) return;
    const fill = ctx.createLinearGradient(0, 0, 0, height);
    fill.addColorStop(0, area[0]);
    fill.addColorStop(1, area[1]);
    ctx.beginPath();
    ctx.moveTo(points[0][0], height);
    for (const [x, y] of points) ctx.lineTo(x, y);
    ctx.lineTo(points[points.length - 1][0], height);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.beginPath();
    points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.strokeStyle = line;
    ctx.lineWidth = lineWidth;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    ctx.stroke();
  }

  // Colours of the style sheets for canvases, read once per theme.
  const colours = new Map();
  window.addEventListener('fenwix:theme', () => colours.clear());
  function cssVar(name) {
    let value = colours.get(name);
    if (value === undefined) {
      value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
      colours.set(name, value);
    }
    return value;
  }

  Object.assign(window.F, { showMenu, closeMenu, openModal, promptModal, prepareCanvas, drawSpeedLine, cssVar });
  Object.defineProperty(window.F, 'menuOpen', { get: () => !!openMenu });
})();
