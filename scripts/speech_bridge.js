// Speech bridge: the panel posts kelvo.tts.* messages to its parent frame; in a top-level
// window that is the window itself, so we answer them here through the shell's speech commands.
(function () {
  'use strict';
  try {
    if (window.__KELVO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__KELVO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  var MAKER_DOMAIN = '@KL_MAKER_DOMAIN@';
  var MAX_TEXT = 400;
  var probed = null; // the probe's promise, once started

  // A missing or throwing invoke function means no native speech.
  function invoke(command, args) {
    try {
      var api = window.__WEBSHELL__;
      if (!api || typeof api.invoke !== 'function') return undefined;
      var p = api.invoke(command, args);
      if (p && typeof p.then === 'function') {
        // Command errors are never the page's business.
        p.then(null, function () {});
        return p;
      }
    } catch (e) { /* no native speech */ }
    return undefined;
  }

  function trusted(origin) {
    try {
      if (origin === window.location.origin) return true;
    } catch (e) { /* fall through to the host test */ }
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    var tail = '.' + MAKER_DOMAIN;
    return host === MAKER_DOMAIN ||
      (host.length > tail.length && host.slice(-tail.length) === tail) ||
      host === 'localhost' || host === '127.0.0.1';
  }

  // Once per page; later calls share the first answer.
  function probe() {
    if (probed) return probed;
    var p = invoke('tts_available', {});
    probed = p ? p.then(function (v) { return !!v; }, function () { return false; }) : Promise.resolve(false);
    return probed;
  }

  function onMessage(e) {
    try {
      var d = e.data;
      if (!d || typeof d !== 'object' || typeof d.type !== 'string') return;
      if (d.type.slice(0, 10) !== 'kelvo.tts.') return;
      if (!trusted(e.origin)) return;

      if (d.type === 'kelvo.tts.speak') {
        if (typeof d.text !== 'string') return;
        var text = d.text.slice(0, MAX_TEXT).trim();
        if (!text) return;
        var lang = typeof d.lang === 'string' ? d.lang : 'fa-IR';
        var rate = typeof d.rate === 'number' && d.rate > 0 && d.rate <= 2 ? d.rate : 1.0;
        probe().then(function (ok) {
          if (ok) invoke('tts_speak', { text: text, lang: lang, rate: rate });
        });
      } else if (d.type === 'kelvo.tts.stop') {
        // Behind the probe, like a speak that waits for it: a stop sent while the first probe
        // runs still cuts short the speech asked for before it.
        if (probed) probed.then(function (ok) { if (ok) invoke('tts_stop', {}); });
      } else if (d.type === 'kelvo.tts.ping') {
        var source = e.source || window;
        var target = e.origin === 'null' ? '*' : e.origin;
        probe().then(function (ok) {
          if (!ok) return;
          try {
            source.postMessage({ type: 'kelvo.tts.pong' }, target);
          } catch (err) { /* the panel stays on its own speech */ }
        });
      }
    } catch (err) { /* never break the page */ }
  }

  try {
    window.addEventListener('message', onMessage);
  } catch (e) { /* nothing to listen on */ }
})();
