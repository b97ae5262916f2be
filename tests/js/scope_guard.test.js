'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeWindow, memoryStorage, START } = require('./harness');

const HOST = 'https://app.kelvo.ir';

// The pure target function as the page sees it.
function scopeTarget() {
  const w = makeWindow({ href: `${HOST}/app/brightacre` });
  w.load('scope_guard.js');
  return w.__klScopeTarget;
}

test('target function', () => {
  const target = scopeTarget();
  const S = START;
  const cases = [
    // [start, here, referrer, expected]
    [S, `${HOST}/`, '', S],
    [S, HOST, '', S],
    [S, `${HOST}/index.html`, '', S],
    [S, `${HOST}/index.htm`, '', S],
    [S, `${HOST}/home`, '', S],
    [S, `${HOST}/?lang=fa`, '', S],
    [S, `${HOST}/#top`, '', S],
    [S, `${HOST}/?next=/app/brightacre`, '', ''],
    [S, `${HOST}/?ticket`, '', ''],
    [S, `${HOST}/?kelvo_sso=1`, '', ''],
    [S, `${HOST}/app/other?redirect=x`, `${HOST}/`, ''],
    [S, `${HOST}/home/x`, '', ''],
    [S, `${HOST}/HOME`, '', ''],
    // The own panel and below it.
    [S, `${HOST}/app/brightacre`, `${HOST}/`, ''],
    [S, `${HOST}/app/brightacre/`, `${HOST}/`, ''],
    [S, `${HOST}/app/brightacre/maps?x=1`, `${HOST}/`, ''],
    // Only begins with the same letters: not the own panel.
    [S, `${HOST}/app/brightacrex`, `${HOST}/`, S],
    [S, `${HOST}/app/brightacrex`, '', ''],
    // Another panel reached from the launcher's entry page, or from elsewhere.
    [S, `${HOST}/app/weather`, `${HOST}/`, S],
    [S, `${HOST}/app/weather`, `${HOST}/index.html?from=tile`, S],
    [S, `${HOST}/app/weather`, `${HOST}/app/brightacre`, ''],
    [S, `${HOST}/app/weather`, 'https://evil.example/', ''],
    [S, `${HOST}/app/weather`, 'not a url', ''],
    // Other paths, hosts, schemes and ports.
    [S, `${HOST}/api/items`, '', ''],
    [S, `${HOST}/photos`, '', ''],
    [S, 'https://kelvo.ir/', '', ''],
    [S, 'https://www.app.kelvo.ir/', '', ''],
    [S, 'http://app.kelvo.ir/', '', ''],
    [S, 'https://app.kelvo.ir:444/', '', ''],
    // Starts that are not a panel page, the browser panel, broken input.
    [`${HOST}/app/browser?standalone=1`, `${HOST}/`, '', ''],
    [`${HOST}/app/browser/x`, `${HOST}/`, '', ''],
    [`${HOST}/app/`, `${HOST}/`, '', ''],
    [`${HOST}/app//x`, `${HOST}/`, '', ''],
    [`${HOST}/panel/brightacre`, `${HOST}/`, '', ''],
    ['not a url', `${HOST}/`, '', ''],
    [S, 'not a url', '', ''],
    ['foo:/app/x', 'foo:/', '', ''],
  ];
  for (const [start, here, referrer, want] of cases) {
    assert.equal(target(start, here, referrer), want, `${start} | ${here} | ${referrer}`);
  }
  // The start address comes back in its URL serialisation.
  assert.equal(target('HTTPS://APP.kelvo.ir/app/brightacre?standalone=1', `${HOST}/`, ''),
    `${HOST}/app/brightacre?standalone=1`);
});

// One page load of the guard: a fresh window at `href` in the given session.
function load(href, options = {}) {
  const w = makeWindow({ href, ...options });
  w.__KL_PANEL_URL = options.start === undefined ? START : options.start;
  w.load('scope_guard.js');
  return w;
}

test('top frame at the launcher goes back to the start address without history', () => {
  const w = load(`${HOST}/`);
  assert.deepEqual(w.replaced, [START]);
  assert.equal(w.__KL_SCOPE_GUARD__, true);
  assert.equal(typeof w.__klScopeTarget, 'function');
});

test('pages the guard leaves alone', async (t) => {
  const cases = [
    ['a keep parameter', `${HOST}/?next=%2Fapp%2Fx`, {}],
    ['the own panel', START, {}],
    ['another host', 'https://kelvo.ir/', {}],
    ['an iframe', `${HOST}/`, { top: makeWindow({ href: START }) }],
    ['no start address', `${HOST}/`, { start: null }],
    ['an empty start address', `${HOST}/`, { start: '' }],
    ['a start address that is no string', `${HOST}/`, { start: { href: START } }],
    ['the browser panel', `${HOST}/`, { start: `${HOST}/app/browser` }],
  ];
  for (const [name, href, options] of cases) {
    await t.test(name, () => {
      const w = load(href, options);
      assert.deepEqual(w.replaced, []);
    });
  }
  await t.test('a second run in the same page does nothing', () => {
    const w = load(START);
    w.location.href = `${HOST}/`;
    w.load('scope_guard.js');
    assert.deepEqual(w.replaced, []);
  });
});

test('three bounces within 15 seconds, then the page stands', () => {
  const storage = memoryStorage();
  let now = 1_700_000_000_000;
  const clock = { now: () => now };
  const results = [];
  for (let i = 0; i < 4; i++) {
    results.push(load(`${HOST}/`, { storage, clock }).replaced.length);
    now += 3000;
  }
  assert.deepEqual(results, [1, 1, 1, 0]);
  assert.deepEqual(JSON.parse(storage.getItem('kelvo.scope.bounce')), { n: 3, t: 1_700_000_000_000 + 6000 });

  // 15 seconds after the last bounce the count starts again.
  now = 1_700_000_000_000 + 6000 + 15000;
  assert.equal(load(`${HOST}/`, { storage, clock }).replaced.length, 1);
  assert.deepEqual(JSON.parse(storage.getItem('kelvo.scope.bounce')), { n: 1, t: now });
});

test('stored counters that do not count', () => {
  const cases = [
    ['null', 'null', 1],
    ['a string', '"x"', 1],
    ['no time', '{"n":5}', 1],
    ['a time as text', '{"n":5,"t":"0"}', 1],
    ['no count', '{"t":NOW}', 1],
    ['a fractional count', '{"n":2.9,"t":NOW}', 3],
  ];
  const now = 1_700_000_000_000;
  for (const [name, raw, stored] of cases) {
    const storage = memoryStorage();
    storage.setItem('kelvo.scope.bounce', raw.replace('NOW', String(now - 1000)));
    const w = load(`${HOST}/`, { storage, clock: { now: () => now } });
    assert.equal(w.replaced.length, 1, name);
    assert.equal(JSON.parse(storage.getItem('kelvo.scope.bounce')).n, stored, name);
  }
});

test('without session storage the count rides on klb: 1, 2, stop', async (t) => {
  for (const storage of ['throws', 'missing']) {
    await t.test(storage, () => {
      const first = load(`${HOST}/`, { storage });
      assert.deepEqual(first.replaced, [`${START}&klb=1`]);
      const second = load(`${HOST}/?klb=1`, { storage });
      assert.deepEqual(second.replaced, [`${START}&klb=2`]);
      const third = load(`${HOST}/?klb=2`, { storage });
      assert.deepEqual(third.replaced, []);
    });
  }
  await t.test('a storage that fails on write', () => {
    const storage = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
    assert.deepEqual(load(`${HOST}/index.html?x=1&klb=1`, { storage }).replaced, [`${START}&klb=2`]);
  });
  await t.test('a stored value that is no JSON', () => {
    const storage = memoryStorage();
    storage.setItem('kelvo.scope.bounce', '{broken');
    assert.deepEqual(load(`${HOST}/`, { storage }).replaced, [`${START}&klb=1`]);
  });
});

test('never breaks the page', async (t) => {
  await t.test('a location.replace that throws', () => {
    assert.doesNotThrow(() => load(`${HOST}/`, { replaceThrows: true }));
  });
  await t.test('an unreadable referrer counts as empty', () => {
    const w = makeWindow({ href: `${HOST}/app/weather` });
    Object.defineProperty(w.document, 'referrer', { get() { throw new Error('denied'); } });
    w.__KL_PANEL_URL = START;
    assert.doesNotThrow(() => w.load('scope_guard.js'));
    assert.deepEqual(w.replaced, []);
  });
});
