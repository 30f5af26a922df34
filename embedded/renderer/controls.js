// The controls of the settings panel: each one shows a setting, named by a dotted path such as
// "proxy.mode", and writes that one setting through "settings:set" when the user changes it; the
// answer (the new settings) is applied to the page at once. Published as
// `FenwixControls.create(app)`.
(function () {
  'use strict';

  const F = window.F;
  const P = window.FenwixPrefs;
  const { h } = F;
  const COPIED_MS = 1400;

  function create(app) {
    const read = (path) => P.readPath(app.state.settings || {}, path);

    async function savePatch(patch) {
      try {
        const next = await app.invoke('settings:set', patch);
        if (next && typeof next === 'object') app.applySettings(next);
        return next;
      } catch (err) {
        console.error('fenwix: settings:set', err.message);
        return null;
      }
    }

    const saveSetting = (path, value) => savePatch(P.patchFor(path, value));

    function textBlock(label, hint) {
      return h('span', { class: 'set-text' }, h('span', { class: 'set-label', text: label }), hint ? h('span', { class: 'hint', text: hint }) : null);
    }

    // A check box drawn as a switch, with its label and an optional hint.
    function switchRow(checked, label, hint, onChange) {
      const input = h('input', { type: 'checkbox', class: 'switch', role: 'switch' });
      input.checked = !!checked;
      input.addEventListener('change', () => onChange(input.checked));
      return h('label', { class: 'switch-row' }, textBlock(label, hint), input);
    }

    function switchEl(path, label, hint) {
      const row = switchRow(read(path), label, hint, (on) => saveSetting(path, on));
      row.querySelector('input').dataset.path = path;
      return row;
    }

    function segEl(path, options, { spin } = {}) {
      const current = read(path);
      const group = h('div', { class: 'seg', role: 'radiogroup', dataset: { path } });
      for (const option of options) {
        const button = h('button', {
          type: 'button',
          role: 'radio',
          class: option.value === current ? 'on' : null,
          'aria-checked': String(option.value === current),
          dataset: { value: option.value },
          html: option.icon ? F.icon(option.icon, spin ? 'sm spin-once' : 'sm') : null,
        }, h('span', { text: option.label }));
        button.addEventListener('click', () => {
          for (const b of group.children) {
            b.classList.toggle('on', b === button);
            b.setAttribute('aria-checked', String(b === button));
          }
          saveSetting(path, option.value);
        });
        group.append(button);
      }
      return group;
    }

    // A whole number typed in either digit set and shown in the page's digits, as its sliders
    // show theirs; ArrowUp and ArrowDown step it.
    // `clamp` false leaves the typed number as it is (the caller decides what it means).
    function numberField(value, { min, max, step = 1, width = 120, onChange, path, clamp = true }) {
      const input = h('input', {
        type: 'text', inputmode: 'numeric', class: 'field num', dir: 'ltr', spellcheck: 'false', autocomplete: 'off',
        role: 'spinbutton', 'aria-valuemin': min, 'aria-valuemax': max, style: { width: width + 'px' }, dataset: path ? { path } : null,
      });
      const show = (n) => {
        input.value = n === '' || n === undefined || n === null ? '' : F.i18n.digits(String(n));
        input.setAttribute('aria-valuenow', String(n));
      };
      show(value);
      input.addEventListener('change', () => {
        const typed = P.latinDigits(input.value).trim();
        const n = clamp ? P.clampNumber(typed, min, max) : typed;
        show(n);
        if (onChange) onChange(n);
      });
      input.addEventListener('keydown', (event) => {
        if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
        event.preventDefault();
        const now = Number(P.latinDigits(input.value)) || 0;
        show(P.clampNumber(String(now + (event.key === 'ArrowUp' ? step : -step)), min, max));
        input.dispatchEvent(new Event('change'));
      });
      input.numberValue = () => P.latinDigits(input.value);
      return input;
    }

    function numberEl(path, { min, max, step = 1, width = 120 }) {
      return numberField(read(path) ?? '', { min, max, step, width, path, onChange: (n) => saveSetting(path, n) });
    }

    function rangeEl(path, { min, max }) {
      const input = h('input', { type: 'range', class: 'range', min, max, step: 1, dataset: { path } });
      input.value = String(read(path) ?? min);
      const out = h('span', { class: 'range-out num', text: F.i18n.num(Number(input.value)) });
      input.addEventListener('input', () => { out.textContent = F.i18n.num(Number(input.value)); });
      input.addEventListener('change', () => saveSetting(path, Number(input.value)));
      return h('div', { class: 'range-row' }, input, out);
    }

    // A choice drawn by the page (a native list would open in the desktop's colours).
    function selectEl(path, options, label) {
      const list = F.dropdown({ options: options.map(([value, text]) => ({ value, label: text })), value: String(read(path) ?? ''), label });
      list.dataset.path = path;
      list.addEventListener('change', () => saveSetting(path, list.value));
      return list;
    }

    // A text field saved trimmed when it loses focus or Enter is pressed; `convert` turns the text
    // into the stored value.
    function textEl(path, { placeholder, ltr, type = 'text', convert } = {}) {
      const input = h('input', { type, class: 'field' + (ltr ? ' ltr' : ''), placeholder, spellcheck: 'false', autocomplete: 'off', dataset: { path } });
      const value = read(path);
      input.value = value === undefined || value === null || (convert && value === 0) ? '' : String(value);
      input.addEventListener('change', () => {
        const text = input.value.trim();
        saveSetting(path, convert ? convert(text) : text);
      });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') input.blur();
      });
      return input;
    }

    function field(label, control, hint) {
      return h('div', { class: 'set-field' }, h('div', { class: 'set-label', text: label }), control, hint ? h('div', { class: 'hint', text: hint }) : null);
    }

    // A text in a monospace box with a button that copies it.
    function copyChip(text) {
      const label = h('span', { text: F.t('set.br.copy') });
      let timer = 0;
      const button = h('button', { type: 'button', class: 'btn sm', html: F.icon('copy', 'sm') }, label);
      button.addEventListener('click', () => {
        app.invoke('ui:copyText', text).catch((err) => console.error('fenwix: ui:copyText', err.message));
        label.textContent = F.t('set.br.copied');
        button.classList.add('done');
        clearTimeout(timer);
        timer = setTimeout(() => {
          label.textContent = F.t('set.br.copy');
          button.classList.remove('done');
        }, COPIED_MS);
      });
      return h('div', { class: 'copy-chip' }, h('code', { class: 'mono', dir: 'ltr', dataset: { tip: text }, text }), button);
    }

    // A folder typed in a browser tab, completed with the existing folders; an absolute one is
    // taken when the field loses focus or Enter is pressed.
    let folderLists = 0;
    function folderField(path, onChosen) {
      const list = h('datalist', { id: 'folders-' + ++folderLists });
      const input = h('input', { type: 'text', class: 'field ltr path-field', dir: 'ltr', spellcheck: 'false', autocomplete: 'off', list: list.id });
      input.value = path || '';
      F.completeFolders(input, list, path ? [path] : []);
      input.addEventListener('change', () => {
        const typed = input.value.trim();
        if (typed.startsWith('/') && typed !== path) onChosen(typed);
        else input.value = path || '';
      });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') input.blur();
      });
      return h('div', { class: 'path-row' }, input, list);
    }

    // A folder shown on one line, cut at its end, with a button that asks for another.
    function folderRow(path, onChosen) {
      if (F.web) return folderField(path, onChosen);
      const button = h('button', { type: 'button', class: 'btn sm', html: F.icon('folder', 'sm') }, h('span', { text: F.t('btn.browse') }));
      button.addEventListener('click', async () => {
        let chosen = null;
        try {
          chosen = await app.invoke('dialog:folder', path || '');
        } catch (err) {
          console.error('fenwix: dialog:folder', err.message);
        }
        if (typeof chosen === 'string' && chosen) onChosen(chosen);
      });
      return h('div', { class: 'path-row' }, h('div', { class: 'path', dir: 'ltr', dataset: { tip: path || '' }, text: path || '' }), button);
    }

    return { read, savePatch, saveSetting, switchRow, switchEl, segEl, numberField, numberEl, rangeEl, selectEl, textEl, field, copyChip, folderRow };
  }

  window.FenwixControls = { create };
})();
