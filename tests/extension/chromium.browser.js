// The extension in Debian's Chromium (new headless mode), loaded unpacked: against the stand-in
// program, or with FENWIX_PATH set, against the real program (the folder it writes).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after } = require('node:test');
const { browserScenarios } = require('./support/scenarios');
const { chromiumDriver } = require('./support/browsers');
const { standinProgram, realProgram } = require('./support/programs');

const SOURCE = path.join(__dirname, '..', '..', 'embedded', 'extension');

// With the stand-in, a copy of the source tree, as the program writes it for browsers to load.
let copy = null;
function extensionFolder(program) {
  if (program.extensionFolder) return program.extensionFolder;
  copy = fs.mkdtempSync(path.join(os.tmpdir(), 'fenwix-extension-folder-'));
  fs.cpSync(SOURCE, copy, { recursive: true });
  return copy;
}
after(() => {
  if (copy) fs.rmSync(copy, { recursive: true, force: true });
});

browserScenarios({
  makeProgram: process.env.FENWIX_PATH ? realProgram : standinProgram,
  makeDriver: (program) => chromiumDriver({
    extensionDir: extensionFolder(program), userDataDir: program.chromiumProfile, env: program.browserEnv || process.env,
  }),
  altClick: true,
});
