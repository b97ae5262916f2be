'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWindow, settle } = require('./harness');

const PAGE = 'https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3';

// A page with the bridge and a shell whose engine is present or not.
function page({ engine = true, commands = {}, ...options } = {}) {
  const w = makeWindow({
    href: PAGE,
    ...options,
    commands: {
      tts_available: () => engine,
      tts_speak: () => null,
      tts_stop: () => null,
      ...commands,
    },
  });
  w.load('speech_bridge.js');
  return w;
}

const speaks = (w) => w.calls.filter((c) => c.command === 'tts_speak').map((c) => c.args);
const pongs = (posted) => posted.filter((p) => p.data && p.data.type === 'kelvo.tts.pong');

test('install guard and desktop marker: a second run adds no listener', () => {
  const w = page();
  assert.equal(w.__KELVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(w.__KELVO_DESKTOP__, true);
  w.load('speech_bridge.js');
  assert.equal(w.listenerCount('message'), 1);
});

test('speak: text limit, trimming, language and rate', async () => {
  const long = 'ا'.repeat(398) + '  ' + 'b'.repeat(100);
  const cases = [
    { msg: { text: 'x'.repeat(500) }, want: { text: 'x'.repeat(400), lang: 'fa-IR', rate: 1 } },
    // Cut to 400 first, then trimmed: the two spaces at 399..400 go.
    { msg: { text: long }, want: { text: 'ا'.repeat(398), lang: 'fa-IR', rate: 1 } },
    { msg: { text: '  salam \n', lang: 'en-US', rate: 1.5 }, want: { text: 'salam', lang: 'en-US', rate: 1.5 } },
    { msg: { text: 'a', rate: 2 }, want: { text: 'a', lang: 'fa-IR', rate: 2 } },
    { msg: { text: 'a', rate: 0 }, want: { text: 'a', lang: 'fa-IR', rate: 1 } },
    { msg: { text: 'a', rate: -1 }, want: { text: 'a', lang: 'fa-IR', rate: 1 } },
    { msg: { text: 'a', rate: 2.5 }, want: { text: 'a', lang: 'fa-IR', rate: 1 } },
    { msg: { text: 'a', rate: '1.5' }, want: { text: 'a', lang: 'fa-IR', rate: 1 } },
    { msg: { text: 'a', rate: 0.05, lang: 7 }, want: { text: 'a', lang: 'fa-IR', rate: 0.05 } },
    { msg: { text: ' \n\t ' }, want: null },
    { msg: { text: '' }, want: null },
    { msg: { text: 42 }, want: null },
  ];
  for (const c of cases) {
    const w = page();
    w.dispatch({ type: 'kelvo.tts.speak', ...c.msg });
    await settle();
    assert.deepEqual(speaks(w), c.want ? [c.want] : [], JSON.stringify(c.msg));
  }
});

test('trusted origins', async () => {
  const cases = [
    ['https://app.kelvo.ir', true], // the page's own
    ['https://kelvo.ir', true],
    ['https://deep.sub.kelvo.ir:8443', true],
    ['http://localhost:3000', true],
    ['http://127.0.0.1', true],
    ['https://evil.example', false],
    ['https://kelvo.ir.evil.example', false],
    ['https://notkelvo.ir', false],
    ['null', false],
    ['', false],
  ];
  for (const [origin, trusted] of cases) {
    const w = page();
    w.dispatch({ type: 'kelvo.tts.speak', text: 'hi' }, { origin });
    await settle();
    assert.equal(speaks(w).length, trusted ? 1 : 0, origin);
  }
});

test('only objects with a kelvo.tts. type are looked at', async () => {
  const w = page();
  for (const data of [null, 'kelvo.tts.speak', { type: 'kelvo.ttsx.speak', text: 'a' }, { type: 5 }, { text: 'a' }]) {
    w.dispatch(data);
  }
  await settle();
  assert.deepEqual(w.calls, []);
});

test('the engine is probed once per page', async () => {
  const w = page();
  w.dispatch({ type: 'kelvo.tts.ping' });
  w.dispatch({ type: 'kelvo.tts.speak', text: 'one' });
  await settle();
  w.dispatch({ type: 'kelvo.tts.speak', text: 'two' });
  await settle();
  assert.deepEqual(w.calls.map((c) => c.command), ['tts_available', 'tts_speak', 'tts_speak']);
  assert.deepEqual(w.calls[0].args, {});
});

test('ping', async (t) => {
  await t.test('answers the source with its origin as target', async () => {
    const w = page();
    const frame = { posted: [], postMessage(data, origin) { this.posted.push({ data: structuredClone(data), targetOrigin: origin }); } };
    w.dispatch({ type: 'kelvo.tts.ping' }, { origin: 'https://games.kelvo.ir', source: frame });
    await settle();
    assert.deepEqual(frame.posted, [{ data: { type: 'kelvo.tts.pong' }, targetOrigin: 'https://games.kelvo.ir' }]);
    assert.deepEqual(w.posted, []);
  });

  await t.test('without a source answers the window; a "null" own origin gets "*"', async () => {
    const w = page({ href: 'file:///tmp/panel.html' });
    assert.equal(w.location.origin, 'null');
    w.dispatch({ type: 'kelvo.tts.ping' }, { origin: 'null', source: null });
    await settle();
    assert.deepEqual(pongs(w.posted), [{ data: { type: 'kelvo.tts.pong' }, targetOrigin: '*' }]);
  });

  const silent = [
    ['no engine', { engine: false }],
    ['probe rejects', { commands: { tts_available: () => { throw 'no tts'; } } }],
    ['no invoke function', { shell: 'none' }],
    ['invoke throws', { shell: 'throwing' }],
  ];
  for (const [name, options] of silent) {
    await t.test(`gets no answer: ${name}`, async () => {
      const w = page(options);
      w.dispatch({ type: 'kelvo.tts.ping' });
      w.dispatch({ type: 'kelvo.tts.speak', text: 'hi' });
      await settle();
      assert.deepEqual(pongs(w.posted), []);
      assert.deepEqual(speaks(w), []);
    });
  }

  await t.test('a failing post is swallowed', async () => {
    const w = page();
    const frame = { postMessage() { throw new Error('detached'); } };
    w.dispatch({ type: 'kelvo.tts.ping' }, { source: frame });
    await settle();
    w.dispatch({ type: 'kelvo.tts.speak', text: 'still here' });
    await settle();
    assert.equal(speaks(w).length, 1);
  });
});

test('stop', async (t) => {
  await t.test('before any probe calls nothing', async () => {
    const w = page();
    w.dispatch({ type: 'kelvo.tts.stop' });
    await settle();
    assert.deepEqual(w.calls, []);
  });
  await t.test('after a probe found speech calls tts_stop', async () => {
    const w = page();
    w.dispatch({ type: 'kelvo.tts.ping' });
    await settle();
    w.dispatch({ type: 'kelvo.tts.stop' });
    await settle();
    assert.deepEqual(w.calls.map((c) => c.command), ['tts_available', 'tts_stop']);
    assert.deepEqual(w.calls[1].args, {});
  });
  await t.test('while the first probe runs it waits for it, after the speak sent before it', async () => {
    let answer;
    const w = page({ commands: { tts_available: () => new Promise((r) => { answer = r; }) } });
    w.dispatch({ type: 'kelvo.tts.speak', text: 'hi' });
    w.dispatch({ type: 'kelvo.tts.stop' });
    await settle();
    assert.deepEqual(w.calls.map((c) => c.command), ['tts_available']);
    answer(true);
    await settle();
    assert.deepEqual(w.calls.map((c) => c.command), ['tts_available', 'tts_speak', 'tts_stop']);
  });
  await t.test('after a probe found none calls nothing more', async () => {
    const w = page({ engine: false });
    w.dispatch({ type: 'kelvo.tts.ping' });
    await settle();
    w.dispatch({ type: 'kelvo.tts.stop' });
    await settle();
    assert.deepEqual(w.calls.map((c) => c.command), ['tts_available']);
  });
});

test('a rejected speak is not reported and leaves no unhandled rejection', async () => {
  const seen = [];
  const onRejection = (r) => seen.push(r);
  process.on('unhandledRejection', onRejection);
  try {
    const w = page({ commands: { tts_speak: () => { throw 'spd-say failed'; } } });
    w.dispatch({ type: 'kelvo.tts.speak', text: 'hi' });
    await settle();
    await settle();
    assert.equal(speaks(w).length, 1);
    assert.deepEqual(w.posted, []);
  } finally {
    process.off('unhandledRejection', onRejection);
  }
  assert.deepEqual(seen, []);
});
