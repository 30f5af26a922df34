// The extension in Debian's Chromium (new headless mode), loaded unpacked, against the stand-in
// program.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after } = require('node:test');
const { browserScenarios } = require('./support/scenarios');
const { chromiumDriver } = require('./support/browsers');
const { standinProgram } = require('./support/programs');

const SOURCE = path.join(__dirname, '..', '..', 'embedded', 'extension');
// A copy, as the program writes it for browsers to load.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-extension-folder-'));
fs.cpSync(SOURCE, folder, { recursive: true });
after(() => fs.rmSync(folder, { recursive: true, force: true }));

browserScenarios({ makeDriver: () => chromiumDriver({ extensionDir: folder }), makeProgram: standinProgram, altClick: true });
