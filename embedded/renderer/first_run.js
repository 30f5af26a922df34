// The browser extension's card: what the extension does and the steps to add it to Chromium-family
// browsers and to Firefox, with the extension folder opened and its path copied in one click. It
// opens by itself once, at the first start while no extension is connected; closing it either way
// stores that it was seen. The side bar's extension notice opens it again while none is connected.
// Registers `FenwixMain.tools.extensionCard` and `.firstRun`.
(function () {
  'use strict';

  const F = window.F;
  const P = window.FenwixPrefs;
  const app = window.FenwixMain;
  const c = window.FenwixControls.create(app);
  const { h } = F;
  const t = (key, vars) => F.t(key, vars);
  const DONE_MS = 2400;

  let open = null; // the card's dialog while it is shown

  function step(text, ...extra) {
    return h('li', null, h('span', { text }), extra.length ? h('div', { class: 'step-extra' }, extra) : null);
  }

  // Opens the extension folder and puts its path on the clipboard, for the browser's folder window.
  function folderButton() {
    const dir = app.state.extensionDir || '';
    const label = h('span', { text: t('ext.card.folder') });
    const button = h('button', { type: 'button', class: 'btn sm primary', id: 'ext-card-folder', html: F.icon('folderOpen', 'sm') }, label);
    let timer = 0;
    button.addEventListener('click', () => {
      app.invoke('shell:openPath', dir).catch((err) => console.error('fenwix: shell:openPath', err.message));
      app.invoke('ui:copyText', dir).catch((err) => console.error('fenwix: ui:copyText', err.message));
      label.textContent = t('ext.card.folderDone');
      button.classList.add('done');
      clearTimeout(timer);
      timer = setTimeout(() => {
        label.textContent = t('ext.card.folder');
        button.classList.remove('done');
      }, DONE_MS);
    });
    return button;
  }

  async function firefoxAction(channel, ...args) {
    try {
      const answer = await app.invoke(channel, ...args);
      if (answer === 'missing') F.toast(t('toast.missing'), { icon: 'alert' });
      else if (answer === 'failed') F.toast(t('set.br.ffFailed'), { icon: 'alert' });
    } catch (err) {
      console.error('fenwix:', channel, err.message);
    }
  }

  // Firefox's first step: installing into a Firefox found on this computer, else the package to
  // open from Firefox itself. Drawn as if Firefox were absent until the answer comes.
  function firefoxFirst(found) {
    const show = h('button', { type: 'button', class: 'btn sm', html: F.icon('file', 'sm'), onClick: () => firefoxAction('ext:showXpi') }, h('span', { text: t('set.br.ffShow') }));
    if (!found) return step(t('set.br.ffNone'), show);
    const install = h('button', { type: 'button', class: 'btn sm primary', html: F.icon('external', 'sm'), onClick: () => firefoxAction('ext:installGecko', 'firefox') },
      h('span', { text: t('set.br.ffOpen', { name: 'Firefox' }) }));
    return step(t('set.br.ff1'), install, h('span', { class: 'or', text: t('set.br.ffOr') }), show);
  }

  function markSeen() {
    if (!(app.state.settings && app.state.settings.extensionCardSeen)) app.saveSetting('extensionCardSeen', true);
  }

  function openCard() {
    if (open) return open;
    const pages = h('div', { class: 'chip-list' }, P.EXTENSION_PAGES.slice(0, 2).map((page) => c.copyChip(page)));
    const firefoxSteps = h('ol', { class: 'steps' }, firefoxFirst(false), step(t('set.br.ff2')));
    const body = h('div', { class: 'ext-card-body' },
      h('div', { class: 'ext-card-hero' },
        h('span', { class: 'ext-card-icon', html: F.icon('plug', 'lg') }),
        h('p', { text: t('ext.card.body') })),
      h('section', { class: 'ext-card-part' },
        h('h3', { class: 'set-head', text: t('ext.card.chromium') }),
        h('ol', { class: 'steps' },
          step(t('set.br.step1'), pages),
          step(t('set.br.step2')),
          step(t('ext.card.c3'), folderButton(), app.state.extensionDir ? h('code', { class: 'mono path-chip', dir: 'ltr', dataset: { tip: app.state.extensionDir }, text: app.state.extensionDir }) : null))),
      h('section', { class: 'ext-card-part' },
        h('h3', { class: 'set-head', text: t('ext.card.firefox') }),
        firefoxSteps),
      h('p', { class: 'hint', text: t('ext.card.again') }));
    open = F.openModal({
      title: t('ext.card.title'),
      body,
      cls: 'ext-card',
      actions: [
        { label: t('ext.card.later') },
        { label: t('ext.card.done'), kind: 'primary', icon: 'check' },
      ],
      onClose: () => {
        open = null;
        markSeen();
      },
    });
    app.invoke('ext:firefox').then((answer) => {
      const browsers = answer && Array.isArray(answer.browsers) ? answer.browsers : [];
      if (browsers.some((b) => b && b.id === 'firefox') && firefoxSteps.isConnected) firefoxSteps.firstChild.replaceWith(firefoxFirst(true));
    }).catch((err) => console.error('fenwix: ext:firefox', err.message));
    return open;
  }

  // At the first start, while no browser has connected its extension; never in a browser tab, which
  // may be on another computer than the program and its extension folder.
  function firstRun() {
    if (F.web) return;
    const s = app.state.settings || {};
    if (s.extensionCardSeen || app.state.extConnected) return;
    openCard();
  }

  Object.assign(app.tools, { extensionCard: openCard, firstRun });
})();
