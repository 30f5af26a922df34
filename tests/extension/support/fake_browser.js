// A small fake of the extension API surface the background worker uses (chrome.* in Chromium,
// browser.* in Firefox): events that tests fire by hand, storage areas in memory, and records of
// what the worker asked the browser to do.
'use strict';

class FakeEvent {
  constructor() {
    this.listeners = [];
  }

  addListener(fn) {
    this.listeners.push(fn);
  }

  hasListener(fn) {
    return this.listeners.includes(fn);
  }

  // Calls every listener; returns what they returned.
  fire(...args) {
    return this.listeners.map((fn) => fn(...args));
  }
}

const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

function storageArea(name, onChanged) {
  const data = new Map();
  return {
    data,
    async get(key) {
      return data.has(key) ? { [key]: copy(data.get(key)) } : {};
    },
    async set(values) {
      const changes = {};
      for (const [k, v] of Object.entries(values)) {
        changes[k] = { oldValue: copy(data.get(k)), newValue: copy(v) };
        data.set(k, copy(v));
      }
      onChanged.fire(changes, name);
    },
    async remove(key) {
      data.delete(key);
    },
  };
}

// firefox: the Firefox surface (browser information, no file-name hook) instead of Chromium's.
// nativeHost(application, message): what the native-messaging host answers (a throw: the browser
// found no such host); without it the browser offers no native messaging.
function fakeBrowser({ firefox = false, tabs = [], cookies = [], nativeHost = null } = {}) {
  const onChanged = new FakeEvent();
  const record = {
    cancelled: [], removedFiles: [], erased: [], started: [], badges: new Map(), badgeColors: new Map(), tabMessages: [],
    menus: new Map(), menuBuilds: 0, alarms: new Map(), injected: [], nativeMessages: [],
  };
  const tabTable = new Map(tabs.map((t) => [t.id, t]));
  const frameScripts = new Map();
  // id -> the download as the browser's search finds it now.
  const downloadItems = new Map();
  let nextDownload = 100;

  const api = {
    record,
    // tab id -> results of the injected function per frame (or an Error to refuse injection).
    frameScripts,
    downloadItems,
    runtime: {
      id: 'fenwix-test-id',
      lastError: undefined,
      onMessage: new FakeEvent(),
      onInstalled: new FakeEvent(),
      onStartup: new FakeEvent(),
      getURL: (p) => `${firefox ? 'moz' : 'chrome'}-extension://fenwix-test-id/${p}`,
    },
    storage: { onChanged, local: storageArea('local', onChanged), session: storageArea('session', onChanged) },
    downloads: {
      onCreated: new FakeEvent(),
      async cancel(id) { record.cancelled.push(id); },
      async removeFile(id) { record.removedFiles.push(id); },
      async erase(query) { record.erased.push(query.id); },
      async search({ id }) {
        return downloadItems.has(id) ? [{ ...downloadItems.get(id) }] : [];
      },
      async download(options) {
        record.started.push(options.url);
        return nextDownload++;
      },
    },
    cookies: {
      async getAll({ url }) {
        const host = new URL(url).hostname;
        return cookies.filter((c) => c.domain === host);
      },
    },
    contextMenus: {
      onClicked: new FakeEvent(),
      async removeAll() { record.menus.clear(); },
      create(props, done) {
        if (record.menus.has(props.id)) throw new Error(`duplicate menu id ${props.id}`);
        record.menus.set(props.id, props);
        if (props.id === 'fenwix-link') record.menuBuilds++;
        if (done) setTimeout(done, 0);
        return props.id;
      },
    },
    action: {
      async setBadgeText({ tabId, text }) { record.badges.set(tabId, text); },
      async setBadgeBackgroundColor({ tabId, color }) { record.badgeColors.set(tabId, color); },
    },
    tabs: {
      onRemoved: new FakeEvent(),
      async get(id) {
        if (!tabTable.has(id)) throw new Error(`no tab ${id}`);
        return { ...tabTable.get(id) };
      },
      async sendMessage(tabId, msg) { record.tabMessages.push({ tabId, msg }); },
    },
    webRequest: { onHeadersReceived: new FakeEvent() },
    webNavigation: {
      onCommitted: new FakeEvent(),
      async getFrame({ tabId, frameId }) {
        const tab = tabTable.get(tabId);
        return tab && frameId === 0 ? { url: tab.url } : null;
      },
    },
    scripting: {
      async executeScript({ target, func, args }) {
        record.injected.push({ tabId: target.tabId, allFrames: target.allFrames, func, args });
        const frames = frameScripts.get(target.tabId);
        if (frames instanceof Error) throw frames;
        return (frames || []).map((result) => ({ result }));
      },
    },
    alarms: {
      onAlarm: new FakeEvent(),
      async get(name) { return record.alarms.get(name); },
      async create(name, info) { record.alarms.set(name, { name, ...info }); },
    },
  };
  if (nativeHost) {
    api.runtime.sendNativeMessage = async (application, message) => {
      record.nativeMessages.push({ application, message });
      return nativeHost(application, message);
    };
  }
  if (firefox) api.runtime.getBrowserInfo = async () => ({ name: 'Firefox', version: '128.0' });
  else api.downloads.onDeterminingFilename = new FakeEvent();
  return api;
}

// Sends a message the way a page script or the pop-up would and resolves to the answer.
function sendMessage(api, msg, sender = {}) {
  return new Promise((resolve) => {
    const results = api.runtime.onMessage.fire(msg, sender, resolve);
    if (!results.includes(true)) resolve(undefined);
  });
}

module.exports = { fakeBrowser, FakeEvent, sendMessage };
