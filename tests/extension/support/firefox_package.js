// The Firefox package for the tests: the one the build makes (FENWIX_FIREFOX_XPI) when it is
// there, else one made here the same way from the extension folder — the same files with the
// Firefox manifest (background scripts in place of the service worker, the gecko settings, no
// Chromium key).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ADDON_ID = 'downloader@fenwix.app';

function firefoxManifest(manifest) {
  const out = {};
  for (const [key, value] of Object.entries(manifest)) {
    if (key === 'key') continue;  // Chromium's; Firefox takes its id from the gecko settings
    out[key] = key === 'background' ? { scripts: [value.service_worker] } : value;
  }
  out.browser_specific_settings = {
    gecko: { id: ADDON_ID, strict_min_version: '128.0', data_collection_permissions: { required: ['none'] } },
  };
  return out;
}

function listFiles(dir, prefix = '') {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...listFiles(path.join(dir, entry.name), rel));
    else out.push(rel);
  }
  return out.sort();
}

// A ZIP of `files` ({name in the package: bytes}), made by Python's zipfile module.
function writeZip(target, files) {
  const staging = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-xpi-'));
  try {
    for (const [name, bytes] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(staging, name)), { recursive: true });
      fs.writeFileSync(path.join(staging, name), bytes);
    }
    const script = 'import sys, zipfile\n' +
      'with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:\n' +
      '    for name in sys.argv[3:]:\n' +
      '        z.write(sys.argv[2] + "/" + name, name)\n';
    execFileSync('/usr/bin/python3', ['-c', script, target, staging, ...Object.keys(files)]);
  } finally {
    fs.rmSync(staging, { recursive: true, force: true });
  }
}

function buildPackage(extensionDir, target) {
  const files = {};
  for (const name of listFiles(extensionDir)) {
    const bytes = fs.readFileSync(path.join(extensionDir, name));
    files[name] = name === 'manifest.json'
      ? Buffer.from(`${JSON.stringify(firefoxManifest(JSON.parse(bytes.toString('utf8'))), null, 2)}\n`)
      : bytes;
  }
  writeZip(target, files);
  return target;
}

// The package to install and its add-on id: `given` (the program's), else the build's
// (FENWIX_FIREFOX_XPI), else one made here.
function firefoxPackage(extensionDir, workDir, given = null) {
  const built = given || process.env.FENWIX_FIREFOX_XPI;
  if (built && fs.existsSync(built)) {
    const manifest = JSON.parse(execFileSync('/usr/bin/python3', ['-c',
      'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("manifest.json").decode())', built]).toString('utf8'));
    return { xpi: built, id: manifest.browser_specific_settings.gecko.id, built: true };
  }
  return { xpi: buildPackage(extensionDir, path.join(workDir, 'Fenwix.xpi')), id: ADDON_ID, built: false };
}

module.exports = { firefoxPackage, firefoxManifest, ADDON_ID };
