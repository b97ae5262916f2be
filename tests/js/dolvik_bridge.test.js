'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const { makeWindow, settle } = require('./harness');

const PANEL = 'https://app.kelvo.ir/app/dolvik-desktop?standalone=1';
const MiB = 1 << 20;

// The installers' host: real HTTP on loopback. The page's fetch maps the maker's https
// addresses onto it, keeping path and query.
function startServer() {
  const files = new Map();
  const held = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/hold/')) {
      // Sends a first piece and then waits until the client goes away.
      res.writeHead(200, { 'content-length': String(4 * MiB) });
      res.write(Buffer.alloc(64 * 1024, 1));
      held.push(res);
      return;
    }
    const file = files.get(url.pathname);
    if (!file) {
      res.writeHead(404).end('missing');
      return;
    }
    // `coding` sends the body gzip-compressed under that Content-Encoding ("identity" as is);
    // Content-Length then counts the bytes on the wire.
    const wire = file.coding && file.coding !== 'identity' ? zlib.gzipSync(file.bytes) : file.bytes;
    const headers = file.chunked ? {} : { 'content-length': String(wire.length) };
    if (file.coding) headers['content-encoding'] = file.coding;
    res.writeHead(200, headers);
    res.end(wire);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      const requests = [];
      const fetchVia = (address, init) => {
        const u = new URL(address);
        requests.push({ address, credentials: init && init.credentials, signal: init && init.signal });
        return fetch(`http://127.0.0.1:${port}${u.pathname}${u.search}`, init);
      };
      const close = () => new Promise((done) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(done);
      });
      resolve({ files, requests, fetch: fetchVia, close });
    });
  });
}

// The shell side: records chunk data and answers the install with `installResult`.
function shellCommands(overrides = {}) {
  const chunks = [];
  const commands = {
    kelvo_dolvik_begin: () => null,
    kelvo_dolvik_chunk: (args) => { chunks.push(args.data); return null; },
    kelvo_dolvik_install: () => ({ exit: 0, path: 'C:\\Kelvo\\Atlas\\atlas.exe' }),
    kelvo_dolvik_cancel: () => null,
    ...overrides,
  };
  return { commands, chunks };
}

function bridge(options = {}) {
  const w = makeWindow({ href: PANEL, ...options });
  w.load('dolvik_bridge.js');
  return w;
}

const replies = (w) => w.posted.map((p) => p.data);
const states = (w, key) => replies(w).filter((r) => r.op === 'state' && r.key === key);
const commandsCalled = (w) => w.calls.map((c) => c.command);
const request = (w, m, from) => w.dispatch({ kelvoDolvik: 1, ...m }, from ? { source: from } : undefined);

async function until(w, pred, what) {
  const deadline = Date.now() + 10000;
  while (!replies(w).some(pred)) {
    if (Date.now() > deadline) throw new Error(`no reply: ${what}; got ${JSON.stringify(replies(w))}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}
const finished = (key) => (r) => r.op === 'state' && r.key === key &&
  ['installed', 'failed', 'cancelled'].includes(r.state);

test('active only on the app-store panel with the page interface present', async (t) => {
  const cases = [
    ['https://app.kelvo.ir/app/dolvik-desktop', {}, true],
    ['https://app.kelvo.ir/app/dolvik-desktop/', {}, true],
    ['https://app.kelvo.ir/app/dolvik-desktop/store/atlas?x=1', {}, true],
    ['https://app.kelvo.ir/app/dolvik-desktopx', {}, false],
    ['https://app.kelvo.ir/app/brightacre', {}, false],
    ['https://app.kelvo.ir/', {}, false],
    ['https://app.kelvo.ir/app/dolvik-desktop', { shell: 'none' }, false],
  ];
  for (const [href, options, active] of cases) {
    await t.test(`${href} ${JSON.stringify(options)}`, async () => {
      const w = bridge({ href, ...options });
      await settle();
      if (active) {
        assert.deepEqual(w.posted, [{ data: { kelvoDolvikReply: 1, op: 'hello', ok: true }, targetOrigin: 'https://app.kelvo.ir' }]);
        assert.equal(w.listenerCount('message'), 1);
      } else {
        assert.deepEqual(w.posted, []);
        assert.equal(w.listenerCount('message'), 0);
      }
    });
  }
});

test('requests come from the window itself only, and its replies do not loop', async () => {
  const w = bridge({ commands: shellCommands().commands });
  const other = makeWindow({ href: PANEL });
  await settle();
  request(w, { op: 'hello' }, other.global);
  request(w, { op: 'installed', id: 1 }, other.global);
  w.dispatch({ kelvoDolvik: '1', op: 'hello' });
  w.dispatch({ op: 'hello' });
  w.dispatch(null);
  w.dispatch({ kelvoDolvikReply: 1, op: 'hello', ok: true });
  await settle();
  assert.equal(replies(w).length, 1); // the start's hello only
  assert.deepEqual(w.calls, []);

  request(w, { op: 'hello' });
  await settle();
  await settle();
  assert.deepEqual(replies(w), [
    { kelvoDolvikReply: 1, op: 'hello', ok: true },
    { kelvoDolvikReply: 1, op: 'hello', ok: true },
  ]);
});

test('installed and launch', async (t) => {
  const apps = [{ name: 'Kelvo Atlas', path: 'C:\\Kelvo\\atlas.exe' }];
  const cases = [
    ['a list', { commands: { kelvo_dolvik_installed: () => apps } }, { op: 'installed', id: 7 }, { op: 'installed', id: 7, apps }],
    ['a failure', { commands: { kelvo_dolvik_installed: () => { throw 'scan failed'; } } }, { op: 'installed', id: 7 }, { op: 'installed', id: 7, apps: [] }],
    ['no list', { commands: { kelvo_dolvik_installed: () => null } }, { op: 'installed', id: 7 }, { op: 'installed', id: 7, apps: [] }],
    ['the internal invoke', { shell: 'internal', commands: { kelvo_dolvik_installed: () => apps } }, { op: 'installed', id: 8 }, { op: 'installed', id: 8, apps }],
    ['a launch', { commands: { kelvo_dolvik_launch: () => null } }, { op: 'launch', id: 'a', path: 'C:\\x.exe' }, { op: 'launched', id: 'a' }],
    ['a failed launch', { commands: { kelvo_dolvik_launch: () => { throw 'launch: not found'; } } }, { op: 'launch', id: 'b' }, { op: 'launched', id: 'b', error: 'launch: not found' }],
    ['no invoke at all', { commands: {} , noInvoke: true }, { op: 'launch', id: 'c' }, { op: 'launched', id: 'c', error: 'no shell' }],
  ];
  for (const [name, options, m, want] of cases) {
    await t.test(name, async () => {
      const w = bridge(options);
      if (options.noInvoke) w.__WEBSHELL__ = {};
      request(w, m);
      await settle();
      assert.deepEqual(replies(w).slice(1), [{ kelvoDolvikReply: 1, ...want }]);
      if (m.op === 'launch' && !options.noInvoke) {
        assert.deepEqual(w.calls[0], { command: 'kelvo_dolvik_launch', args: { path: m.path || '' } });
      }
    });
  }
});

test('install addresses outside the maker\'s domain fail at once', async () => {
  const urls = [
    'http://cdn.kelvo.ir/atlas.exe',
    'https://cdn.example.com/atlas.exe',
    'https://kelvo.ir.evil.example/atlas.exe',
    'https://evil.example/kelvo.ir/atlas.exe',
    'https://user@kelvo.ir/atlas.exe',
    'https://kelvo.ir',
    'https://cdn.kelvo.ir:8443/atlas.exe',
    'https://xkelvo.ir/atlas.exe',
    'https://cdn_1.kelvo.ir/atlas.exe',
    42,
  ];
  for (const url of urls) {
    const fetches = [];
    const w = bridge({ fetch: (u) => { fetches.push(u); throw new Error('no'); } });
    request(w, { op: 'install', key: 'atlas', url });
    await settle();
    assert.deepEqual(states(w, 'atlas'), [{ kelvoDolvikReply: 1, op: 'state', key: 'atlas', state: 'failed', reason: 'not a Kelvo address' }], String(url));
    assert.deepEqual(fetches, []);
    assert.deepEqual(w.calls, []);
  }
});

test('install over HTTP', async (t) => {
  const server = await startServer();
  t.after(() => server.close());
  const payload = crypto.randomBytes(5 * MiB);
  server.files.set('/dl/Kelvo%20Atlas.exe', { bytes: payload });
  server.files.set('/dl/atlas.exe', { bytes: payload });
  server.files.set('/dl/chunked.exe', { bytes: payload.subarray(0, 100000), chunked: true });
  server.files.set('/dl/', { bytes: Buffer.from('MZ') });

  await t.test('5 MiB: about 2 MiB chunks, one smaller last one, the same bytes', async () => {
    const shell = shellCommands();
    const w = bridge({ commands: shell.commands, fetch: server.fetch });
    request(w, { op: 'install', key: 'atlas', url: 'https://CDN.Kelvo.IR/dl/Kelvo%20Atlas.exe?v=3', size: 5 * MiB, kind: 'nsis' });
    await until(w, finished('atlas'), 'install end');

    assert.deepEqual(server.requests.at(-1).credentials, 'include');
    assert.ok(server.requests.at(-1).signal, 'the download can be aborted');
    const begin = w.calls.find((c) => c.command === 'kelvo_dolvik_begin');
    assert.deepEqual(begin.args, { filename: 'Kelvo Atlas.exe', total: 5 * MiB });

    const sizes = shell.chunks.map((d) => Buffer.from(d, 'base64').length);
    assert.equal(sizes.length, 3, `chunk sizes ${sizes}`);
    for (const s of sizes.slice(0, -1)) assert.ok(s >= 2 * MiB && s < 2 * MiB + 512 * 1024, `chunk of ${s}`);
    assert.ok(sizes.at(-1) < 2 * MiB && sizes.at(-1) > 0);
    for (const d of shell.chunks) assert.match(d, /^[A-Za-z0-9+/]+={0,2}$/);
    assert.ok(Buffer.concat(shell.chunks.map((d) => Buffer.from(d, 'base64'))).equals(payload));

    assert.deepEqual(commandsCalled(w), ['kelvo_dolvik_begin', 'kelvo_dolvik_chunk', 'kelvo_dolvik_chunk', 'kelvo_dolvik_chunk', 'kelvo_dolvik_install']);
    assert.deepEqual(w.calls.at(-1).args, { kind: 'nsis' });
    const finalProgress = replies(w).filter((r) => r.op === 'progress').at(-1);
    assert.deepEqual(finalProgress, { kelvoDolvikReply: 1, op: 'progress', key: 'atlas', received: 5 * MiB, total: 5 * MiB, rate: 0 });
    assert.deepEqual(states(w, 'atlas').map((r) => r.state), ['downloading', 'verifying', 'installing', 'installed']);
    assert.equal(states(w, 'atlas').at(-1).path, 'C:\\Kelvo\\Atlas\\atlas.exe');
  });

  await t.test('the catalogue size may be 4096 bytes off, not 4097', async () => {
    const cases = [[5 * MiB + 4096, 'installed'], [5 * MiB - 4096, 'installed'], [5 * MiB + 4097, 'failed'], [5 * MiB - 4097, 'failed']];
    for (const [size, want] of cases) {
      const w = bridge({ commands: shellCommands().commands, fetch: server.fetch });
      request(w, { op: 'install', key: 'k', url: 'https://kelvo.ir/dl/atlas.exe', size });
      await until(w, finished('k'), 'install end');
      const end = states(w, 'k').at(-1);
      assert.equal(end.state, want, String(size));
      if (want === 'failed') {
        assert.equal(end.reason, 'size differs from the catalogue');
        assert.equal(commandsCalled(w).at(-1), 'kelvo_dolvik_cancel');
        assert.ok(!commandsCalled(w).includes('kelvo_dolvik_install'));
      }
    }
  });

  await t.test('without Content-Length the total is the catalogue size, else unknown', async () => {
    for (const [size, total] of [[100000, 100000], [undefined, null]]) {
      const w = bridge({ commands: shellCommands().commands, fetch: server.fetch });
      request(w, { op: 'install', key: 'c', url: 'https://kelvo.ir/dl/chunked.exe', size });
      await until(w, finished('c'), 'install end');
      assert.deepEqual(w.calls[0].args, { filename: 'chunked.exe', total });
      assert.deepEqual(replies(w).filter((r) => r.op === 'progress').at(-1),
        { kelvoDolvikReply: 1, op: 'progress', key: 'c', received: 100000, total: 100000, rate: 0 });
      assert.deepEqual(w.calls.at(-1).args, { kind: null });
    }
  });

  await t.test('a compressed download announces no length of its own', async () => {
    // Repetitive, so the wire length is far from the decoded one.
    const text = Buffer.from('MZ installer '.repeat(20000));
    server.files.set('/dl/gzip.exe', { bytes: text, coding: 'gzip' });
    server.files.set('/dl/GZIP.exe', { bytes: text, coding: 'GZip' });
    server.files.set('/dl/identity.exe', { bytes: text, coding: 'identity' });
    const cases = [
      ['gzip.exe', text.length, text.length],
      ['gzip.exe', undefined, null],
      ['GZIP.exe', undefined, null],
      ['identity.exe', undefined, text.length],
    ];
    for (const [name, size, total] of cases) {
      const shell = shellCommands();
      const w = bridge({ commands: shell.commands, fetch: server.fetch });
      request(w, { op: 'install', key: 'g', url: `https://kelvo.ir/dl/${name}`, size });
      await until(w, finished('g'), 'install end');
      const what = `${name} size ${size}`;
      assert.deepEqual(w.calls[0].args, { filename: name, total }, what);
      assert.ok(Buffer.concat(shell.chunks.map((d) => Buffer.from(d, 'base64'))).equals(text), what);
      assert.deepEqual(replies(w).filter((r) => r.op === 'progress').at(-1),
        { kelvoDolvikReply: 1, op: 'progress', key: 'g', received: text.length, total: text.length, rate: 0 }, what);
      assert.equal(states(w, 'g').at(-1).state, 'installed', what);
    }
  });

  // Installers may come from another host of the maker than the panel's, so the page gets a
  // CORS-filtered response: Content-Length is among the headers every such response shows,
  // Content-Encoding is not unless the host lists it in Access-Control-Expose-Headers. The page
  // cannot tell "no coding" from "coding not shown", so it announces the length it is shown, and
  // the shell's length check at install refuses the larger decoded file.
  await t.test('a compressed download whose coding is not shown announces the length shown', async () => {
    const text = Buffer.from('MZ installer '.repeat(20000));
    const wire = zlib.gzipSync(text).length;
    server.files.set('/dl/cdn-gzip.exe', { bytes: text, coding: 'gzip' });
    const shown = ['cache-control', 'content-language', 'content-length', 'content-type', 'expires',
      'last-modified', 'pragma'];
    const crossOrigin = async (address, init) => {
      const res = await server.fetch(address, init);
      const headers = new Headers();
      for (const [name, value] of res.headers) if (shown.includes(name)) headers.set(name, value);
      const filtered = new Response(res.body, { status: res.status, headers });
      Object.defineProperty(filtered, 'type', { value: 'cors' });
      return filtered;
    };
    const shell = shellCommands();
    const w = bridge({ commands: shell.commands, fetch: crossOrigin });
    request(w, { op: 'install', key: 'x', url: 'https://cdn.kelvo.ir/dl/cdn-gzip.exe' });
    await until(w, finished('x'), 'install end');
    assert.ok(wire < text.length);
    assert.deepEqual(w.calls[0].args, { filename: 'cdn-gzip.exe', total: wire });
    assert.ok(Buffer.concat(shell.chunks.map((d) => Buffer.from(d, 'base64'))).equals(text));
  });

  await t.test('an address ending in "/" names the file after the key', async () => {
    const w = bridge({ commands: shellCommands().commands, fetch: server.fetch });
    request(w, { op: 'install', key: 'atlas', url: 'https://kelvo.ir/dl/' });
    await until(w, finished('atlas'), 'install end');
    assert.equal(w.calls[0].args.filename, 'atlas.exe');
  });

  await t.test('a failed download', async () => {
    const w = bridge({ commands: shellCommands().commands, fetch: server.fetch });
    request(w, { op: 'install', key: 'm', url: 'https://kelvo.ir/dl/missing.exe' });
    await until(w, finished('m'), 'install end');
    assert.deepEqual(states(w, 'm').map((r) => [r.state, r.reason]), [['downloading', undefined], ['failed', 'download 404']]);
    assert.deepEqual(commandsCalled(w), ['kelvo_dolvik_cancel']);
  });

  await t.test('a cancel during the download', async () => {
    const w = bridge({ commands: shellCommands().commands, fetch: server.fetch });
    request(w, { op: 'install', key: 'h', url: 'https://kelvo.ir/hold/big.exe' });
    await until(w, (r) => r.op === 'state' && r.state === 'downloading', 'downloading');
    while (!commandsCalled(w).includes('kelvo_dolvik_begin')) await new Promise((r) => setTimeout(r, 5));
    request(w, { op: 'cancel', key: 'other' });
    request(w, { op: 'cancel', key: 'h' });
    await until(w, finished('h'), 'install end');
    assert.equal(states(w, 'h').at(-1).state, 'cancelled');
    assert.equal(server.requests.at(-1).signal.aborted, true);
    assert.deepEqual(commandsCalled(w), ['kelvo_dolvik_begin', 'kelvo_dolvik_cancel']);
  });
});

test('install outcomes', async (t) => {
  // A small body that a fake fetch hands over at once.
  const fetchBody = (bytes) => async () => new Response(bytes, { status: 200 });
  const cases = [
    ['exit 3', { kelvo_dolvik_install: () => ({ exit: 3 }) }, 'failed', 'installer exit 3', false],
    ['no result', { kelvo_dolvik_install: () => null }, 'failed', 'installer exit ?', false],
    ['installed without a path', { kelvo_dolvik_install: () => ({ exit: 0 }) }, 'installed', undefined, false],
    ['install refused', { kelvo_dolvik_install: () => { throw 'install: bad signature'; } }, 'failed', 'install: bad signature', true],
    ['chunk refused', { kelvo_dolvik_chunk: () => { throw 'no download in progress'; } }, 'failed', 'no download in progress', true],
    ['begin refused, cancel fails too', { kelvo_dolvik_begin: () => { throw 'begin: busy'; }, kelvo_dolvik_cancel: () => { throw 'x'; } }, 'failed', 'begin: busy', true],
  ];
  for (const [name, overrides, state, reason, cancels] of cases) {
    await t.test(name, async () => {
      const w = bridge({ commands: shellCommands(overrides).commands, fetch: fetchBody(new Uint8Array(10)) });
      request(w, { op: 'install', key: 'z', url: 'https://kelvo.ir/z.msi' });
      await until(w, finished('z'), 'install end');
      const end = states(w, 'z').at(-1);
      assert.equal(end.state, state);
      assert.equal(end.reason, reason);
      if (state === 'installed') assert.equal(end.path, '');
      assert.equal(commandsCalled(w).includes('kelvo_dolvik_cancel'), cancels);
    });
  }
});

test('file names are percent-decoded; a malformed escape fails the request', async () => {
  const names = [];
  const w = bridge({
    commands: shellCommands({ kelvo_dolvik_begin: (a) => { names.push(a.filename); return null; } }).commands,
    fetch: async () => new Response(new Uint8Array(4), { status: 200 }),
  });
  request(w, { op: 'install', key: 'a', url: 'https://kelvo.ir/x/Kelvo%20Atlas%D9%BE.exe?name=%zz' });
  await until(w, finished('a'), 'install end');
  assert.deepEqual(names, ['Kelvo Atlasپ.exe']);

  request(w, { op: 'install', key: 'b', url: 'https://kelvo.ir/x/bad%E0%A4%A.exe' });
  await until(w, finished('b'), 'install end');
  assert.deepEqual(states(w, 'b').map((r) => [r.state, r.reason]), [['failed', 'URI malformed']]);
  assert.deepEqual(names, ['Kelvo Atlasپ.exe']);
});

test('progress every 500 ms with the rate since the last one', async () => {
  let now = 1_000_000;
  const piece = new Uint8Array(1000);
  let left = 6;
  // Each piece arrives 250 ms after the one before.
  const body = new ReadableStream({
    pull(controller) {
      if (!left--) return controller.close();
      now += 250;
      controller.enqueue(piece);
    },
  }, { highWaterMark: 0 }); // pulled only when the bridge reads
  const w = bridge({
    clock: { now: () => now },
    commands: shellCommands().commands,
    fetch: async () => new Response(body, { status: 200, headers: { 'content-length': '6000' } }),
  });
  request(w, { op: 'install', key: 'p', url: 'https://kelvo.ir/p.exe' });
  await until(w, finished('p'), 'install end');
  const progress = replies(w).filter((r) => r.op === 'progress').map(({ received, total, rate }) => [received, total, rate]);
  assert.deepEqual(progress, [[2000, 6000, 4000], [4000, 6000, 4000], [6000, 6000, 4000], [6000, 6000, 0]]);
});

test('a cancel stops the job at the next read even when the download ignores the abort', async () => {
  let open;
  const gate = new Promise((r) => { open = r; });
  const body = new ReadableStream({
    async pull(controller) {
      await gate;
      controller.enqueue(new Uint8Array(3 * MiB));
    },
  }, { highWaterMark: 0 });
  const w = bridge({
    commands: shellCommands().commands,
    fetch: async () => new Response(body, { status: 200 }), // drops the signal
  });
  request(w, { op: 'install', key: 'q', url: 'https://kelvo.ir/q.exe' });
  while (!commandsCalled(w).includes('kelvo_dolvik_begin')) await new Promise((r) => setTimeout(r, 5));
  request(w, { op: 'cancel', key: 'q' });
  open();
  await until(w, finished('q'), 'install end');
  assert.deepEqual(states(w, 'q').at(-1), { kelvoDolvikReply: 1, op: 'state', key: 'q', state: 'cancelled', reason: 'cancelled' });
  assert.deepEqual(commandsCalled(w), ['kelvo_dolvik_begin', 'kelvo_dolvik_cancel']);
});

test('a newer job of the same key keeps its entry when the older one ends', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const bodies = [
    async () => new Response(new Uint8Array(8), { status: 200 }),
    async (url, init) => {
      // Never delivers; only the abort ends it.
      return new Response(new ReadableStream({
        start(controller) { init.signal.addEventListener('abort', () => controller.error(new Error('aborted'))); },
      }, { highWaterMark: 0 }), { status: 200 });
    },
  ];
  let n = 0;
  const w = bridge({
    commands: shellCommands({ kelvo_dolvik_install: () => held.then(() => ({ exit: 0, path: 'p' })) }).commands,
    fetch: (url, init) => bodies[n++](url, init),
  });
  request(w, { op: 'install', key: 'k', url: 'https://kelvo.ir/a.exe' });
  while (!commandsCalled(w).includes('kelvo_dolvik_install')) await new Promise((r) => setTimeout(r, 5));
  request(w, { op: 'install', key: 'k', url: 'https://kelvo.ir/b.exe' });
  while (commandsCalled(w).filter((c) => c === 'kelvo_dolvik_begin').length < 2) await new Promise((r) => setTimeout(r, 5));
  release();
  await until(w, (r) => r.op === 'state' && r.state === 'installed', 'first job installed');
  request(w, { op: 'cancel', key: 'k' });
  await until(w, (r) => r.op === 'state' && r.state === 'cancelled', 'second job cancelled');
});
