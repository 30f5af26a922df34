// A download's own speed limit as the page shows and edits it: the presets offered, the text of a
// limit, reading a typed one (KB/s, either digit set), and the field with its presets menu that the
// details drawer and the "Speed limit…" dialog share. Limits travel in bytes per second; 0 is none.
// Published as `FenwixOwnLimit`; node loads the same file for tests.
(function (root) {
  'use strict';

  // KB/s; 0 = no limit of its own.
  const PRESETS = Object.freeze([0, 64, 128, 256, 512, 1024, 2048, 5120]);
  const MAX_KB = 10485760;  // 10 GB/s, as the global limit

  const latin = (text) => String(text == null ? '' : text).replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x6f0)).replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x660));

  // Bytes per second for a typed number of KB/s: '' or 0 means none (0); null when it is no number.
  function parseKB(text) {
    const typed = latin(text).trim();
    if (typed === '') return 0;
    if (!/^\d+(\.\d+)?$/.test(typed)) return null;
    const kb = Math.min(MAX_KB, Number(typed));
    return Math.round(kb * 1024);
  }

  // The number shown in the field: KB/s, '' for none.
  function fieldValue(bytes) {
    return bytes > 0 ? String(Math.round(bytes / 1024)) : '';
  }

  // "512 KB/s", or the text for no limit.
  function limitText(bytes, i18n) {
    return bytes > 0 ? i18n.speed(bytes) : i18n.t('lim.own.none');
  }

  // ---- the field (browser only)

  // A number field (KB/s) with a button that offers the presets. `onSet(bytes)` hears each change.
  function field(F, bytes, onSet) {
    const { h } = F;
    const input = h('input', {
      type: 'text', inputmode: 'numeric', class: 'field num own-limit-input', dir: 'ltr', spellcheck: 'false', autocomplete: 'off',
      placeholder: F.t('lim.own.none'), 'aria-label': F.t('lim.own.label'),
    });
    const show = (b) => { input.value = F.i18n.digits(fieldValue(b)); };
    show(bytes);
    let current = bytes;
    const set = (b) => {
      current = b;
      show(b);
      onSet(b);
    };
    input.addEventListener('change', () => {
      const b = parseKB(input.value);
      if (b === null) show(current);
      else if (b !== current) set(b);
    });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') input.blur();
    });
    const presets = h('button', { type: 'button', class: 'btn sm icon ghost own-limit-presets', 'aria-label': F.t('lim.own.presets'), dataset: { tip: F.t('lim.own.presets') }, html: F.icon('chevronDown', 'sm') });
    presets.addEventListener('click', () => {
      F.showMenu(0, 0, PRESETS.map((kb) => ({
        label: kb ? F.i18n.speed(kb * 1024) : F.t('lim.own.none'),
        checked: current === kb * 1024,
        keepIcon: true,
        onClick: () => set(kb * 1024),
      })), { anchorRect: presets.getBoundingClientRect() });
    });
    const unit = h('span', { class: 'own-limit-unit', text: 'KB/s' });
    const el = h('span', { class: 'own-limit' }, input, unit, presets);
    el.update = (b) => {
      if (document.activeElement === input || b === current) return;
      current = b;
      show(b);
    };
    return el;
  }

  const FenwixOwnLimit = { PRESETS, MAX_KB, parseKB, fieldValue, limitText, field };
  root.FenwixOwnLimit = FenwixOwnLimit;
  if (typeof module === 'object' && module && module.exports) module.exports = FenwixOwnLimit;
})(typeof globalThis !== 'undefined' ? globalThis : this);
