// The program the browser tests run against, behind one interface:
//   start(), stop(),
//   waitForAdd(url or predicate, source) → the download sent with that source ("intercept" or
//     "user"), waitForBatch() → the batch, adds() → the downloads added so far,
//   refusedRequests(origin) → the requests from a web origin and their statuses (null when the
//     program cannot tell), requestsFrom(origin) → likewise for any origin (the extension's own),
//   payloads: true when the program reports every field the extension sent,
//   setBrowserSettings(patch) → changes the browser settings the extension reads from "/config",
//   setAppearance({language, theme}) → the program's language and theme (the pop-up follows them),
//   showStatus(status) → what "/status" answers (the stand-in only; the real program tells its
//     own), waitRunning(url) → the program downloading `url` (the real program only),
//   detailsShown(id) → whether the program shows that download's details, removeDownloads(),
//   the real program only: download(id) → its view, waitFor(id, check) → its view once
//     check(view) holds, refreshFromBrowser(id) → presses its row's "Refresh from the browser",
//     refreshState(id) → what its row shows of that ("offer", "wait", ""), savedRanges(id) → the
//     byte ranges it has ([start, end) pairs),
//   finishedFile(url) → the file the program downloaded (only the real program downloads),
//   extensionFolder / firefoxPackage: where the program put the extension (null: the tests use
//     the source tree),
//   browserEnv / chromiumProfile: the environment a browser runs in, and where Chromium keeps
//     its profile, so that it finds the program's native-messaging host (null: the browser's own),
//   startsFromBrowser: the program can be started by the extension; adoptStarted() then takes
//     over the copy the browser started, removeNativeHost() takes the host's registration away.
// The stand-in records what it is sent. The real program on a virtual display is read through its
// debug server ("/state" lists the downloads) and the windows it opens (add and batch dialogs).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { startStandin } = require('./program_standin');

function standinProgram() {
  let standin = null;
  let log = { adds: [], batches: [], requests: [] };
  const live = () => {
    if (!standin) throw new Error('the stand-in program is not running');
    return standin;
  };
  const matcher = (match) => (typeof match === 'function' ? match : (url) => url === match);
  return {
    name: 'stand-in',
    payloads: true,
    async start() {
      standin = await startStandin({ firstPort: 58321 });
      log = standin.log;
    },
    async stop() {
      if (!standin) return;
      await standin.close();
      standin = null;
    },
    extensionFolder: null,
    firefoxPackage: null,
    browserEnv: null,
    chromiumProfile: null,
    startsFromBrowser: false,
    waitForAdd(match) {
      const wanted = matcher(match);
      return live().until((l) => l.adds.find((a) => wanted(a.url)));
    },
    waitForBatch() {
      return live().until((l) => l.batches[l.batches.length - 1]);
    },
    async setBrowserSettings(patch) {
      live().setSettings(patch);
    },
    async setAppearance(patch) {
      live().setSettings(patch);
    },
    showStatus(status) {
      live().setStatus(status);
    },
    waitRunning: null,
    async detailsShown(id) {
      return log.shown.includes(id);
    },
    async removeDownloads() {},
    async adds() {
      return log.adds;
    },
    async refusedRequests(origin) {
      return this.requestsFrom(origin);
    },
    async requestsFrom(origin) {
      return log.requests.filter((r) => r.headers.origin === origin).map((r) => ({ method: r.method, path: r.path, status: r.status }));
    },
  };
}

const DEBUG = 'http://127.0.0.1:58399';
// Window widths of the dialogs (96 DPI, as on the virtual display); their heights follow their
// pages' content.
const ADD_DIALOG = 600;
const BATCH_DIALOG = 820;
// The main window is never narrower.
const MAIN_WINDOW_LEAST = 860;

// A call to the debug server of the program whose data folder is `data`: it reads with GET and
// acts with POST, and proves itself with the token the program wrote into that folder.
async function debugCall(data, pathname, body) {
  const token = fs.readFileSync(path.join(data, 'debug-token'), 'utf8').trim();
  const res = await fetch(DEBUG + pathname, {
    method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body),
    headers: { 'X-Fenwix-Debug': token },
    signal: AbortSignal.timeout(5000),
  });
  if (!res.ok) throw new Error(`debug server ${pathname}: ${res.status}`);
  return res.json();
}

// Runs `script` in the main window's page through the debug server; its value.
async function pageCall(data, script) {
  const token = fs.readFileSync(path.join(data, 'debug-token'), 'utf8').trim();
  const res = await fetch(DEBUG + '/page', {
    method: 'POST', body: script, headers: { 'X-Fenwix-Debug': token, 'Content-Type': 'text/javascript' },
    signal: AbortSignal.timeout(15000),
  });
  const answer = await res.json();
  if (!res.ok || answer.error) throw new Error(`debug server /page: ${res.status} ${answer.error || ''}`);
  return answer.value;
}

async function poll(check, what, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    let value;
    try {
      value = await check();
    } catch {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`the program: timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// The program's visible top-level windows and their sizes, from the X server.
function programWindows() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Fenwix$'], { encoding: 'utf8' }).split(/\s+/).filter(Boolean);
  } catch {
    return new Map();
  }
  const out = new Map();
  for (const id of ids) {
    try {
      const geometry = /Geometry: (\d+x\d+)/.exec(execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }));
      if (geometry) out.set(id, geometry[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));

// The real program, FENWIX_PATH (or `binary`), in debug mode with a home and data folder of its own;
// it must run on a display (scripts/with_display.sh) with the loopback to itself. The browsers run
// in the same home, so that they find the native-messaging host the program registers there and
// a copy they start uses the same folders.
function realProgram({ binary = process.env.FENWIX_PATH } = {}) {
  if (!binary || !fs.existsSync(binary)) throw new Error(`no program at ${binary} (set FENWIX_PATH)`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-program-'));
  const data = path.join(home, 'data');
  const saveTo = path.join(home, 'downloads');
  fs.mkdirSync(saveTo);
  const folder = path.join(home, 'Browser Extension');
  const run = path.join(home, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  // Everything the program keeps (configuration, autostart entry, the folder where copies find
  // each other, the browsers' host registrations) stays in its home.
  const env = {
    ...process.env, FENWIX_HOME: home, FENWIX_DATA: data, FENWIX_DEBUG: '1', HOME: home, XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'share'),
  };
  let child = null;
  let exited = null;
  let adopted = 0;  // the process id of a copy the browser started
  const hostManifest = (browser) => path.join(home, ...(browser === 'firefox' ? ['.mozilla', 'native-messaging-hosts'] : ['config', 'chromium', 'NativeMessagingHosts']),
    'app.fenwix.downloader.json');
  const seenWindows = new Set();

  async function newWindow(width) {
    return poll(() => {
      for (const [id, geometry] of programWindows()) {
        if (!seenWindows.has(id) && geometry.startsWith(width + 'x')) {
          seenWindows.add(id);
          return { window: id };
        }
      }
      return null;
    }, `a window ${width} pixels wide`, 20000);
  }

  return {
    name: 'fenwix',
    payloads: false,
    extensionFolder: folder,
    firefoxPackage: path.join(folder, 'Firefox', 'Fenwix.xpi'),
    downloadsFolder: saveTo,
    browserEnv: env,
    chromiumProfile: path.join(home, 'config', 'chromium'),
    startsFromBrowser: true,
    async start() {
      const log = fs.openSync(path.join(home, 'program.log'), 'a');
      child = spawn(binary, [], { env, stdio: ['ignore', log, log] });
      // A program that could not be started never exits.
      exited = new Promise((resolve) => {
        child.once('exit', resolve);
        child.once('error', resolve);
      });
      await poll(() => debugCall(data, '/state'), 'the debug server', 60000);
      // Intercepted downloads are added at once (no add dialog), so that "/state" shows them.
      await debugCall(data, '/settings', { showAddDialog: false, language: 'en', downloadDir: saveTo });
      await poll(() => fs.existsSync(path.join(folder, 'manifest.json')), 'the extension folder', 20000);
      for (const id of programWindows().keys()) seenWindows.add(id);
    },
    async stop() {
      if (adopted) {
        const pid = adopted;
        adopted = 0;
        await debugCall(data, '/quit', {}).catch(() => {});
        await poll(() => !alive(pid), `the program (pid ${pid}) to quit`, 20000).catch(() => process.kill(pid, 'SIGKILL'));
        return;
      }
      if (!child) return;
      const running = child;
      child = null;
      await debugCall(data, '/quit', {}).catch(() => {});
      const timer = setTimeout(() => running.kill('SIGKILL'), 20000);
      await exited;
      clearTimeout(timer);
    },
    // The copy a browser started (not this test's child): found by the process id it wrote into
    // its data folder's lock, once its debug server answers.
    async adoptStarted() {
      await poll(() => debugCall(data, '/state'), 'the started program', 20000);
      const [name, pid] = fs.readFileSync(path.join(data, 'downloads.lock'), 'utf8').trim().split(' ');
      if (name !== 'Fenwix' || !alive(Number(pid))) throw new Error(`the data folder is not held by a running program (${name} ${pid})`);
      adopted = Number(pid);
      return adopted;
    },
    // The host manifest the program wrote for a browser ("chromium", "firefox"), parsed; null
    // when there is none. Chromium looks in its profile folder, Firefox in ~/.mozilla.
    nativeHostManifest(browser) {
      try {
        return JSON.parse(fs.readFileSync(hostManifest(browser), 'utf8'));
      } catch {
        return null;
      }
    },
    removeNativeHost() {
      for (const browser of ['chromium', 'firefox']) fs.rmSync(hostManifest(browser), { force: true });
    },
    // Whether a window as large as the main window is on the screen.
    mainWindowShown() {
      return [...programWindows().values()].some((geometry) => Number(geometry.split('x')[0]) >= MAIN_WINDOW_LEAST);
    },
    // An intercepted download is added to the list at once; one the user sent opens the add dialog.
    async waitForAdd(match, source) {
      if (source !== 'intercept') return newWindow(ADD_DIALOG);
      const wanted = typeof match === 'function' ? match : (url) => url === match;
      return poll(async () => (await debugCall(data, '/state')).find((v) => wanted(v.url)), `a download of ${match}`, 20000);
    },
    waitForBatch() {
      return newWindow(BATCH_DIALOG);
    },
    async setBrowserSettings(patch) {
      await debugCall(data, '/settings', { browser: patch });
    },
    async setAppearance(patch) {
      await debugCall(data, '/settings', patch);
    },
    showStatus: null,
    // The download of `url` once it runs and has bytes.
    waitRunning(url) {
      return poll(async () => (await debugCall(data, '/state')).find((v) => v.url === url && v.status === 'downloading' && v.received > 0),
        `the program to download ${url}`, 20000);
    },
    async detailsShown(id) {
      const shown = await pageCall(data, '({ ids: [...FenwixMain.state.sel.selected], open: FenwixMain.state.detailsOpen })');
      return this.mainWindowShown() && shown.open === true && shown.ids.length === 1 && shown.ids[0] === id;
    },
    async download(id) {
      return (await debugCall(data, '/state')).find((v) => v.id === id) || null;
    },
    waitFor(id, check, what, timeout = 30000) {
      return poll(async () => {
        const v = await this.download(id);
        return v && check(v) ? v : null;
      }, what || `download ${id}`, timeout);
    },
    // As the user does: the button in the download's row of the main window.
    async refreshFromBrowser(id) {
      // The row is drawn at the page's next frame after its state changed.
      const pressed = await poll(() => pageCall(data, `(() => {
        const button = document.querySelector('.row[data-id=${JSON.stringify(id)}] .row-catch');
        if (!button || getComputedStyle(button).display === 'none') return false;
        const r = button.getBoundingClientRect();
        const at = { bubbles: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
        button.dispatchEvent(new MouseEvent('mousedown', at));
        button.dispatchEvent(new MouseEvent('mouseup', at));
        return true;
      })()`), `"Refresh from the browser" in the row of ${id}`, 10000);
      if (!pressed) throw new Error(`no "Refresh from the browser" in the row of ${id}`);
    },
    refreshState(id) {
      return pageCall(data, `FenwixRefresh.stateOf(FenwixMain.state.downloads.get(${JSON.stringify(id)}), FenwixMain.state.refresh)`);
    },
    async savedRanges(id) {
      await pageCall(data, `window.fenwix.invoke('dl:details', ${JSON.stringify(id)}).then((d) => { window.__fenwixSegments = d.segments; }); true`);
      const segments = await poll(() => pageCall(data, 'window.__fenwixSegments || null'), 'the download\'s ranges', 10000);
      return segments.map((s) => [s.start, s.start + s.done]);
    },
    // Removes every download from the list (their files stay).
    async removeDownloads() {
      const ids = (await debugCall(data, '/state')).map((v) => v.id);
      await pageCall(data, `window.fenwix.invoke('dl:remove', ${JSON.stringify(ids)}, false); true`);
      await poll(async () => (await debugCall(data, '/state')).length === 0, 'an empty list', 20000);
    },
    // The path of the finished download of `url`, once the program has finished it.
    finishedFile(url) {
      return poll(async () => {
        const done = (await debugCall(data, '/state')).find((v) => v.url === url && v.status === 'completed');
        return done ? path.join(done.dir, done.filename) : null;
      }, `the program to finish ${url}`, 60000);
    },
    async adds() {
      return child ? debugCall(data, '/state') : [];
    },
    async refusedRequests() {
      return null;
    },
    async requestsFrom() {
      return null;
    },
    logs() {
      return ['program.log', 'data/error.log'].map((f) => {
        try {
          return fs.readFileSync(path.join(home, f), 'utf8');
        } catch {
          return '';
        }
      }).join('\n');
    },
    cleanUp() {
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

module.exports = { standinProgram, realProgram };
