'use strict';
// A small fake window for the page scripts: the real files from scripts/ run inside a vm
// context whose global is this window, so they see `window`, `location` and the rest as a
// page would, and everything they do to the outside is recorded.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPTS_DIR = path.join(__dirname, '..', '..', 'scripts');
const MAKER_DOMAIN = 'kelvo.ir';
const START = 'https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3';

function scriptText(name, domain = MAKER_DOMAIN) {
  return fs.readFileSync(path.join(SCRIPTS_DIR, name), 'utf8').replaceAll('@KL_MAKER_DOMAIN@', domain);
}

// Session storage backed by a Map, so one "session" can outlive several page loads.
function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => { items.set(k, String(v)); },
    removeItem: (k) => { items.delete(k); },
  };
}

// Lets pending promise callbacks and posted messages run.
function settle() {
  return new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
}

// options:
//   href       the page's address
//   commands   { name: (args) => value | Promise | throws }: the shell's commands; a
//              missing name rejects like the shell's "not found"
//   shell      'global' (default), 'internal' (only __WEBSHELL_INTERNALS__), 'none', or
//              'throwing' (invoke throws synchronously)
//   storage    a storage object, 'throws' (access throws) or 'missing'
//   top        another fake window to be this window's top (an iframe)
//   referrer   the document's referrer
//   fetch      the window's fetch
//   clock      { now: () => ms } to drive Date.now
function makeWindow(options = {}) {
  const url = new URL(options.href || START);
  const w = {};
  const listeners = [];
  w.calls = [];
  w.posted = [];
  w.replaced = [];

  w.console = console;
  w.URL = URL;
  w.btoa = btoa;
  w.AbortController = AbortController;
  w.setTimeout = setTimeout;
  w.clearTimeout = clearTimeout;
  if (options.fetch) w.fetch = options.fetch;
  if (options.clock) {
    const clock = options.clock;
    w.Date = class extends Date {
      static now() { return clock.now(); }
    };
  }

  w.location = {
    href: url.href,
    origin: url.origin,
    pathname: url.pathname,
    search: url.search,
    replace(target) {
      if (options.replaceThrows) throw new Error('navigation blocked');
      w.replaced.push(String(target));
    },
  };
  w.document = { referrer: options.referrer || '' };

  const storage = options.storage === undefined ? memoryStorage() : options.storage;
  Object.defineProperty(w, 'sessionStorage', {
    configurable: true,
    get() {
      if (storage === 'throws') throw new Error('SecurityError: storage is disabled');
      if (storage === 'missing') return undefined;
      return storage;
    },
  });

  const commands = options.commands || {};
  const invoke = (command, args) => {
    w.calls.push({ command, args: args === undefined ? undefined : structuredClone(args) });
    if (options.shell === 'throwing') throw new Error('bridge broken');
    const handler = commands[command];
    if (!handler) return Promise.reject(`command ${command} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  const shell = options.shell || 'global';
  if (shell === 'global' || shell === 'throwing') w.__WEBSHELL__ = { invoke };
  if (shell === 'internal') {
    w.__WEBSHELL__ = {};
    w.__WEBSHELL_INTERNALS__ = { invoke };
  }

  w.addEventListener = (type, fn) => { listeners.push({ type, fn }); };
  w.listenerCount = (type) => listeners.filter((l) => l.type === type).length;
  // An event as the browser delivers it; a throwing listener does not stop the others.
  w.dispatch = (data, { origin = w.location.origin, source = w.global } = {}) => {
    for (const l of listeners.filter((x) => x.type === 'message')) {
      try {
        l.fn({ type: 'message', data, origin, source });
      } catch (e) { /* the page's own listener */ }
    }
  };
  // Posting to this window: recorded, then delivered later with this window as source.
  w.postMessage = (data, targetOrigin) => {
    const copy = structuredClone(data);
    w.posted.push({ data: copy, targetOrigin });
    setImmediate(() => w.dispatch(structuredClone(copy), { origin: w.location.origin, source: w.global }));
  };

  vm.createContext(w);
  // Inside the context the window is the context's global object, not `w` itself; events
  // must carry that object as their source for identity checks to hold.
  w.global = vm.runInContext('globalThis', w);
  w.window = w.global;
  w.self = w.global;
  w.top = options.top ? options.top.global : w.global;
  w.load = (name, domain) => vm.runInContext(scriptText(name, domain), w, { filename: name });
  w.run = (code) => vm.runInContext(code, w);
  return w;
}

module.exports = { makeWindow, memoryStorage, settle, scriptText, SCRIPTS_DIR, MAKER_DOMAIN, START };
