// The extension in Debian's Firefox ESR (headless, WebDriver BiDi), installed from its package
// as a temporary add-on, against the stand-in program.
'use strict';

const path = require('node:path');
const { browserScenarios } = require('./support/scenarios');
const { firefoxDriver } = require('./support/browsers');
const { standinProgram } = require('./support/programs');

const SOURCE = path.join(__dirname, '..', '..', 'embedded', 'extension');

browserScenarios({ makeDriver: () => firefoxDriver({ extensionDir: SOURCE }), makeProgram: standinProgram });
