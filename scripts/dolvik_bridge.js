// App-store install bridge: the app-store panel asks its own window for installs; we download
// the installer with the page's credentials and stream it to the shell in Base64 chunks.
(function () {
  'use strict';
  var MAKER_DOMAIN = '@KL_MAKER_DOMAIN@';
  var PANEL_PATH = '/app/dolvik-desktop';
  var SLICE = 0x8000;             // bytes per String.fromCharCode call
  var FLUSH_AT = 2 << 20;         // bytes buffered before a chunk call
  var PROGRESS_EVERY_MS = 500;
  var SIZE_TOLERANCE = 4096;

  try {
    var path = window.location.pathname;
    if (path !== PANEL_PATH && path.indexOf(PANEL_PATH + '/') !== 0) return;
    var api = window.__WEBSHELL__;
    if (!api || typeof api !== 'object') return;
  } catch (e) {
    return;
  }

  var KELVO_ADDRESS = new RegExp('^https://(?:[a-z0-9-]+\\.)*' +
    MAKER_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '/', 'i');
  var jobs = new Map();

  function call(command, args) {
    try {
      var shell = window.__WEBSHELL__;
      if (!shell || typeof shell.invoke !== 'function') shell = window.__WEBSHELL_INTERNALS__;
      if (!shell || typeof shell.invoke !== 'function') return Promise.reject('no shell');
      return Promise.resolve(shell.invoke(command, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reply(fields) {
    try {
      var msg = { kelvoDolvikReply: 1 };
      for (var k in fields) msg[k] = fields[k];
      window.postMessage(msg, window.location.origin);
    } catch (e) { /* the page is gone or refuses */ }
  }

  function state(key, name, extra) {
    var msg = { op: 'state', key: key, state: name };
    if (extra) for (var k in extra) msg[k] = extra[k];
    reply(msg);
  }

  function reasonOf(e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }

  function base64(bytes) {
    var binary = '';
    for (var i = 0; i < bytes.length; i += SLICE) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE));
    }
    return window.btoa(binary);
  }

  function fileNameOf(url, key) {
    var segments = url.split('?')[0].split('/');
    var last = segments[segments.length - 1];
    return last ? decodeURIComponent(last) : key + '.exe';
  }

  // Content-Length counts the bytes as sent; with a content coding the body arrives decoded,
  // so that count says nothing about what the page will receive.
  function announcedLength(res) {
    var coding = String(res.headers.get('content-encoding') || '').trim().toLowerCase();
    if (coding !== '' && coding !== 'identity') return 0;
    return Number(res.headers.get('content-length')) || 0;
  }

  function forget(key, job) {
    if (jobs.get(key) === job) jobs.delete(key);
  }

  async function install(m) {
    var key = m.key;
    var url = typeof m.url === 'string' ? m.url : '';
    if (!KELVO_ADDRESS.test(url)) {
      state(key, 'failed', { reason: 'not a Kelvo address' });
      return;
    }
    var job = { cancelled: false, abort: null };
    if (typeof window.AbortController === 'function') job.abort = new window.AbortController();
    jobs.set(key, job);

    var filename;
    try {
      filename = fileNameOf(url, key);
    } catch (e) {
      // A malformed percent escape: answer rather than leave the page waiting.
      forget(key, job);
      state(key, 'failed', { reason: reasonOf(e) });
      return;
    }
    state(key, 'downloading');

    var size = typeof m.size === 'number' ? m.size : null;
    try {
      var res = await window.fetch(url, {
        credentials: 'include',
        signal: job.abort ? job.abort.signal : undefined,
      });
      if (!res.ok || !res.body) throw new Error('download ' + res.status);
      var total = announcedLength(res) || size || 0;
      await call('kelvo_dolvik_begin', { filename: filename, total: total || null });

      var reader = res.body.getReader();
      var pieces = [];
      var buffered = 0;
      var received = 0;
      var lastAt = Date.now();
      var lastReceived = 0;
      var flush = async function () {
        if (!buffered) return;
        var bytes = new Uint8Array(buffered);
        var at = 0;
        for (var i = 0; i < pieces.length; i++) {
          bytes.set(pieces[i], at);
          at += pieces[i].byteLength;
        }
        pieces = [];
        buffered = 0;
        await call('kelvo_dolvik_chunk', { data: base64(bytes) });
      };
      for (;;) {
        var step = await reader.read();
        if (job.cancelled) throw new Error('cancelled');
        if (step.done) {
          await flush();
          break;
        }
        var piece = step.value;
        pieces.push(piece);
        buffered += piece.byteLength;
        received += piece.byteLength;
        var now = Date.now();
        if (now - lastAt >= PROGRESS_EVERY_MS) {
          reply({
            op: 'progress', key: key, received: received, total: total,
            rate: (received - lastReceived) * 1000 / (now - lastAt),
          });
          lastAt = now;
          lastReceived = received;
        }
        if (buffered >= FLUSH_AT) await flush();
      }

      reply({ op: 'progress', key: key, received: received, total: total || received, rate: 0 });
      state(key, 'verifying');
      if (size !== null && Math.abs(size - received) > SIZE_TOLERANCE) {
        throw new Error('size differs from the catalogue');
      }
      state(key, 'installing');
      var result = await call('kelvo_dolvik_install', { kind: m.kind == null ? null : m.kind });
      forget(key, job);
      if (result && result.exit === 0) {
        state(key, 'installed', { path: typeof result.path === 'string' ? result.path : '' });
      } else {
        var code = result && result.exit != null ? result.exit : '?';
        state(key, 'failed', { reason: 'installer exit ' + code });
      }
    } catch (e) {
      var cancelled = job.cancelled;
      forget(key, job);
      // The shell drops the partial download.
      try {
        await call('kelvo_dolvik_cancel', {});
      } catch (ignored) { /* nothing to drop */ }
      state(key, cancelled ? 'cancelled' : 'failed', { reason: reasonOf(e) });
    }
  }

  function handle(m) {
    switch (m.op) {
      case 'hello':
        reply({ op: 'hello', ok: true });
        break;
      case 'installed':
        call('kelvo_dolvik_installed', {}).then(function (apps) {
          reply({ op: 'installed', id: m.id, apps: Array.isArray(apps) ? apps : [] });
        }, function () {
          reply({ op: 'installed', id: m.id, apps: [] });
        });
        break;
      case 'launch':
        call('kelvo_dolvik_launch', { path: m.path == null ? '' : String(m.path) }).then(function () {
          reply({ op: 'launched', id: m.id });
        }, function (e) {
          reply({ op: 'launched', id: m.id, error: String(e) });
        });
        break;
      case 'cancel': {
        var job = jobs.get(m.key);
        if (job) {
          job.cancelled = true;
          try {
            if (job.abort) job.abort.abort();
          } catch (e) { /* already finished */ }
        }
        break;
      }
      case 'install':
        install(m).catch(function () {});
        break;
    }
  }

  try {
    window.addEventListener('message', function (e) {
      try {
        if (e.source !== window) return;
        var m = e.data;
        if (!m || typeof m !== 'object' || m.kelvoDolvik !== 1) return;
        handle(m);
      } catch (err) { /* never break the page */ }
    });
    reply({ op: 'hello', ok: true });
  } catch (e) { /* nothing to listen on */ }
})();
