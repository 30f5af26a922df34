// The tool dialogs of the main window: the scheduler and the speed limiter (both saved with one
// "settings:set" when confirmed), the after-done menu, and the countdown shown before an armed
// action runs. Registers `FenwixMain.tools.scheduler`, `.limiter` and `.afterDone`.
(function () {
  'use strict';

  const F = window.F;
  const P = window.FenwixPrefs;
  const app = window.FenwixMain;
  const c = window.FenwixControls.create(app);
  const { h } = F;
  const t = (key, vars) => F.t(key, vars);

  // ---- scheduler

  // Two choices, hours and minutes, in the page's digits; `onChange` gets "HH:MM". `label` names
  // the picker for assistive technology.
  function timePicker(value, onChange, label) {
    const [hh, mm] = P.timeParts(value);
    const pick = (list, chosen, part) => F.dropdown({ options: list.map((v) => ({ value: v, label: F.i18n.digits(v) })), value: chosen, num: true, cls: 'time-part', label: label + ' — ' + part });
    const hours = pick(P.HOURS, hh, t('u.h'));
    const minutes = pick(P.MINUTES, mm, t('u.m'));
    const changed = () => onChange(hours.value + ':' + minutes.value);
    hours.addEventListener('change', changed);
    minutes.addEventListener('change', changed);
    return h('div', { class: 'time-pick', dir: 'ltr' }, hours, h('b', { text: ':' }), minutes);
  }

  function openScheduler() {
    const saved = (app.state.settings && app.state.settings.scheduler) || {};
    const draft = {
      enabled: !!saved.enabled,
      startTime: P.timeParts(saved.startTime).join(':'),
      stopEnabled: !!saved.stopEnabled,
      stopTime: P.timeParts(saved.stopTime).join(':'),
      days: Array.isArray(saved.days) ? saved.days.slice() : [],
      afterDone: P.AFTER_DONE.includes(saved.afterDone) ? saved.afterDone : 'none',
    };
    const stop = h('input', { type: 'checkbox', class: 'check' });
    stop.checked = draft.stopEnabled;
    stop.addEventListener('change', () => { draft.stopEnabled = stop.checked; });
    const days = h('div', { class: 'days' }, P.dayOrder(F.i18n.lang).map((day) => {
      const button = h('button', { type: 'button', class: 'day' + (draft.days.includes(day) ? ' on' : ''), dataset: { day: String(day) } }, t('day.' + day));
      button.addEventListener('click', () => {
        draft.days = P.toggleDay(draft.days, day);
        button.classList.toggle('on', draft.days.includes(day));
      });
      return button;
    }));
    const after = F.dropdown({ options: P.AFTER_DONE.map((a) => ({ value: a, label: t('ad.' + a) })), value: draft.afterDone, label: t('sch.afterDone') });
    after.addEventListener('change', () => { draft.afterDone = after.value; });
    const body = h('div', { class: 'tool-body' },
      c.switchRow(draft.enabled, t('sch.enable'), null, (on) => { draft.enabled = on; }),
      h('div', { class: 'set-cols' },
        c.field(t('sch.start'), timePicker(draft.startTime, (v) => { draft.startTime = v; }, t('sch.start'))),
        h('div', { class: 'set-field' },
          h('label', { class: 'check-line set-label' }, stop, h('span', { text: t('sch.stop') })),
          timePicker(draft.stopTime, (v) => { draft.stopTime = v; }, t('sch.stop')))),
      c.field(t('sch.days'), days),
      c.field(t('sch.afterDone'), after),
      h('p', { class: 'hint', text: t('sch.hint') }));
    return F.openModal({
      title: t('sch.title'),
      body,
      cls: 'tool scheduler',
      actions: [
        { label: t('btn.cancel') },
        { label: t('btn.save'), kind: 'primary', icon: 'check', onClick: () => c.saveSetting('scheduler', Object.assign({}, draft)) },
      ],
    });
  }

  // ---- speed limiter

  function openLimiter() {
    const s = app.state.settings || {};
    let enabled = !!s.speedLimitEnabled;
    const toggle = c.switchRow(enabled, t('lim.enable'), null, (on) => { enabled = on; });
    const value = c.numberField(s.speedLimit || 1024, { min: 8, max: 10485760, step: 64, width: 160, clamp: false });
    const presets = h('div', { class: 'presets' }, P.LIMIT_PRESETS.map((kib) => h('button', {
      type: 'button',
      class: 'btn sm preset',
      dataset: { kib: String(kib) },
      onClick: () => {
        value.value = F.i18n.digits(String(kib));
        enabled = true;
        toggle.querySelector('input').checked = true;
      },
    }, h('span', { class: 'num', text: F.i18n.size(kib * 1024) }))));
    const body = h('div', { class: 'tool-body' }, toggle, c.field(t('lim.value'), value), presets);
    return F.openModal({
      title: t('lim.title'),
      body,
      cls: 'tool limiter',
      actions: [
        { label: t('btn.cancel') },
        { label: t('btn.apply'), kind: 'primary', icon: 'check', onClick: () => c.savePatch({ speedLimitEnabled: enabled, speedLimit: P.limiterValue(value.numberValue()) }) },
      ],
    });
  }

  // ---- after-done menu

  function openAfterDoneMenu() {
    const anchor = document.getElementById('btn-afterdone').getBoundingClientRect();
    const armed = app.state.afterDone || 'none';
    const icons = { none: 'x', exit: 'power', sleep: 'moon', shutdown: 'power' };
    F.showMenu(0, 0, P.AFTER_DONE.map((action) => ({
      label: t('ad.' + action),
      icon: icons[action],
      checked: action === armed,
      onClick: () => app.invoke('queue:afterDone', action).catch((err) => console.error('fenwix: queue:afterDone', err.message)),
    })), { anchorRect: anchor });
  }

  // ---- countdown before the armed action

  let countdown = null; // {dialog, number, line, title, ended}

  function cancelAfterDone() {
    app.invoke('afterdone:cancel').catch((err) => console.error('fenwix: afterdone:cancel', err.message));
  }

  function openCountdown(action) {
    const number = h('div', { class: 'cd-num num' });
    const line = h('div', { class: 'cd-line' });
    const body = h('div', { class: 'countdown' },
      h('div', { class: 'cd-icon', html: F.icon('power', 'lg') }),
      number,
      h('strong', { text: t('ad.countdown.body') }),
      line);
    const state = { number, line, action, ended: false };
    state.dialog = F.openModal({
      title: t('ad.' + action),
      body,
      cls: 'tool countdown-modal',
      actions: [{ label: t('btn.cancel'), kind: 'primary', icon: 'x', onClick: () => { state.ended = true; cancelAfterDone(); } }],
      onClose: () => {
        if (countdown === state) countdown = null;
        if (!state.ended) cancelAfterDone();
      },
    });
    return state;
  }

  function onCountdown(data) {
    if (!data || typeof data !== 'object' || !data.action) {
      if (countdown) {
        countdown.ended = true;
        countdown.dialog.close();
      }
      return;
    }
    if (!countdown) countdown = openCountdown(data.action);
    if (countdown.action !== data.action) {
      countdown.action = data.action;
      countdown.dialog.modal.querySelector('.modal-head .title').textContent = t('ad.' + data.action);
    }
    const seconds = Math.max(0, Math.round(Number(data.seconds) || 0));
    countdown.number.textContent = F.i18n.num(seconds);
    countdown.line.textContent = t(`ad.countdown.${data.action}`, { s: seconds });
  }

  if (window.fenwix) window.fenwix.on('afterdone:countdown', onCountdown);
  Object.assign(app.tools, { scheduler: openScheduler, limiter: openLimiter, afterDone: openAfterDoneMenu });
  window.FenwixTools = { onCountdown };
})();
