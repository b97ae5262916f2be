'use strict';
// The offline template's bytes, and the texts that the two program variants embed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeWindow, settle, scriptText, SCRIPTS_DIR } = require('./harness');

const PARTS = ['speech_bridge.js', 'scope_guard.js', 'dolvik_bridge.js'];

test('offline template', async (t) => {
  const bytes = fs.readFileSync(path.join(SCRIPTS_DIR, 'offline.html'));
  const text = bytes.toString('utf8');
  const lines = text.split('\n');

  await t.test('18 lines, no line feed after the last, no carriage returns', () => {
    assert.equal(lines.length, 18);
    assert.notEqual(bytes[bytes.length - 1], 0x0a);
    assert.ok(!text.includes('\r'));
    assert.ok(lines[0].startsWith('<!doctype html><html lang="fa" dir="rtl">'));
    assert.equal(lines[17], '</script></body></html>');
  });

  await t.test('the placeholders stand where the filling code expects them', () => {
    assert.equal(lines[1], '<title>{title}</title><style>');
    assert.equal(lines[9], '<h1>{title}</h1>');
    assert.equal(lines[13], '<small>{error line}</small>');
    assert.equal(lines[15], 'var U="{start address}";function go(){location.replace(U);}');
    assert.equal(text.split('{title}').length - 1, 2);
    assert.equal(text.split('{error line}').length - 1, 1);
    assert.equal(text.split('{start address}').length - 1, 1);
  });

  await t.test('the texts the user reads, exactly', () => {
    assert.equal(lines[10], '<p>به کارسازِ کلوو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>');
    assert.equal(lines[11], '<p class="en">The Kelvo server cannot be reached. Check the internet connection — we retry every 10 seconds.</p>');
    assert.equal(lines[12], '<button id="r">دوباره بکوش · Retry</button>');
    assert.equal(lines[8], '<div style="font-size:44px">📡</div>');
    assert.equal(lines[16], "document.getElementById('r').onclick=go;setInterval(go,10000);");
  });
});

test('each script is a self-contained piece ending in a line feed, with the domain token', () => {
  for (const name of PARTS) {
    const text = fs.readFileSync(path.join(SCRIPTS_DIR, name), 'utf8');
    assert.ok(text.endsWith('})();\n'), name);
    assert.ok(!text.includes('\r'), name);
  }
  assert.ok(fs.readFileSync(path.join(SCRIPTS_DIR, 'speech_bridge.js'), 'utf8').includes('@KL_MAKER_DOMAIN@'));
  assert.ok(fs.readFileSync(path.join(SCRIPTS_DIR, 'dolvik_bridge.js'), 'utf8').includes('@KL_MAKER_DOMAIN@'));
});

const variants = [
  { name: 'release', printer: process.env.KL_PRINT_SCRIPTS_RELEASE, domain: process.env.KL_MAKER_DOMAIN },
  { name: 'e2e', printer: process.env.KL_PRINT_SCRIPTS_E2E, domain: process.env.KL_E2E_MAKER_DOMAIN },
];

for (const v of variants) {
  test(`the ${v.name} program embeds the scripts joined in order and the template as is`,
    { skip: v.printer ? false : 'run through ctest, which names the printers' }, async () => {
      const page = execFileSync(v.printer, ['page']).toString('utf8');
      assert.equal(page, PARTS.map((p) => scriptText(p, v.domain)).join(''));
      assert.ok(!page.includes('@KL_MAKER_DOMAIN@'));
      const offline = execFileSync(v.printer, ['offline']);
      assert.ok(offline.equals(fs.readFileSync(path.join(SCRIPTS_DIR, 'offline.html'))));

      // The joined script runs as one piece on the app-store page.
      const w = makeWindow({ href: `https://app.${v.domain}/app/dolvik-desktop` });
      w.run(page);
      await settle();
      assert.equal(w.__KELVO_DESKTOP__, true);
      assert.equal(typeof w.__klScopeTarget, 'function');
      assert.deepEqual(w.posted.map((p) => p.data), [{ kelvoDolvikReply: 1, op: 'hello', ok: true }]);
    });
}

test('the joined script never throws into the page', async (t) => {
  const page = ['speech_bridge.js', 'scope_guard.js', 'dolvik_bridge.js'].map((p) => scriptText(p)).join('');
  const hostile = [
    ['no invoke function, no session storage', { shell: 'none', storage: 'missing' }],
    ['a throwing invoke and storage', { shell: 'throwing', storage: 'throws' }],
    ['a location that refuses to move', { replaceThrows: true, storage: 'throws' }],
    ['no message events', { breakListeners: true }],
  ];
  for (const href of ['https://app.kelvo.ir/', 'https://app.kelvo.ir/app/dolvik-desktop']) {
    for (const [name, options] of hostile) {
      await t.test(`${href}: ${name}`, async () => {
        const w = makeWindow({ href, ...options });
        if (options.breakListeners) w.addEventListener = () => { throw new Error('no events here'); };
        w.__KL_PANEL_URL = 'https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3';
        assert.doesNotThrow(() => w.run(page));
        // The page's own code runs on, and messages keep flowing without errors.
        assert.equal(w.run('1 + 1'), 2);
        assert.doesNotThrow(() => {
          w.dispatch({ type: 'kelvo.tts.ping' });
          w.dispatch({ kelvoDolvik: 1, op: 'installed', id: 1 });
        });
        await settle();
      });
    }
  }
});
