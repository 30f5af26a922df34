// The settings panel of the main window: a modal with six tabs whose controls each write one
// setting at once. New settings redraw the open pane, except while the user types in a field.
// Registers `FenwixMain.tools.settings` (and the hooks the page calls when settings or the
// extension's status change).
(function () {
  'use strict';

  const F = window.F;
  const P = window.FenwixPrefs;
  const app = window.FenwixMain;
  const c = window.FenwixControls.create(app);
  const { h } = F;
  const t = (key, vars) => F.t(key, vars);
  const linux = P.platformOf(navigator.userAgent) === 'linux';

  let ui = null; // while open: {tab, pane, tabs, modal, title, lang, firefox}

  const settings = () => app.state.settings || {};
  const group = (...rows) => h('div', { class: 'set-group' }, rows);
  const heading = (key) => h('h3', { class: 'set-head', text: t(key) });

  // ---- general

  function generalPane() {
    // The folder is a left-to-right isolate, so it keeps its order inside Persian text.
    const startRow = linux
      ? c.switchEl('startWithWindows', t('set.startAtLogin'), t('set.startAtLoginHint', { path: P.ltr(P.AUTOSTART_FOLDER) }))
      : c.switchEl('startWithWindows', t('set.startWithWindows'));
    return [
      c.field(t('set.language'), c.segEl('language', [{ value: 'fa', label: 'فارسی' }, { value: 'en', label: 'English' }])),
      c.field(t('set.theme'), c.segEl('theme', [
        { value: 'dark', label: t('set.theme.dark'), icon: 'moon' },
        { value: 'light', label: t('set.theme.light'), icon: 'sun' },
        { value: 'system', label: t('set.theme.system'), icon: 'monitor' },
      ], { spin: true })),
      c.field(t('set.density'), c.segEl('density', [
        { value: 'comfortable', label: t('set.density.comfortable') },
        { value: 'compact', label: t('set.density.compact') },
      ])),
      group(
        c.switchEl('closeToTray', t('set.closeToTray')),
        startRow,
        c.switchEl('showCompletePopup', t('set.popup')),
        c.switchEl('playSound', t('set.sound')),
        // A desktop that keeps copies from a program in the background gets a plain word on it.
        c.switchEl('clipboardMonitor', t('set.clipboard'),
          app.state.clipboardWatch === false ? t('set.clipboardUnwatched') : t('set.clipboardHint')),
        c.switchEl('resumeOnStartup', t('set.resumeOnStartup'))),
      window.FenwixWeb ? group(window.FenwixWeb.notificationRow()) : null,
      F.web ? null : settingsFileRow(),
    ];
  }

  // The settings file to another computer and back.
  function settingsFileRow() {
    const cmd = app.commands;
    const button = (key, icon, onClick) => h('button', { type: 'button', class: 'btn sm', html: F.icon(icon, 'sm'), onClick }, h('span', { text: t(key) }));
    return c.field(t('set.file'), h('div', { class: 'set-buttons' },
      button('set.file.export', 'download', () => cmd.exportSettings()),
      button('set.file.import', 'folderOpen', () => cmd.importSettings())), t('set.file.hint'));
  }

  // At most N downloads at once from one server: a switch, and the number while it is on.
  const PER_HOST_DEFAULT = 2;
  let perHostLast = PER_HOST_DEFAULT;
  function perHostRow() {
    const now = Number(settings().maxPerHost) || 0;
    if (now > 0) perHostLast = now;
    const number = c.numberField(now || perHostLast, { min: 1, max: 16, width: 72, path: 'maxPerHost', onChange: (n) => {
      perHostLast = Number(n) || PER_HOST_DEFAULT;
      if ((Number(settings().maxPerHost) || 0) > 0) c.saveSetting('maxPerHost', perHostLast);
    } });
    number.disabled = now === 0;
    const row = c.switchRow(now > 0, t('set.perHost'), t('set.perHostHint'), (on) => c.saveSetting('maxPerHost', on ? perHostLast : 0));
    row.querySelector('input').dataset.path = 'maxPerHost.on';
    return h('div', { class: 'per-host' }, group(row), c.field(t('set.perHostValue'), number));
  }

  // ---- downloads

  function categoryRow(category) {
    const s = settings();
    const folders = s.folders || {};
    const resolved = (s.resolvedFolders || {})[category] || '';
    const own = !!folders[category];
    return h('div', { class: 'cat-row', dataset: { cat: category } },
      h('span', { class: 'cat-tile cat-' + category, html: F.icon(F.CAT_ICON[category], 'sm') }),
      h('span', { class: 'cat-name', text: t('cat.' + category) }),
      c.folderRow(resolved, (chosen) => c.saveSetting('folders', P.foldersWith(folders, category, chosen))),
      own ? h('button', { type: 'button', class: 'btn sm ghost reset', onClick: () => c.saveSetting('folders', P.foldersWithout(folders, category)) }, h('span', { text: t('set.reset') })) : null);
  }

  function downloadsPane() {
    const s = settings();
    const sticky = s.stickyDir
      ? h('div', { class: 'set-note', html: F.icon('info', 'sm') },
        h('span', { text: t('set.sticky.on') }),
        h('code', { class: 'mono', dir: 'ltr', dataset: { tip: s.stickyDir }, text: s.stickyDir }),
        h('button', { type: 'button', class: 'btn sm', onClick: () => c.saveSetting('stickyDir', '') }, h('span', { text: t('set.sticky.off') })))
      : null;
    return [
      sticky,
      c.field(t('set.downloadDir'), c.folderRow(s.downloadDir, (chosen) => c.saveSetting('downloadDir', chosen))),
      group(c.switchEl('categoryFolders', t('set.categoryFolders'))),
      h('div', { class: 'cat-folders' }, P.CATEGORIES.map(categoryRow)),
      c.field(t('set.maxConcurrent'), c.rangeEl('maxConcurrent', { min: 1, max: 10 })),
      perHostRow(),
      c.field(t('set.connections'), c.rangeEl('connections', { min: 1, max: 32 }), t('set.connectionsHint')),
      c.field(t('set.duplicate'), c.selectEl('duplicateAction', [['rename', t('set.duplicate.rename')], ['overwrite', t('set.duplicate.overwrite')]], t('set.duplicate'))),
      h('div', { class: 'set-cols' },
        c.field(t('set.retries'), c.numberEl('retries', { min: 0, max: 100 })),
        c.field(t('set.timeout'), c.numberEl('timeoutSec', { min: 5, max: 300 }))),
    ];
  }

  // ---- connection

  function connectionPane() {
    const manual = c.read('proxy.mode') === 'manual';
    return [
      heading('set.speedLimit'),
      group(c.switchEl('speedLimitEnabled', t('lim.enable'))),
      c.field(t('lim.value'), c.numberEl('speedLimit', { min: 8, max: 10485760, width: 160 })),
      c.field(t('set.proxy'), c.selectEl('proxy.mode', [['system', t('set.proxy.system')], ['none', t('set.proxy.none')], ['manual', t('set.proxy.manual')]], t('set.proxy')), t('set.proxy.hint')),
      manual ? h('div', { class: 'proxy-box' },
        h('div', { class: 'set-cols' },
          c.field(t('set.proxy.type'), c.selectEl('proxy.type', [['http', 'HTTP'], ['socks5', 'SOCKS5']], t('set.proxy.type'))),
          c.field(t('set.proxy.host'), c.textEl('proxy.host', { placeholder: '127.0.0.1', ltr: true })),
          c.field(t('set.proxy.port'), c.textEl('proxy.port', { placeholder: '10808', ltr: true, convert: P.proxyPort }))),
        h('div', { class: 'set-cols' },
          c.field(t('set.proxy.user'), c.textEl('proxy.username', { ltr: true })),
          c.field(t('set.proxy.pass'), c.textEl('proxy.password', { ltr: true, type: 'password' })))) : null,
      c.field(t('set.userAgent'), c.textEl('userAgent', { placeholder: 'Mozilla/5.0 …', ltr: true }), t('set.userAgentHint')),
    ];
  }

  // ---- browser

  function extensionBlock() {
    const { extConnected, extBrowsers } = app.state;
    return h('div', { id: 'ext-block', class: 'ext-block' + (extConnected ? ' on' : '') },
      h('span', { class: 'pill' + (extConnected ? ' on' : '') }, h('i', { class: 'dot' }), h('span', { text: t(extConnected ? 'set.br.status.list' : 'set.br.status.off') })),
      extConnected ? extBrowsers.map((name) => h('span', { class: 'br-chip', text: name })) : null);
  }

  function extsField() {
    const area = h('textarea', { class: 'field ltr', rows: 4, spellcheck: 'false', dataset: { path: 'browser.captureExts' } });
    area.value = (c.read('browser.captureExts') || []).join(' ');
    area.addEventListener('change', () => c.saveSetting('browser.captureExts', P.splitExts(area.value)));
    return c.field(t('set.br.exts'), area, t('set.br.extsHint'));
  }

  // Capture by size: the switch, and while it is on, the size above which any type is taken.
  function largeField() {
    const on = c.read('browser.captureLarge') === true;
    return [
      group(c.switchEl('browser.captureLarge', t('set.br.large'), t('set.br.largeHint'))),
      on ? c.field(t('set.br.largeMB'), c.numberEl('browser.captureLargeMB', { min: 1, max: 1048576 })) : null,
    ];
  }

  function step(text, ...extra) {
    return h('li', null, h('span', { text }), extra.length ? h('div', { class: 'step-extra' }, extra) : null);
  }

  async function geckoAction(channel, ...args) {
    try {
      const answer = await app.invoke(channel, ...args);
      if (answer === 'missing') F.toast(t('toast.missing'), { icon: 'alert' });
      else if (answer === 'failed') F.toast(t('set.br.ffFailed'), { icon: 'alert' });
    } catch (err) {
      console.error('fenwix:', channel, err.message);
    }
  }

  function firefoxStep(found) {
    const show = h('button', { type: 'button', class: 'btn sm', html: F.icon('folderOpen', 'sm'), onClick: () => geckoAction('ext:showXpi') }, h('span', { text: t('set.br.ffShow') }));
    if (!found) return h('li', { id: 'ff-first' }, h('span', { text: t('set.br.ffNone') }), h('div', { class: 'step-extra' }, show));
    const open = h('button', { type: 'button', class: 'btn sm primary', html: F.icon('external', 'sm'), onClick: () => geckoAction('ext:installGecko', 'firefox') },
      h('span', { text: t('set.br.ffOpen', { name: 'Firefox' }) }));
    return h('li', { id: 'ff-first' }, h('span', { text: t('set.br.ff1') }), h('div', { class: 'step-extra' }, open, h('span', { class: 'or', text: t('set.br.ffOr') }), show));
  }

  // Firefox is looked for once per opening of the panel; until the answer the step reads as if it
  // were absent, and a failed question leaves it so.
  function askFirefox() {
    if (!ui || ui.firefox !== undefined) return;
    ui.firefox = null;
    const asked = ui;
    app.invoke('ext:firefox').then((answer) => {
      if (ui !== asked) return;
      const browsers = answer && Array.isArray(answer.browsers) ? answer.browsers : [];
      ui.firefox = browsers.some((b) => b && b.id === 'firefox');
      const first = ui.pane.querySelector('#ff-first');
      if (first) first.replaceWith(firefoxStep(ui.firefox));
    }).catch((err) => console.error('fenwix: ext:firefox', err.message));
  }

  function browserPane() {
    const switches = [
      extensionBlock(),
      group(
        c.switchEl('browser.enabled', t('set.br.enabled'), t('set.br.enabledHint')),
        c.switchEl('showAddDialog', t('set.br.dialog')),
        c.switchEl('browser.linkButton', t('set.br.linkButton')),
        c.switchEl('browser.videoPanel', t('set.br.videoPanel'))),
      extsField(),
      ...largeField(),
    ];
    // Installing the extension is done on the program's computer, which a tab may not be on.
    if (F.web) return switches;
    const pages = h('div', { class: 'chip-list' }, P.EXTENSION_PAGES.map((page) => c.copyChip(page)));
    const folder = app.state.extensionDir ? c.copyChip(app.state.extensionDir) : null;
    const panes = [
      ...switches,
      heading(linux ? 'set.br.installLinux' : 'set.br.install'),
      h('ol', { class: 'steps' },
        step(t('set.br.step1'), pages),
        step(t('set.br.step2')),
        step(t(linux ? 'set.br.step3Linux' : 'set.br.step3'), folder),
        step(t('set.br.step4'))),
      h('p', { class: 'hint', text: t('set.br.fixedHint') }),
      heading('set.br.ffInstall'),
      h('ol', { class: 'steps' }, firefoxStep(!!ui.firefox), step(t('set.br.ff2')), step(t('set.br.ff3'))),
      linux ? h('p', { class: 'hint', text: t('set.br.ffLinuxHint') }) : null,
    ];
    askFirefox();
    return panes;
  }

  // ---- updates and about

  // A sentence around a link: a space on each side, except before a closing punctuation mark.
  function sentence(before, link, after) {
    return [before, ' ', link, /^[.,;:!?،؛]/.test(after) ? '' : ' ', after];
  }

  // In a window the program opens the site in the desktop's browser; a tab opens it beside itself.
  function siteLink() {
    if (F.web) return h('a', { href: P.SITE, target: '_blank', rel: 'noopener noreferrer', class: 'link' }, t('set.about.site'));
    return h('a', { href: '#', class: 'link', onClick: (event) => { event.preventDefault(); app.invoke('shell:openExternal', P.SITE).catch(() => {}); } }, t('set.about.site'));
  }

  function updatesPane() {
    const version = P.ltr(F.i18n.version(app.state.version || ''));
    return [
      h('div', { class: 'updates' },
        h('div', { class: 'up-art deco', 'aria-hidden': 'true' }, h('i', { class: 'up-ring r1' }), h('i', { class: 'up-ring r2' }), h('i', { class: 'up-ring r3' }),
          h('span', { class: 'up-bolt', html: F.icon('bolt', 'lg') })),
        h('h2', { text: t('set.up.title') }),
        h('p', { text: t('set.up.current', { v: version }) }),
        h('p', null, sentence(t('set.up.before'), siteLink(), t('set.up.after')))),
    ];
  }

  function aboutPane() {
    const version = P.ltr(F.i18n.version(app.state.version || ''));
    const dataDir = app.state.dataDir || '';
    const open = F.web ? null : h('button', { type: 'button', class: 'btn sm', html: F.icon('folderOpen', 'sm'), onClick: () => app.invoke('shell:openPath', dataDir).catch(() => {}) }, h('span', { text: t('set.about.open') }));
    return [
      h('div', { class: 'about' },
        h('div', { class: 'about-logo logo breathe', html: F.logoSvg() }),
        h('div', { class: 'about-name', text: t('app.name') }),
        h('div', { class: 'about-tag', text: t('app.tagline') }),
        h('div', { class: 'about-ver', text: t('set.about.version', { v: version }) })),
      h('p', { class: 'about-body', text: t('set.about.body') }),
      h('p', { class: 'credit' }, t('set.about.creator'), ' ', h('b', { text: t('set.about.creatorName') }), ' ', t('set.about.and'), ' ', h('b', { text: t('set.about.coCreatorName') })),
      h('p', { class: 'thanks' }, h('span', { class: 'studio', html: F.icon('sparkle', 'sm') }), h('span', { text: t('set.about.thanks') })),
      h('p', { class: 'visit' }, sentence(t('set.about.visitBefore'), siteLink(), t('set.about.visitAfter')), h('br'), h('span', { class: 'hint', text: t('set.about.siteDesc') })),
      c.field(t('set.about.data'), h('div', { class: 'path-row' }, h('div', { class: 'path', dir: 'ltr', dataset: { tip: dataDir }, text: dataDir }), open), t('set.about.dataHint')),
    ];
  }

  // ---- remote control and the web interface

  // The state is asked once per opening of the panel and after each switch; until it comes the
  // pane shows the switch off.
  function askRemote() {
    if (!ui || ui.remote !== undefined) return;
    ui.remote = null;
    const asked = ui;
    app.invoke('remote:state').then((state) => {
      if (ui !== asked) return;
      ui.remote = state || {};
      if (ui.tab === 'remote') redrawPane(false);
    }).catch((err) => console.error('fenwix: remote:state', err.message));
  }

  async function switchRemote(on) {
    const asked = ui;
    try {
      const state = await app.invoke('remote:set', on);
      if (ui !== asked) return;
      ui.remote = state || {};
      redrawPane(false);
    } catch (err) {
      console.error('fenwix: remote:set', err.message);
    }
  }

  function remoteReach(state) {
    if (!state.listenAll) return t(state.fixed ? 'set.remote.loopbackDaemon' : 'set.remote.loopback');
    return t(state.secure ? 'set.remote.network' : 'set.remote.clear');
  }

  function remotePane() {
    askRemote();
    const state = ui.remote || {};
    const port = P.ltr(F.i18n.digits(String(state.port || 6800)));
    const rows = [
      h('p', { class: 'set-intro', text: t('set.remote.body') }),
      state.fixed
        ? h('div', { class: 'set-note text', html: F.icon('info', 'sm') }, h('span', { text: t('set.remote.fixed', { port }) }))
        : group(c.switchRow(!!state.enabled, t('set.remote.enable'), t('set.remote.enableHint', { port }), switchRemote)),
    ];
    if (state.error) rows.push(h('div', { class: 'set-note text warn', html: F.icon('alert', 'sm') }, h('span', { text: t('set.remote.error', { error: state.error }) })));
    if (state.enabled && state.link) {
      // A tab shows the address it reached the program by (from a phone, not this computer's
      // loopback one), with the same fragment.
      const link = F.web ? location.origin + '/' + state.link.slice(state.link.indexOf('#')) : state.link;
      rows.push(
        c.field(t('set.remote.link'), c.copyChip(link), t('set.remote.linkHint')),
        c.field(t('set.remote.token'), c.copyChip(state.token), remoteReach(state)));
    }
    return rows;
  }

  const PANES = { general: generalPane, downloads: downloadsPane, connection: connectionPane, browser: browserPane, remote: remotePane, updates: updatesPane, about: aboutPane };

  // ---- the panel

  function redrawTabs() {
    ui.tabs.replaceChildren(...P.TABS.map(([name, icon]) => h('button', {
      type: 'button',
      role: 'tab',
      class: 'set-tab' + (name === ui.tab ? ' on' : ''),
      'aria-selected': String(name === ui.tab),
      dataset: { tab: name },
      html: F.icon(icon),
      onClick: () => {
        ui.tab = name;
        redrawTabs();
        redrawPane(true);
      },
    }, h('span', { text: t(`set.tab.${name}`) }))));
  }

  function redrawPane(top) {
    const scroll = top ? 0 : ui.pane.scrollTop;
    ui.pane.dataset.tab = ui.tab;
    ui.pane.replaceChildren(...PANES[ui.tab]().flat().filter(Boolean));
    ui.pane.scrollTop = scroll;
    ui.drawn = JSON.stringify(app.state.settings);
  }

  function openSettings(tab) {
    const wanted = PANES[tab] ? tab : 'general';
    if (ui) {
      ui.tab = wanted;
      redrawTabs();
      redrawPane(true);
      return;
    }
    const tabs = h('div', { class: 'set-tabs', role: 'tablist' });
    const pane = h('div', { class: 'set-pane' });
    const body = h('div', { class: 'settings-layout' }, tabs, pane);
    const dialog = F.openModal({ title: t('set.title'), body, cls: 'settings', noFoot: true, onClose: () => { ui = null; } });
    ui = { tab: wanted, tabs, pane, modal: dialog.modal, lang: F.i18n.lang, firefox: undefined, remote: undefined };
    redrawTabs();
    redrawPane(true);
  }

  function typing() {
    const focused = document.activeElement;
    return !!focused && P.isTyping(focused.tagName, focused.type);
  }

  // New settings: the answer to a change and then its broadcast to every window, which carries
  // the same settings. Only settings the pane has not drawn yet redraw it: a second redraw could
  // fall between the press and the release of the user's next click and swallow it.
  function settingsChanged(settings) {
    if (!ui) return;
    if (JSON.stringify(settings) === ui.drawn && ui.lang === F.i18n.lang) return;
    if (ui.lang !== F.i18n.lang) {
      ui.lang = F.i18n.lang;
      ui.modal.querySelector('.modal-head .title').textContent = t('set.title');
      redrawTabs();
    }
    if (!typing()) redrawPane(false);
  }

  function extChanged() {
    if (!ui) return;
    const block = ui.pane.querySelector('#ext-block');
    if (block) block.replaceWith(extensionBlock());
  }

  Object.assign(app.tools, { settings: openSettings, settingsChanged, extChanged });
  window.FenwixSettings = { open: openSettings, ui: () => ui };
})();
