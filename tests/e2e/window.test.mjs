// The program in its real window, driven as a person would through
// WebKitWebDriver. Needs SWEEPKIN_BINARY; screenshots go to SWEEPKIN_E2E_ARTIFACTS.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { Desktop } from './harness.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program to test');

let d;

// The version and the identifier the build gives the program.
const { version, identifier } = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'));

// Whether the screen shows more than a blank page: many distinct colours.
function painted(rgb) {
  const seen = new Set();
  for (let i = 0; i + 2 < rgb.length && seen.size <= 64; i += 3)
    seen.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size > 64;
}

// Posts one raw message to the shell's bridge and answers its reply.
const bridge = (message) =>
  d.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then(
       (text) => done(JSON.parse(text)), (e) => done({ threw: String(e) }));`,
    [JSON.stringify(message)],
  );

before(async () => {
  // The program, its driver and its web processes start under an open
  // file-creation mask: every folder the app makes must be private by itself.
  const mask = process.umask(0);
  try {
    d = await Desktop.start({ artifacts });
  } finally {
    process.umask(mask);
  }
  // The home view's mascot bobs and blinks for ever, so two looks at the
  // screen would seldom match: with animations off (the page honours reduced
  // motion, which WebKit takes from this setting) the view holds still.
  const gtk = join(d.env.XDG_CONFIG_HOME, 'gtk-3.0');
  mkdirSync(gtk, { recursive: true });
  writeFileSync(join(gtk, 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  await d.open(binary);
  // The page's module has run once its top bar exists.
  await d.until(async () => ((await d.find('.topbar .brand')) ? true : undefined), 'the page');
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

// First, while the program has run only to its home view. A person who set
// the cache folder aside (a clean-up may) finds it holding nothing new but
// the app's own folder: the window's caches, its GL shader cache among them,
// live in there.
test("the window makes nothing in the cache folder but the app's own", async () => {
  await d.until(async () => (painted(await d.screenPixels()) ? true : undefined), 'the home view on the screen');
  assert.deepEqual(readdirSync(d.env.XDG_CACHE_HOME), [identifier]);
});

// Under an open file-creation mask (set as the program started), the app's
// data and cache folders, the web view's folders in them and the folders
// WebKit makes first in those are all closed to other users.
test('every folder the app and its web view make is private', async () => {
  const open = [];
  const look = (folder, depth) => {
    if ((statSync(folder).mode & 0o777) !== 0o700) open.push(folder);
    if (depth === 0) return;
    for (const e of readdirSync(folder, { withFileTypes: true }))
      if (e.isDirectory()) look(join(folder, e.name), depth - 1);
  };
  for (const base of [d.env.XDG_DATA_HOME, d.env.XDG_CACHE_HOME]) {
    assert.ok(readdirSync(join(base, identifier)).includes('webview'), base);
    look(join(base, identifier), 0);
    look(join(base, identifier, 'webview'), 1);
  }
  assert.deepEqual(open, []);
});

// The desktop's setting to reduce animation (set in before()) is what the
// page's reduced-motion preference follows, so the endless animations stop.
test("the desktop's setting to reduce animation reaches the page: nothing moves", async () => {
  const seen = await d.script(
    `return [matchMedia('(prefers-reduced-motion: reduce)').matches, document.getAnimations().length];`,
  );
  assert.deepEqual(seen, [true, 0]);
});

test('the window opens at 1100 x 720 and cannot be made smaller than 860 x 560', async () => {
  const rect = await d.get('/window/rect');
  assert.equal(rect.width, 1100);
  assert.equal(rect.height, 720);
  const shrunk = await d.post('/window/rect', { width: 400, height: 300 });
  assert.equal(shrunk.width, 860);
  assert.equal(shrunk.height, 560);
  const back = await d.post('/window/rect', { width: 1100, height: 720 });
  assert.equal(back.width, 1100);
});

test('the page comes from the application scheme with its title', async () => {
  assert.equal(await d.get('/url'), 'sweepkin://localhost/index.html');
  assert.equal(await d.get('/title'), 'Sweepkin — AI Disk Cleaner');
});

test('embedded files come with their content type; the two icons are one file', async () => {
  const got = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type'), await r.text()]; };
     Promise.all(['/logo.svg', '/favicon.svg', '/assets/index-CHCiE9tj.css', '/nope.txt'].map(get)).then(done, (e) => done(String(e)));`,
  );
  const [logo, favicon, css, missing] = got;
  assert.deepEqual(logo.slice(0, 2), [200, 'image/svg+xml']);
  assert.equal(logo[2], favicon[2]);
  assert.ok(logo[2].startsWith('<svg'));
  assert.deepEqual(css.slice(0, 2), [200, 'text/css']);
  assert.equal(missing[0], 404);
});

test('a command answers its value with the keys in their order', async () => {
  // Exactly the back end's text: keys in their order.
  assert.deepEqual(await bridge({ cmd: 'core_info', args: {} }), { ok: { version, os: 'linux' } });
  const raw = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'core_info', args: {} })).then(done, (e) => done(String(e)));`,
  );
  assert.equal(raw, `{"ok":{"version":"${version}","os":"linux"}}`);
});

test('an error text reaches the page unchanged', async () => {
  const want = 'invalid args `since` for command `scan_progress`: invalid value: integer `-1`, expected u64';
  // The raw answer carries the text itself, with nothing in front of it.
  assert.deepEqual(await bridge({ cmd: 'scan_progress', args: { since: -1 } }), { err: want });
  assert.deepEqual(await bridge({ cmd: 'no_such_command', args: {} }), { err: 'command no_such_command not found' });
});

test('an event reaches the listening page', async () => {
  const payload = { stage: 'Read batch 1 of 2', done: 1, total: 3, groups: ['Taxes "2025"', 'Misc'] };
  const seen = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     const post = (m) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(m));
     const seen = [];
     const page = window.__sweepkin_event;
     window.__sweepkin_event = (event, payload) => { seen.push([event, payload]); page(event, payload); };
     (async () => {
       await post({ cmd: 'plugin:event|listen', args: { event: 'ai-progress', id: 4141 } });
       await post({ cmd: 'plugin:event|emit', args: { event: 'ai-progress', payload: arguments[0] } });
       // A copy of the first would come before the marker sent after it.
       await post({ cmd: 'plugin:event|emit', args: { event: 'ai-progress', payload: 'marker' } });
       while (!seen.some(([, p]) => p === 'marker')) await new Promise((r) => setTimeout(r, 20));
       await post({ cmd: 'plugin:event|unlisten', args: { event: 'ai-progress', id: 4141 } });
       window.__sweepkin_event = page;
       done(seen);
     })();`,
    [payload],
  );
  assert.deepEqual(seen, [
    ['ai-progress', payload],
    ['ai-progress', 'marker'],
  ]);
});

test('events sent before anyone listens are delivered, in order, once someone does', async () => {
  const seen = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     const post = (m) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(m));
     const seen = [];
     const page = window.__sweepkin_event;
     window.__sweepkin_event = (event, payload) => { seen.push([event, payload]); page(event, payload); };
     (async () => {
       await post({ cmd: 'plugin:event|emit', args: { event: 'later', payload: 1 } });
       await post({ cmd: 'plugin:event|emit', args: { event: 'later', payload: { n: 2 } } });
       const before = seen.length;
       await post({ cmd: 'plugin:event|listen', args: { event: 'later', id: 4242 } });
       await post({ cmd: 'plugin:event|emit', args: { event: 'later', payload: 3 } });
       // Anything delivered twice or late would come before the marker sent last.
       await post({ cmd: 'plugin:event|emit', args: { event: 'later', payload: 'marker' } });
       while (!seen.some(([, p]) => p === 'marker')) await new Promise((r) => setTimeout(r, 20));
       await post({ cmd: 'plugin:event|unlisten', args: { event: 'later', id: 4242 } });
       window.__sweepkin_event = page;
       done({ before, seen });
     })();`,
  );
  assert.equal(seen.before, 0);
  assert.deepEqual(seen.seen, [
    ['later', 1],
    ['later', { n: 2 }],
    ['later', 3],
    ['later', 'marker'],
  ]);
});

test('opening a file: URL is refused with the refusal text; a web URL opens outside', async () => {
  assert.deepEqual(await bridge({ cmd: 'plugin:opener|open_url', args: { url: 'file:///etc/hostname' } }), {
    err: 'Not allowed to open url file:///etc/hostname',
  });
  assert.deepEqual(await bridge({ cmd: 'plugin:process|exit', args: { code: 0 } }), {
    err: 'process.exit not allowed',
  });
  assert.deepEqual(await bridge({ cmd: 'plugin:opener|open_url', args: { url: 'https://example.invalid/a' } }), {
    ok: null,
  });
  await d.until(
    async () => ((await d.opened()).includes('https://example.invalid/a') ? true : undefined),
    'the browser',
  );
  assert.ok(!(await d.opened()).some((l) => l.includes('file:')));
});

test('a web link opens in the browser and the page stays', async () => {
  await d.script(
    `const a = document.createElement('a');
     a.id = 'outside'; a.href = 'https://example.invalid/clicked'; a.textContent = 'outside';
     document.body.appendChild(a);`,
  );
  await d.click('#outside');
  await d.until(
    async () => ((await d.opened()).includes('https://example.invalid/clicked') ? true : undefined),
    'the clicked link in the browser',
  );
  // A page script cannot take the view away either.
  await d.script(`location.href = 'https://example.invalid/scripted';`);
  // A link clicked after it reaches the browser once the view has decided
  // where the script's address goes.
  await d.script(
    `const a = document.createElement('a');
     a.id = 'marker'; a.href = 'https://example.invalid/marker'; a.textContent = 'marker';
     document.body.appendChild(a);`,
  );
  await d.click('#marker');
  await d.until(
    async () => ((await d.opened()).includes('https://example.invalid/marker') ? true : undefined),
    'the link clicked after the script in the browser',
  );
  assert.equal(await d.get('/url'), 'sweepkin://localhost/index.html');
  assert.ok(await d.find('.topbar .brand'));
});

test('the page declares its policy: no remote script, frame or connection', async () => {
  const got = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
     const refused = [];
     const note = (e) => refused.push(e.effectiveDirective + ' ' + e.blockedURI);
     document.addEventListener('securitypolicyviolation', note);
     const remote = document.createElement('script');
     remote.src = 'https://example.invalid/remote.js';
     document.head.appendChild(remote);
     const inline = document.createElement('script');
     inline.textContent = 'window.__inline_ran = true;';
     document.head.appendChild(inline);
     const frame = document.createElement('iframe');
     frame.src = 'https://example.invalid/frame.html';
     document.body.appendChild(frame);
     fetch('https://example.invalid/data').catch(() => {});
     (async () => {
       while (refused.length < 4) await new Promise((r) => setTimeout(r, 20));
       document.removeEventListener('securitypolicyviolation', note);
       remote.remove(); inline.remove(); frame.remove();
       done({ policy: meta && meta.content, refused: refused.sort(), ran: window.__inline_ran === true });
     })();`,
  );
  assert.match(got.policy, /script-src 'self';/);
  assert.match(got.policy, /frame-src 'none';/);
  assert.match(got.policy, /connect-src 'self';/);
  // WebKit names the frame's origin only.
  assert.deepEqual(got.refused, [
    'connect-src https://example.invalid/data',
    'frame-src https://example.invalid',
    'script-src-elem https://example.invalid/remote.js',
    'script-src-elem inline',
  ]);
  assert.equal(got.ran, false);
});

test('a frame inside the page gets no answer from the bridge', async () => {
  const got = await d.asyncScript(
    `const done = arguments[arguments.length - 1];
     const frame = document.createElement('iframe');
     document.body.appendChild(frame);
     const heard = [];
     // The frame's own handler, as a script inside the frame would use it.
     const handler = frame.contentWindow.webkit.messageHandlers.ipc;
     handler.postMessage(JSON.stringify({ cmd: 'core_info', args: {} })).then(
       (t) => heard.push('answered ' + t), (e) => heard.push('failed ' + String(e)));
     (async () => {
       // The page's own call, sent after the frame's, is answered; an answer
       // to the frame would have come first.
       const page = await window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'core_info', args: {} }));
       await new Promise((r) => setTimeout(r, 0));
       frame.remove();
       done({ page, heard });
     })();`,
  );
  assert.equal(got.page, `{"ok":{"version":"${version}","os":"linux"}}`);
  assert.ok(!got.heard.some((h) => h.includes('"ok"') || h.includes('"err"')), JSON.stringify(got.heard));
});

// The program the driver started, and whether it still runs (an ended child
// the driver has not yet reaped is a zombie).
function program() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (Number(ppid) === d.driver.pid && stat.slice(stat.indexOf('(') + 1, close) === 'sweepkin' && state !== 'Z')
        return Number(name);
    } catch {
      // It ended while we looked.
    }
  }
  return undefined;
}

// xdotool on the window's display, its output once it has ended.
function xdotool(...args) {
  return new Promise((resolve, reject) => {
    const c = spawn('xdotool', args, { env: d.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    c.stdout.on('data', (b) => (out += b));
    c.stderr.on('data', (b) => (err += b));
    c.on('error', reject);
    c.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`xdotool ${args.join(' ')}: ${err}`))));
  });
}

// Last: each key ends the program, and the next case starts it again.
for (const key of ['ctrl+w', 'ctrl+q']) {
  test(`${key} on the keyboard closes the window, which ends the program`, async () => {
    const pid = program();
    assert.ok(pid, 'the driver runs the program');
    const [window] = (await xdotool('search', '--sync', '--onlyvisible', '--pid', String(pid))).split('\n');
    await xdotool('windowfocus', '--sync', window);
    await xdotool('key', '--clearmodifiers', key);
    await d.until(async () => (program() === undefined ? true : undefined), `the program to end on ${key}`);
    await d.restart();
  });
}
