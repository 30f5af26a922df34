// Answers of the native side for the main window, built from download views.
'use strict';

const { view, BASE } = require('./views');

function settings(fields = {}) {
  return Object.assign({
    language: 'fa',
    theme: 'dark',
    downloadDir: '/home/user/Downloads',
    categoryFolders: true,
    folders: {},
    stickyDir: '',
    recentDirs: [],
    maxConcurrent: 3,
    connections: 8,
    speedLimitEnabled: false,
    speedLimit: 1024,
    retries: 10,
    timeoutSec: 30,
    duplicateAction: 'rename',
    userAgent: '',
    proxy: { mode: 'system', type: 'http', host: '', port: 0, username: '', password: '' },
    clipboardMonitor: true,
    showAddDialog: true,
    closeToTray: true,
    startWithWindows: true,
    showCompletePopup: true,
    playSound: true,
    resumeOnStartup: false,
    density: 'comfortable',
    columns: { hidden: [], widths: {} },
    browser: { enabled: true, captureExts: ['zip', 'mp4'], port: 58321, linkButton: true, videoPanel: true, captureLarge: false, captureLargeMB: 100 },
    scheduler: { enabled: false, startTime: '02:00', stopEnabled: false, stopTime: '07:00', days: [0, 1, 2, 3, 4, 5, 6], afterDone: 'none' },
    windowBounds: null,
    resolvedFolders: {},
  }, fields);
}

// A small list that shows every state of a download.
function showcase() {
  const MB = 1048576;
  return [
    view({ id: 'ubuntu', filename: 'ubuntu-24.04.1-desktop-amd64.iso', category: 'other', url: 'https://releases.ubuntu.com/24.04/ubuntu-24.04.1-desktop-amd64.iso', size: 5900 * MB, received: 2280 * MB, status: 'downloading', speed: 4278190, eta: 860, connections: 8, elapsed: 540000, addedAt: BASE + 9 * 60000, referrer: 'https://ubuntu.com/download/desktop' }),
    view({ id: 'bunny', filename: 'Big.Buck.Bunny.1080p.mp4', category: 'video', url: 'https://download.blender.org/peach/bigbuckbunny_movies/big_buck_bunny_1080p_h264.mov', size: 692 * MB, received: 181 * MB, status: 'downloading', speed: 1320000, eta: 388, connections: 4, addedAt: BASE + 8 * 60000 }),
    view({ id: 'safar', filename: 'فیلم سفر به شمال - قسمت ۳.mkv', category: 'video', url: 'https://cdn.example.ir/media/safar-3.mkv', size: -1, received: 84 * MB, status: 'downloading', speed: 0, stalled: true, eta: -1, connections: 2, addedAt: BASE + 7 * 60000 }),
    view({ id: 'gimp', filename: 'gimp-2.10.38-setup.exe', category: 'programs', url: 'https://download.gimp.org/gimp/v2.10/windows/gimp-2.10.38-setup.exe', size: 311 * MB, received: 311 * MB, status: 'completed', completedAt: BASE + 6 * 60000, avgSpeed: 3100000, elapsed: 105000, addedAt: BASE + 5 * 60000 }),
    view({ id: 'report', filename: 'گزارش سالانه ۱۴۰۳.pdf', category: 'documents', url: 'https://www.example.ir/reports/annual-1403.pdf', size: 12 * MB, received: 3 * MB, status: 'paused', addedAt: BASE + 4 * 60000 }),
    view({ id: 'sonata', filename: 'Moonlight Sonata (Live).flac', category: 'music', url: 'https://music.example.org/beethoven/moonlight.flac', size: 48 * MB, received: 0, status: 'queued', addedAt: BASE + 3 * 60000 }),
    view({ id: 'photos', filename: 'photos-2024.zip', category: 'compressed', url: 'https://files.example.net/archive/photos-2024.zip', size: 2100 * MB, received: 640 * MB, status: 'error', error: 'ENOSPC', addedAt: BASE + 2 * 60000 }),
    view({ id: 'aurora', filename: 'wallpaper-aurora-5k.png', category: 'images', url: 'https://images.example.com/wallpapers/aurora-5k.png', size: 18 * MB, received: 18 * MB, status: 'completed', completedAt: BASE + 60000, avgSpeed: 2200000, addedAt: BASE + 60000 }),
  ];
}

function appState({ downloads = showcase(), lang = 'fa', theme = 'dark', extra = {} } = {}) {
  return {
    version: '1.4.2',
    settings: settings(Object.assign({ language: lang, theme }, extra)),
    downloads,
    categories: ['video', 'music', 'compressed', 'documents', 'programs', 'images', 'other'],
    dataDir: '/home/user/.config/Fenwix',
    extensionDir: '/home/user/.local/share/Fenwix/Browser Extension',
    extConnected: true,
    extBrowsers: ['Chromium', 'Firefox'],
    serverPort: 58321,
    afterDone: 'none',
  };
}

// Fixtures for the stand-in: every channel the main page calls.
function mainFixtures(options = {}) {
  return {
    'app:state': appState(options),
    'app:extStatus': { connected: true, browsers: ['Chromium', 'Firefox'], port: 58321 },
    'dl:resume': null, 'dl:pause': null, 'dl:startNow': null, 'dl:remove': null, 'dl:redownload': null,
    'dl:refreshUrl': true, 'dl:rename': true, 'dl:setConnections': null, 'dl:open': { ok: true }, 'dl:openFolder': { ok: true },
    'dl:copyUrl': null, 'queue:start': null, 'queue:stop': null, 'ui:addUrl': null, 'ui:addLinks': null,
    'queue:move': true, 'queue:moveBefore': true, 'dl:setSpeedLimit': null, 'dl:copyPath': true, 'dl:openWith': { ok: true },
    'dl:moveTo': { ok: true, dir: '/home/user/Archive' }, 'ui:importList': { ok: true, count: 3 },
    'ui:exportList': { ok: true, path: '/home/user/Downloads/links.txt' },
    'settings:export': { ok: true, path: '/home/user/fenwix-settings.json' }, 'settings:import': null,
  };
}

// Detail records answered in the page for "dl:details": the page's current view of the download
// plus the segments and history a test put in `__standin.details`.
function detailHandlers() {
  return {
    'dl:details': (id) => {
      const v = (window.__standin.details && window.__standin.details[id]) || null;
      const base = window.FenwixMain.state.downloads.get(id);
      if (!base) return null;
      return Object.assign({}, base, { finalUrl: base.url, segments: [], history: [], maxConnections: 8 }, v || {});
    },
  };
}

module.exports = { settings, showcase, appState, mainFixtures, detailHandlers };
