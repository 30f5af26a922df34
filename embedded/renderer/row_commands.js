// The main page's commands on downloads beyond starting and stopping them: moves in the queue,
// a download's own speed limit, opening a finished file with another program, copying its path,
// moving it to another folder, and lists of downloads in and out (import into the batch dialog,
// export as links or as an aria2 input file). The context menu, the keys, the drawer and the
// add menu call them through `FenwixMain.commands`.
(function () {
  'use strict';

  const F = window.F;
  const L = window.FenwixList;
  const O = window.FenwixOwnLimit;
  const app = window.FenwixMain;
  const { h, t } = F;

  const views = (ids) => ids.map((id) => app.state.downloads.get(id)).filter(Boolean);
  const log = (channel) => (err) => console.error('fenwix:', channel, err && err.message);

  async function ask(channel, ...args) {
    try {
      return await app.invoke(channel, ...args);
    } catch (err) {
      log(channel)(err);
      return null;
    }
  }

  // ---- the queue

  // "top", "up", "down" or "bottom" for the selected downloads that wait in the queue.
  function moveInQueue(ids, step) {
    const chosen = L.queueIds(views(ids), app.state.places);
    if (chosen.length) ask('queue:move', chosen, step);
  }

  function moveRowsBefore(ids, before) {
    if (ids.length) ask('queue:moveBefore', ids, before);
  }

  // ---- a download's own limit

  function setLimit(ids, bytes) {
    for (const v of views(ids)) {
      if (v.status === 'completed' || (v.speedLimit || 0) === bytes) continue;
      ask('dl:setSpeedLimit', v.id, bytes);
    }
  }

  // The dialog of the context menu's "Speed limit…": one field for every chosen download.
  function speedLimit(ids) {
    const chosen = views(ids).filter((v) => v.status !== 'completed');
    if (!chosen.length) return;
    const first = chosen[0].speedLimit || 0;
    let value = chosen.every((v) => (v.speedLimit || 0) === first) ? first : 0;
    const fieldEl = O.field(F, value, (bytes) => { value = bytes; });
    const names = chosen.length === 1 ? '\u2068' + chosen[0].filename + '\u2069' : t('lim.own.many', { n: chosen.length });
    F.openModal({
      title: t('lim.own.title'),
      cls: 'own-limit-dialog',
      body: h('div', { class: 'own-limit-body' },
        h('p', { text: t('lim.own.body', { name: names }) }),
        h('label', { class: 'set-field' }, h('span', { class: 'set-label', text: t('lim.own.label') }), fieldEl),
        h('p', { class: 'hint', text: t('lim.own.hint') })),
      actions: [
        { label: t('btn.cancel') },
        { label: t('btn.apply'), kind: 'primary', icon: 'check', onClick: () => {
          const input = fieldEl.querySelector('input');
          const typed = O.parseKB(input.value);
          setLimit(chosen.map((v) => v.id), typed === null ? value : typed);
        } },
      ],
    });
  }

  // ---- a finished file

  async function openWith(id) {
    const result = (await ask('dl:openWith', id)) || {};
    if (result.error === 'missing') F.toast(t('toast.missing'), { icon: 'alert' });
  }

  async function copyPath(id) {
    if (await ask('dl:copyPath', id)) F.toast(t('toast.pathCopied'), { icon: 'check' });
    else F.toast(t('toast.missing'), { icon: 'alert' });
  }

  const MOVE_FAILURES = { unwritable: 'toast.moveUnwritable', missing: 'toast.missing', unfinished: 'toast.moveUnfinished' };

  async function moveTo(id) {
    const result = await ask('dl:moveTo', id);
    if (!result) return;  // cancelled
    if (result.ok) F.toast(t('toast.moved', { dir: '\u2066' + result.dir + '\u2069' }), { icon: 'check' });
    else F.toast(t(MOVE_FAILURES[result.error] || 'toast.moveFailed'), { icon: 'alert' });
  }

  // ---- lists in and out

  // The page's words for why an import could not be read (the English text of the native side
  // follows as the detail).
  const LIST_ERRORS = {
    optionFirst: 'list.err.optionFirst', notOption: 'list.err.notOption', value: 'list.err.value', noLinks: 'list.err.noLinks',
    notJSON: 'set.file.err.notJSON', notObject: 'set.file.err.notObject', wrongType: 'set.file.err.wrongType', tooLarge: 'set.file.err.tooLarge',
  };

  // An import that could not be read: why, and on which line. Nothing was changed.
  function showListError(titleKey, result) {
    const why = t(LIST_ERRORS[result.error] || 'list.err.unreadable', { name: result.name || '' });
    const where = result.line > 0 ? t('list.line', { n: F.i18n.num(result.line) }) + ' ' : '';
    F.openModal({
      title: t(titleKey),
      cls: 'list-error',
      body: h('div', null,
        h('p', { class: 'list-error-text' }, h('b', { text: where }), h('span', { text: why })),
        result.text ? h('p', { class: 'list-error-detail mono', dir: 'ltr', text: result.text }) : null,
        h('p', { class: 'hint', text: t('list.unchanged') })),
      actions: [{ label: t('btn.close'), kind: 'primary' }],
    });
  }

  async function importList() {
    const result = await ask('ui:importList');
    if (result && result.error) showListError('list.importFailed', result);
  }

  async function writeList(ids, format) {
    const result = await ask('ui:exportList', ids, format);
    if (!result) return;
    if (result.ok) F.toast(t('toast.exported', { path: '\u2066' + result.path + '\u2069' }), { icon: 'check' });
    else F.toast(t('toast.exportFailed'), { icon: 'alert' });
  }

  // The chosen downloads ([] = all) as a list of links or as an aria2 input file.
  function exportList(ids) {
    const n = ids.length || app.state.downloads.size;
    if (!n) return;
    F.openModal({
      title: t(ids.length ? 'list.exportTitle' : 'list.exportAllTitle', { n }),
      body: h('p', { text: t('list.exportBody') }),
      actions: [
        { label: t('btn.cancel') },
        { label: t('list.asLinks'), icon: 'link', onClick: () => writeList(ids, 'links') },
        { label: t('list.asAria2'), kind: 'primary', icon: 'doc', onClick: () => writeList(ids, 'aria2') },
      ],
    });
  }

  async function exportSettings() {
    const result = await ask('settings:export');
    if (!result) return;
    if (result.ok) F.toast(t('toast.exported', { path: '\u2066' + result.path + '\u2069' }), { icon: 'check' });
    else F.toast(t('toast.exportFailed'), { icon: 'alert' });
  }

  async function importSettings() {
    const result = await ask('settings:import');
    if (!result) return;
    if (result.error) {
      showListError('set.file.importFailed', result);
      return;
    }
    if (result.settings) app.applySettings(result.settings);
    F.toast(t('toast.settingsImported'), { icon: 'check' });
  }

  app.commands = {
    moveInQueue, moveRowsBefore, setLimit, speedLimit, openWith, copyPath, moveTo,
    importList, exportList, exportSettings, importSettings,
  };
  app.moveRowsBefore = moveRowsBefore;
})();
