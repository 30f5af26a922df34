// The completion pop-up: the finished or failed download's name, its size and speed or its
// error, one-click actions, and a lifetime that runs out unless the pointer rests on the card.
(function () {
  'use strict';

  const F = window.F;
  const P = window.FenwixPopup;
  const D = window.FenwixDialog;
  const $ = (id) => document.getElementById(id);

  const id = D.idFrom(location.search);
  let timer = null;
  let acted = false;
  let shown = null; // {kind, view, refreshable}

  // Every action closes the pop-up, except opening a file that no program opens or that is gone:
  // the pop-up then says so and offers what can be done instead, for a fresh lifetime.
  async function act(action) {
    if (acted) return;
    acted = true;
    if (timer) timer.stop();
    let answer = null;
    try {
      answer = await D.invoke('popup:action', id, action);
    } catch (err) {
      console.error('fenwix: popup:action', err.message);
    }
    const problem = answer && answer.error;
    if (action !== 'open' || (problem !== 'noapp' && problem !== 'missing') || !shown) return;
    acted = false;
    draw(shown.kind, shown.view, problem, shown.refreshable);
    timer = P.lifetime(() => act('close'));
  }

  function draw(kind, view, problem, refreshable) {
    shown = { kind, view, refreshable };
    const card = $('pop');
    const failed = kind === 'failed';
    card.classList.toggle('failed', failed);
    const category = F.CAT_ICON[view.category] ? view.category : 'other';
    const ficon = $('ficon');
    ficon.className = 'ficon cat-' + category;
    ficon.innerHTML = F.icon(F.CAT_ICON[category]);
    $('kind').replaceChildren(F.h('span', { html: F.icon(failed ? 'alert' : 'checkCircle', 'sm') }), F.h('span', { text: F.t(failed ? 'pop.failed' : 'pop.done') }));
    $('name').textContent = view.filename || '';
    $('name').title = view.filename || '';
    const meta = $('meta');
    const said = problem ? F.t(problem === 'noapp' ? 'pop.noApp' : 'pop.missing') : P.detail(kind, view, F.i18n);
    meta.textContent = said;
    meta.classList.toggle('num', !failed && !problem);
    meta.classList.toggle('problem', !!problem);
    meta.title = failed || problem ? said : '';
    const buttons = P.buttons(kind, problem, refreshable);
    // Three buttons share the card's width with less room around their labels.
    $('actions').classList.toggle('crowded', buttons.length > 2);
    $('actions').replaceChildren(...buttons.map((b) => F.h('button', {
      class: 'btn sm' + (b.primary ? ' primary' : ''),
      type: 'button',
      dataset: { action: b.action },
      html: F.icon(b.icon, 'sm'),
      onClick: () => act(b.action),
    }, F.h('span', { text: F.t(b.key) }))));
    card.style.setProperty('--dur', P.LIFETIME_MS + 'ms');
    card.hidden = false;
  }

  async function init() {
    const answer = await D.begin('popup:init', id);
    if (answer) start(answer);
  }

  let started = false;
  function start(answer) {
    if (started) return;
    started = true;
    if (!answer.view) {
      D.send('win:close');
      return;
    }
    F.applyEnv(answer.settings || {});
    draw(P.kindOf(answer.kind), answer.view, undefined, answer.refreshable === true);
    $('close').addEventListener('click', () => act('close'));
    timer = P.lifetime(() => act('close'));
    const card = $('pop');
    card.addEventListener('pointerenter', () => timer.hold());
    card.addEventListener('pointerleave', () => timer.release());
  }

  window.FenwixPopupPage = { timer: () => timer };
  // A spare pop-up is loaded ahead of time and handed its download when it is shown.
  if (new URLSearchParams(location.search).get('spare') === '1') {
    // Its text appears only at the show; faces loaded only then would leave it blank a moment.
    if (document.fonts) {
      for (const family of ["'Vazirmatn'", "'Vazirmatn Arabic'"]) document.fonts.load('1em ' + family, 'آa۱').catch(() => {});
    }
    D.on('popup:show', (answer) => start(answer || {}));
    // The program counts the page ready once it starts loading, so on a busy machine it may be
    // shown, and sent its download, before this script listens: a page that has nothing a
    // moment after its script ran, or after it came into view, asks for it. Before the show
    // the answer is empty and the page keeps waiting.
    const askIfEmpty = () => setTimeout(async () => {
      if (started) return;
      try {
        const answer = await D.invoke('popup:init', id);
        if (answer && answer.view) start(answer);
      } catch (err) {
        console.error('fenwix: popup:init', err.message);
      }
    }, 250);
    askIfEmpty();
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) askIfEmpty();
    });
  } else {
    init();
  }
})();
