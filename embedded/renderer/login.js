// The web interface's sign-in page: the remote control's token, typed here or carried in the
// address's fragment ("#token=…", which browsers never send to a server), is handed to the program
// once; its answer is a session cookie the page's own script cannot read, and the tab goes on to
// the main page. In the browser's language (Persian or English) and the desktop's light or dark.
(function () {
  'use strict';

  const F = window.F;
  const $ = (id) => document.getElementById(id);
  const MAIN = '/renderer/index.html';

  const language = /^fa\b/i.test(navigator.language || '') ? 'fa' : 'en';
  F.applyEnv({ language, theme: 'system' });
  document.title = F.t('web.login.title');
  $('logo').innerHTML = F.logoSvg();

  function showError(key) {
    const box = $('error');
    box.textContent = F.t(key);
    box.hidden = false;
  }

  async function signIn(token) {
    $('go').disabled = true;
    try {
      const answer = await fetch('/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token }),
        credentials: 'same-origin',
      });
      if (answer.status === 204) {
        location.replace(MAIN);
        return;
      }
      showError(answer.status === 403 ? 'web.login.wrong' : 'web.login.failed');
    } catch {
      showError('web.login.failed');
    }
    $('go').disabled = false;
    $('token').select();
  }

  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    const token = $('token').value.trim();
    if (token) signIn(token);
  });

  const carried = /^#token=(.+)$/.exec(location.hash);
  history.replaceState(null, '', location.pathname);
  if (carried) {
    let token = '';
    try {
      token = decodeURIComponent(carried[1]);
    } catch {
      token = carried[1];
    }
    signIn(token);
    return;
  }
  fetch('/session', { credentials: 'same-origin', cache: 'no-store' })
    .then((answer) => {
      if (answer.status === 204) location.replace(MAIN);
    })
    .catch(() => {});
})();
