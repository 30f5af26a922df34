// Components of the main window and the dialogs built on the toolkit: the popup menu, drop-down
// lists drawn by the page, tooltips, the modal dialog, the prompt, and canvases drawn at device
// resolution. They are added to `window.F`.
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

  function menuItem(item, close, role) {
    const button = h('button', {
      class: 'menu-item' + (item.danger ? ' danger' : '') + (item.cls ? ' ' + item.cls : ''),
      role,
      'aria-selected': role === 'option' ? String(!!item.checked) : null,
      'aria-checked': role === 'menuitem' || !('checked' in item) ? null : String(!!item.checked),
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

  // `listbox` makes it a drop-down's list: its items are options, `current` (an index into the
  // items) takes the focus and is scrolled into view, `minWidth` is the field's width and
  // `onClose` runs when it closes whichever way.
  function showMenu(x, y, items, { anchorRect, listbox = false, current = -1, minWidth = 0, onClose, cls } = {}) {
    closeMenu();
    hideTip();
    const el = h('div', { class: 'menu' + (listbox ? ' listbox' : '') + (cls ? ' ' + cls : ''), role: listbox ? 'listbox' : 'menu', tabindex: '-1' });
    if (minWidth) el.style.minWidth = Math.ceil(minWidth) + 'px';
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
      if (onClose) onClose();
    }
    const buttons = [];
    for (const item of items) {
      if (item === null || item === false || item === undefined) continue;
      if (item === '-') {
        el.append(h('div', { class: 'menu-sep', role: 'separator' }));
        continue;
      }
      const button = menuItem(item, close, listbox ? 'option' : 'checked' in item ? 'menuitemcheckbox' : 'menuitem');
      buttons.push(button);
      el.append(button);
    }
    document.body.append(el);
    placeMenu(el, x, y, anchorRect);
    openMenu = { el, close };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    const chosen = buttons[current];
    if (chosen) {
      chosen.scrollIntoView({ block: 'nearest' });
      chosen.focus({ preventScroll: true });
    } else {
      el.focus({ preventScroll: true });
    }
    return el;
  }

  // ---- drop-down lists drawn by the page, in its theme and language (a native list would open
  // in the desktop's colours)

  // The field whose open list a press landed on: seen before the list's own press handler (this
  // listener is registered first), which closes the list.
  let pressedOpenField = null;
  window.addEventListener('pointerdown', (event) => {
    pressedOpenField = event.target instanceof Element ? event.target.closest('.dropdown[aria-expanded="true"]') : null;
  }, true);

  // A field that shows the chosen option and opens its list on a click, Enter, Space, Alt+Down or
  // ArrowDown; ArrowUp and ArrowDown with Ctrl, Home and End change the choice without opening
  // it. It behaves as a select: `value` reads and sets the choice, a change fires "change".
  // `options` are {value, label}; `label` names it for assistive technology.
  function dropdown({ options = [], value, cls = '', label, num = false, dir } = {}) {
    let list = options.map((o) => ({ value: String(o.value), label: String(o.label) }));
    let chosen = list.findIndex((o) => o.value === String(value));
    if (chosen < 0) chosen = 0;
    const text = h('span', { class: 'dd-text' + (num ? ' num' : '') });
    const button = h('button', {
      type: 'button',
      class: 'field dropdown' + (cls ? ' ' + cls : ''),
      role: 'combobox',
      'aria-haspopup': 'listbox',
      'aria-expanded': 'false',
      'aria-label': label || null,
      dir: dir || null,
      html: icon('chevronDown', 'sm dd-arrow'),
    });
    button.prepend(text);
    const draw = () => { text.textContent = list[chosen] ? list[chosen].label : ''; };
    const choose = (index) => {
      if (index < 0 || index >= list.length || index === chosen) return;
      chosen = index;
      draw();
      button.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const open = () => {
      if (button.disabled) return;
      const rect = button.getBoundingClientRect();
      button.setAttribute('aria-expanded', 'true');
      showMenu(0, 0, list.map((o, i) => ({ label: o.label, checked: i === chosen, cls: num ? 'num' : '', onClick: () => choose(i) })), {
        anchorRect: rect, listbox: true, current: chosen, minWidth: rect.width, cls: num ? 'num-list' : '',
        onClose: () => {
          button.setAttribute('aria-expanded', 'false');
          if (document.activeElement === document.body || !document.activeElement) button.focus({ preventScroll: true });
        },
      });
    };
    // A press on the field while its list is open closes the list (the list's own press handler
    // did); it does not open it again.
    button.addEventListener('click', () => {
      if (pressedOpenField === button) {
        pressedOpenField = null;
        return;
      }
      open();
    });
    button.addEventListener('keydown', (event) => {
      const key = event.key;
      if (key === 'Enter' || key === ' ' || (key === 'ArrowDown' && (event.altKey || !event.ctrlKey))) {
        event.preventDefault();
        event.stopPropagation();
        open();
      } else if ((key === 'ArrowUp' || key === 'ArrowDown') && event.ctrlKey) {
        event.preventDefault();
        choose(chosen + (key === 'ArrowDown' ? 1 : -1));
      } else if (key === 'Home' || key === 'End') {
        event.preventDefault();
        choose(key === 'Home' ? 0 : list.length - 1);
      }
    });
    Object.defineProperty(button, 'value', {
      get: () => (list[chosen] ? list[chosen].value : ''),
      set: (v) => {
        const at = list.findIndex((o) => o.value === String(v));
        if (at >= 0) chosen = at;
        draw();
      },
    });
    button.setOptions = (next, keep) => {
      const before = button.value;
      list = next.map((o) => ({ value: String(o.value), label: String(o.label) }));
      const at = list.findIndex((o) => o.value === String(keep !== undefined ? keep : before));
      chosen = at >= 0 ? at : 0;
      draw();
    };
    draw();
    return button;
  }

  // ---- tooltips drawn by the page

  // An element with `data-tip` shows it once the pointer rests on it (with `data-keys`, its
  // shortcut beside it): under a button, beside the pointer on a row. The tip goes when the
  // pointer leaves, at any press, key or scroll, when the window loses focus and whenever a menu
  // or a dialog opens; none shows over an open menu.
  const TIP_DELAY_MS = 550;
  const tip = { el: null, target: null, timer: 0, x: 0, y: 0 };

  function hideTip() {
    clearTimeout(tip.timer);
    tip.timer = 0;
    tip.target = null;
    if (tip.el && !tip.el.hidden) tip.el.hidden = true;
  }

  function showTip() {
    const target = tip.target;
    if (!target || !target.isConnected || !target.dataset.tip) return;
    if (!tip.el) {
      tip.el = h('div', { class: 'tip', role: 'tooltip', id: 'tip', hidden: true });
      document.body.append(tip.el);
    }
    tip.el.replaceChildren(h('span', { dir: 'auto', text: target.dataset.tip }));
    if (target.dataset.keys) tip.el.append(h('kbd', { dir: 'ltr', text: target.dataset.keys }));
    tip.el.hidden = false;
    const width = tip.el.offsetWidth;
    const height = tip.el.offsetHeight;
    let left;
    let top;
    if (target.classList.contains('row')) {
      left = document.documentElement.dir === 'rtl' ? tip.x - width - 4 : tip.x + 12;
      top = tip.y + 20;
    } else {
      const box = target.getBoundingClientRect();
      left = box.left + box.width / 2 - width / 2;
      top = box.bottom + 8;
      if (top + height > window.innerHeight - EDGE) top = box.top - 8 - height;
    }
    if (top + height > window.innerHeight - EDGE) top = tip.y - 12 - height;
    tip.el.style.left = Math.max(EDGE, Math.min(left, window.innerWidth - EDGE - width)) + 'px';
    tip.el.style.top = Math.max(EDGE, top) + 'px';
  }

  document.addEventListener('mouseover', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-tip]') : null;
    if (target === tip.target) return;
    hideTip();
    if (!target || (openMenu && !openMenu.el.contains(target))) return;
    tip.target = target;
    tip.timer = setTimeout(showTip, TIP_DELAY_MS);
  });
  document.addEventListener('mousemove', (event) => {
    tip.x = event.clientX;
    tip.y = event.clientY;
  }, { passive: true });
  document.addEventListener('mouseout', (event) => {
    if (!event.relatedTarget) hideTip();
  });
  for (const type of ['pointerdown', 'keydown', 'wheel']) window.addEventListener(type, hideTip, { capture: true, passive: true });
  window.addEventListener('scroll', hideTip, { capture: true, passive: true });
  window.addEventListener('blur', hideTip);

  // ---- modal dialog

  function openModal({ title, body, actions = [], cls, onClose, head = true, noFoot = false } = {}) {
    hideTip();
    closeMenu();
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
        h('button', { class: 'modal-x', 'aria-label': t('btn.close'), dataset: { tip: t('btn.close') }, html: icon('x', 'sm'), onClick: close })));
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

  Object.assign(window.F, { showMenu, closeMenu, dropdown, hideTip, openModal, promptModal, prepareCanvas, drawSpeedLine, cssVar });
  Object.defineProperty(window.F, 'menuOpen', { get: () => !!openMenu });
})();
