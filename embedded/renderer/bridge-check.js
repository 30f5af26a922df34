// Asks the native side for the program's state through the bridge and shows the answer or the error.
'use strict';
(async () => {
  const out = document.getElementById('state');
  if (!window.fenwix) {
    out.textContent = 'no bridge';
    out.className = 'error';
    return;
  }
  try {
    const state = await window.fenwix.invoke('app:state');
    out.textContent = JSON.stringify(state, null, 2);
  } catch (err) {
    out.textContent = String(err && err.message);
    out.className = 'error';
  }
})();
