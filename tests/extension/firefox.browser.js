// The extension in Debian's Firefox ESR (headless, WebDriver BiDi), installed from its package as a
// temporary add-on: against the stand-in program, or with FENWIX_PATH set, against the real program
// (the package it writes).
'use strict';

const path = require('node:path');
const { browserScenarios } = require('./support/scenarios');
const { firefoxDriver } = require('./support/browsers');
const { standinProgram, realProgram } = require('./support/programs');

const SOURCE = path.join(__dirname, '..', '..', 'embedded', 'extension');

browserScenarios({
  makeProgram: process.env.FENWIX_PATH ? realProgram : standinProgram,
  makeDriver: (program) => firefoxDriver({ extensionDir: SOURCE, xpi: program.firefoxPackage, env: program.browserEnv || process.env }),
});
