// The program as its package installs it, unpacked into a folder of its own
// (SWEEPKIN_INSTALLED_ROOT, given by tests/package/check.sh): started through
// the command its desktop entry runs, it shows the home view in its real
// window, the window carries the class the entry names and the package's icons
// from the icon theme, and pictures are made by the thumbnail maker the
// package puts beside the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { png } from '../e2e/cleanup_home.mjs';
import { Desktop } from '../e2e/harness.mjs';

const root = process.env.SWEEPKIN_INSTALLED_ROOT;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'installed');
if (!root) throw new Error('SWEEPKIN_INSTALLED_ROOT names the folder the package was unpacked into');

// The one desktop entry's keys.
const applications = join(root, 'usr/share/applications');
const [entryName] = readdirSync(applications).filter((n) => n.endsWith('.desktop'));
const entry = Object.fromEntries(
  readFileSync(join(applications, entryName), 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
);

let d;

// Calls a command through the window's bridge.
const call = (cmd, args = {}) =>
  d.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(
       (text) => done(JSON.parse(text)), (e) => done({ err: String(e) }));`,
    [cmd, args],
  );

before(async () => {
  // The desktop's icon theme sees the package's icons, as once installed.
  const dataDirs = [
    join(root, 'usr/share'),
    ...(process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share').split(':'),
  ];
  d = await Desktop.start({ artifacts, env: { XDG_DATA_DIRS: dataDirs.join(':') } });
  // The entry runs a command on the path; installed, that is /usr/bin.
  assert.match(entry.Exec, /^[a-z-]+$/);
  await d.open(join(root, 'usr/bin', entry.Exec));
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

test('it starts at the home view', async () => {
  const heading = await d.until(async () => (await d.text('h1')) || undefined, 'the home view');
  assert.equal(heading, 'Let the sweepkin tidy up your computer');
});

test('its window carries the class its desktop entry names, and the icons of the theme', async () => {
  assert.ok(entry.StartupWMClass);
  const tree = execFileSync('xwininfo', ['-display', d.env.DISPLAY, '-root', '-tree'], { encoding: 'utf8' });
  const wmClass = `("${entry.StartupWMClass}" "${entry.StartupWMClass}")`;
  const line = tree.split('\n').find((l) => l.includes(' "Sweepkin": ') && l.includes(wmClass));
  assert.ok(line, `no window "Sweepkin" of class ${wmClass} in:\n${tree}`);
  // The built-in icon is 32 by 32 only; the theme gives the package's larger ones too.
  const icon = execFileSync('xprop', ['-display', d.env.DISPLAY, '-id', line.trim().split(' ')[0], '_NET_WM_ICON'], {
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  const sizes = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
  assert.ok(sizes.includes('128x128'), `the window's icons: ${sizes.join(', ')}`);
});

test('a picture is made by the maker beside the program', async () => {
  const folder = join(d.home, 'Pictures');
  mkdirSync(folder, { recursive: true });
  const photo = join(folder, 'photo.png');
  writeFileSync(photo, png());
  const scan = await call('analyze_folder', { path: folder });
  assert.ok(!('err' in scan), JSON.stringify(scan).slice(0, 200));
  const thumb = await call('thumbnail', { path: photo, size: 64 });
  assert.match(String(thumb.ok), /^data:image\/png;base64,/, JSON.stringify(thumb).slice(0, 200));
});
