// Scope guard: platform pages that lose their path prefix send the window to the launcher at
// the host's root; a standalone must show its own panel, so the top frame is sent back.
(function () {
  'use strict';
  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'kelvo_sso', 'signin', 'login', 'ticket'];
  var ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  var BOUNCE_KEY = 'kelvo.scope.bounce';
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_BOUNCES = 3;
  var MAX_FALLBACK_BOUNCES = 2;

  function sameOrigin(a, b) {
    // Opaque origins never match, not even each other.
    return a.origin !== 'null' && a.origin === b.origin;
  }

  function isEntry(path) {
    return ENTRY_PATHS.indexOf(path) >= 0;
  }

  // The address to go back to, or '' to leave the page alone. No side effects.
  function scopeTarget(start, here, referrer) {
    try {
      var s, h;
      try {
        s = new URL(String(start));
        h = new URL(String(here));
      } catch (e) {
        return '';
      }
      if (!sameOrigin(h, s)) return '';
      var m = /^\/app\/([^\/]+)/.exec(s.pathname);
      if (!m) return '';
      var own = '/app/' + m[1];
      if (own === '/app/browser') return '';
      if (h.pathname === own || h.pathname.indexOf(own + '/') === 0) return '';
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (h.searchParams.has(KEEP_PARAMS[i])) return '';
      }
      if (isEntry(h.pathname)) return s.href;
      if (referrer) {
        var r;
        try {
          r = new URL(String(referrer));
        } catch (e) {
          return '';
        }
        if (sameOrigin(r, s) && isEntry(r.pathname)) return s.href;
      }
      return '';
    } catch (e) {
      return '';
    }
  }

  try {
    if (window.__KL_SCOPE_GUARD__) return;
    window.__KL_SCOPE_GUARD__ = true;
    window.__klScopeTarget = scopeTarget;

    if (window.top !== window) return;
    var start = window.__KL_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    var referrer = '';
    try {
      referrer = String(window.document.referrer || '');
    } catch (e) {
      referrer = '';
    }
    var here = window.location.href;
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var now = Date.now();
    var stored = true;
    try {
      var storage = window.sessionStorage;
      var raw = storage.getItem(BOUNCE_KEY);
      var last = raw ? JSON.parse(raw) : null;
      var n = 0;
      if (last && typeof last === 'object' && typeof last.t === 'number' &&
          now - last.t < BOUNCE_WINDOW_MS && typeof last.n === 'number') {
        n = Math.trunc(last.n);
      }
      if (n >= MAX_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    } catch (e) {
      stored = false;
    }

    if (stored) {
      window.location.replace(target);
      return;
    }

    // Without session storage the count travels in the address itself.
    var carried = /[?&]klb=(\d+)/.exec(here);
    var count = carried ? parseInt(carried[1], 10) : 0;
    if (count >= MAX_FALLBACK_BOUNCES) return;
    var next = new URL(target);
    next.searchParams.set('klb', String(count + 1));
    window.location.replace(next.href);
  } catch (e) { /* never break the page */ }
})();
