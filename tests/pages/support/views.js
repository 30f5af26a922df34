// Download views as the native side sends them, for the page tests and benchmarks.
'use strict';

const BASE = Date.UTC(2025, 0, 15, 9, 30);
let serial = 0;

function view(fields = {}) {
  serial++;
  const v = Object.assign({
    id: 'id-' + serial,
    url: 'https://www.example.com/files/file-' + serial + '.zip',
    type: 'http',
    filename: 'file-' + serial + '.zip',
    dir: '/home/user/Downloads',
    category: 'compressed',
    size: 1048576,
    sizeEstimated: false,
    resumable: true,
    mime: 'application/zip',
    status: 'paused',
    error: null,
    addedAt: BASE + serial * 60000,
    completedAt: null,
    referrer: '',
    description: '',
    received: 0,
    speed: 0,
    stalled: false,
    eta: -1,
    connections: 0,
    avgSpeed: 0,
    elapsed: 0,
    speedLimit: 0,
  }, fields);
  if (!('queueTime' in fields)) v.queueTime = v.addedAt;
  return v;
}

const NAMES = [
  ['ubuntu-24.04-desktop-amd64.iso', 'other', 'https://releases.ubuntu.com/24.04/ubuntu-24.04-desktop-amd64.iso'],
  ['Big.Buck.Bunny.1080p.mp4', 'video', 'https://download.blender.org/peach/bigbuckbunny_movies/Big.Buck.Bunny.1080p.mp4'],
  ['فیلم-سفر-به-شمال.mkv', 'video', 'https://cdn.example.ir/media/safar.mkv'],
  ['Moonlight Sonata.flac', 'music', 'https://music.example.org/beethoven/moonlight.flac'],
  ['gimp-2.10.38-setup.exe', 'programs', 'https://download.gimp.org/gimp/v2.10/windows/gimp-2.10.38-setup.exe'],
  ['گزارش-سالانه-۱۴۰۳.pdf', 'documents', 'https://www.example.ir/reports/annual-1403.pdf'],
  ['photos-2024.zip', 'compressed', 'https://files.example.net/photos-2024.zip'],
  ['wallpaper-aurora.png', 'images', 'https://images.example.com/wallpaper-aurora.png'],
];

// n downloads in a mix of states; `running` of them are downloading.
function many(n, running = 0) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const [name, category, url] = NAMES[i % NAMES.length];
    const size = (i % 7 + 1) * 37 * 1048576;
    const fields = { id: 'dl-' + i, filename: i < NAMES.length ? name : i + '-' + name, category, url, size, addedAt: BASE + i * 1000 };
    if (i < running) Object.assign(fields, { status: 'downloading', received: Math.floor(size * ((i % 10) + 1) / 12), speed: 250000 + i * 997, eta: 120 + i, connections: 4 });
    else if (i % 3 === 0) Object.assign(fields, { status: 'completed', received: size, completedAt: BASE + i * 1000 + 5000, avgSpeed: 3400000 });
    else if (i % 3 === 1) Object.assign(fields, { status: 'paused', received: Math.floor(size / 3) });
    else Object.assign(fields, { status: 'queued' });
    out.push(view(fields));
  }
  return out;
}

module.exports = { view, many, BASE };
