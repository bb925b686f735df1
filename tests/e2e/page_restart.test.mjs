// The page's life beside the program under the real window. Its process
// killed at home, during the review, while a scan runs, while "Do it" carries
// the plan out, while a put back runs and while an undo runs (each held open
// at the Desktop by the harness): the page starts again, says so and lands
// where the person was; a page killed three
// times in a row is not started again and the window says why. The page
// holds its endless animations still while another window has the focus, and
// the window does not close while a clean-up moves files. A page's crash ends
// the driver's session, so the harness starts the program itself and
// attaches a new session to it afterwards. Last, the harness leaves no
// program running after a case whose page crashed. Needs SWEEPKIN_BINARY and
// SWEEPKIN_E2E_SLOW_LIB.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { hashes, makeHome } from './cleanup_home.mjs';
import { Desktop, processes } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'page_restart');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

const RESTARTED = 'This window stopped working and started again. Your files are as they were.';
// While a clean-up still works on the files, they are not as they were.
const RESTARTED_UNDER_WAY = 'This window stopped working and started again.';

let d;

before(async () => {
  d = await Desktop.start({ artifacts, env: (home) => (makeHome(home), {}), holdable: ['Desktop'] });
  await d.open(binary, { attach: true });
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

const { texts, textIs, shown, press, enabled, reviewChecked, shots } = pageHelpers(() => d);

// A program of its own for each case, so that no case counts another's crashes.
async function freshProgram() {
  makeHome(d.home);
  await d.restart();
  await shown('.center h1');
}

// Kills the page's process, waits for the page that comes after and opens a session on it.
async function crashPage() {
  const dead = d.webProcesses();
  assert.ok(dead.length > 0, 'the program runs its page in a web process of its own');
  for (const pid of dead) process.kill(pid, 'SIGKILL');
  await d.until(async () => (d.webProcesses().some((p) => !dead.includes(p)) ? true : undefined), 'a new web process');
  await d.reattach();
}

async function toReview() {
  await press('Scan my whole computer');
  await shown('.treemap');
  await press('Next: what can go');
  await shown('.gcard');
  await press('Next: 1 quick question');
  await shown('.qcard');
  await press('Looks good');
  await shown('.style-card');
  const i = (await texts('.style-card .sc-head b')).indexOf('By type');
  assert.ok(i >= 0, 'the style By type');
  await d.script(`document.querySelectorAll('.style-card')[arguments[0]].click();`, [i]);
  await press('Yes, this one');
  await reviewChecked();
}

test('a page killed at home comes back at home and says what happened', async () => {
  await freshProgram();
  await crashPage();
  await textIs('.stage .notice', RESTARTED);
  assert.equal(await d.get('/url'), 'sweepkin://localhost/index.html');
  await shown('.center h1');
  await d.screenshot('crashed-at-home');
});

test('a page killed during the review comes back at the overview of the same scan', async () => {
  await freshProgram();
  await toReview();
  await crashPage();
  await textIs('.stage .notice', RESTARTED);
  await shown('.treemap');
  assert.deepEqual(await texts('.stepper li.now'), ['2Overview']);
  await d.screenshot('crashed-in-review');
  // The person goes on from there.
  await press('Next: what can go');
  await shown('.gcard');
  assert.deepEqual(await texts('.stage .notice'), []);
});

test('a page killed during a scan lands on that scan with its progress, then on its overview', async () => {
  await freshProgram();
  await d.hold('Desktop');
  let place;
  try {
    await press('Scan my whole computer');
    await d.reached('Desktop');
    place = await textIs('.scan .mono', /./);
    await crashPage();
    await shown('.scan');
    await textIs('.stage .notice', RESTARTED);
    assert.equal((await texts('.scan .mono'))[0], place);
    // Its progress as the scan counts it: the files walked before it was held.
    await textIs('.scan .tile b', /^[1-9]/, 'the files checked');
    // Things fly out of the bin all the time: no waiting for the view to stand still.
    await d.screenshot('crashed-while-scanning');
  } finally {
    await d.release('Desktop');
  }
  // The scan started before, not a saved one opened again: once it ends, its overview.
  await shown('.treemap');
  assert.deepEqual(await texts('.stepper li.now'), ['2Overview']);
  await textIs('.stage .notice', RESTARTED);
  await press('Next: what can go');
  await shown('.gcard');
});

test('a page killed during "Do it" shows the clean-up still under way, then done; nothing is lost', async () => {
  await freshProgram();
  const before = hashes(d.home);
  await toReview();
  await d.hold('Desktop');
  try {
    await press('Do it (you can undo)');
    await d.reached('Desktop');
    await crashPage();
    await textIs('.waiting h1', 'Still moving your files');
    await textIs('.stage .notice', RESTARTED_UNDER_WAY);
    assert.match((await texts('.waiting > p.muted'))[0], /^\d+ of \d+ items done so far\. Nothing has been deleted\./);
    // Nothing waits for the person yet: the top bar says what runs.
    assert.deepEqual(await texts('.safe-pill'), ['Moving your files…']);
    assert.equal(await enabled('Put everything back'), false);
    // Closing the app now would cut the carrying out short: not offered.
    assert.deepEqual(await texts('.waiting > p.muted.small'), []);
    await d.screenshot('crashed-while-carrying-out');
  } finally {
    await d.release('Desktop');
  }
  // The page looks again until carrying the plan out has ended.
  await textIs('.waiting h1', 'Done. Have a look before I finish');
  assert.match((await texts('.waiting > p.muted'))[0], /files moved into their new folders/);
  await press('Put everything back');
  await shown('.center h1');
  assert.deepEqual(hashes(d.home), before);
});

test('a page killed during a put back waits until it has ended, then goes home; nothing is lost', async () => {
  await freshProgram();
  const before = hashes(d.home);
  await toReview();
  await press('Do it (you can undo)');
  await textIs('.waiting h1', 'Done. Have a look before I finish');
  await d.hold('Desktop');
  try {
    await press('Put everything back');
    await d.reached('Desktop');
    // The put back runs: the top bar says so, not that the app waits for an OK.
    await textIs('.safe-pill', 'Putting everything back…');
    await shots('putting-back');
    await crashPage();
    await textIs('.waiting h1', 'Still moving your files');
    await textIs('.stage .notice', RESTARTED_UNDER_WAY);
    assert.match((await texts('.waiting > p.muted'))[0], /^The clean-up is still being finished or put back\./);
    // The page started again cannot tell a keep from a put back: it names both.
    assert.deepEqual(await texts('.safe-pill'), ['Finishing or putting back…']);
    assert.equal(await enabled('Put everything back'), false);
    assert.equal(await enabled('Looks good, keep it'), false);
    assert.deepEqual(await texts('.waiting > p.muted.small'), []);
    await shots('crashed-while-putting-back');
  } finally {
    await d.release('Desktop');
  }
  // Once the put back has ended nothing waits: home, with every file back.
  await d.until(async () => ((await texts('.waiting')).length === 0 ? true : undefined), 'the waiting view to go');
  await shown('.center h1');
  assert.deepEqual(hashes(d.home), before);
});

test('a page killed during an undo waits until it has ended, then goes home with the clean-up undone', async () => {
  await freshProgram();
  const before = hashes(d.home);
  await toReview();
  await press('Do it (you can undo)');
  await textIs('.waiting h1', 'Done. Have a look before I finish');
  await press('Looks good, keep it');
  const keep = await textIs('.waiting .btn.primary', /^Yes/);
  await press(keep);
  await shown('.history li button');
  await d.hold('Desktop');
  try {
    await press('Undo');
    await d.reached('Desktop');
    await crashPage();
    await textIs('.waiting h1', 'Still moving your files');
    await textIs('.stage .notice', RESTARTED_UNDER_WAY);
    assert.match((await texts('.waiting > p.muted'))[0], /^The clean-up is still being undone\./);
    assert.deepEqual(await texts('.safe-pill'), ['Undoing the clean-up…']);
    // A kept clean-up has nothing to keep or put back, and the app is not to be closed now.
    assert.equal(await enabled('Put everything back'), null);
    assert.deepEqual(await texts('.waiting > p.muted.small'), []);
    await shots('crashed-while-undoing');
  } finally {
    await d.release('Desktop');
  }
  await d.until(async () => ((await texts('.waiting')).length === 0 ? true : undefined), 'the waiting view to go');
  await textIs('.history li:first-child > span.muted', 'Put back');
  assert.deepEqual(hashes(d.home), before);
});

// The endless animations of the page as they stand: each one's play state.
const endless = () =>
  d.script(`return document.getAnimations()
    .filter((a) => a.effect && a.effect.getTiming().iterations === Infinity)
    .map((a) => a.playState);`);

test('the page holds its endless animations still while another window has the focus', async () => {
  await freshProgram();
  const moving = await endless();
  assert.ok(moving.length > 0, 'the home view has endless animations');
  assert.deepEqual([...new Set(moving)], ['running']);
  d.focus(false);
  await d.until(async () => ((await endless()).every((s) => s === 'paused') ? true : undefined), 'the page to rest');
  assert.equal(await d.script('return document.hasFocus();'), false);
  d.focus(true);
  await d.until(
    async () => ((await endless()).every((s) => s === 'running') ? true : undefined),
    'the page to move again',
  );
});

test('closing the window while "Do it" moves files waits until it has ended; nothing is lost', async () => {
  await freshProgram();
  const before = hashes(d.home);
  await toReview();
  const program = d.app;
  await d.hold('Desktop');
  try {
    await press('Do it (you can undo)');
    await d.reached('Desktop');
    // Ctrl+W, then a key the page hears: once it has, the window has had the close.
    await d.script(
      `window.__heard = false; document.addEventListener('keydown', (e) => { if (e.key === 'F8') window.__heard = true; });`,
    );
    d.focus(true);
    d.xdotool('key', '--clearmodifiers', 'ctrl+w', 'F8');
    await d.until(
      async () => ((await d.script('return window.__heard;')) ? true : undefined),
      'the page to hear the key',
    );
    assert.equal(program.exitCode, null, 'the program still runs');
    assert.equal(await d.sessionError(), undefined);
  } finally {
    await d.release('Desktop');
  }
  // The window closes once the plan has been carried out, and the program ends.
  const code = await new Promise((resolve) =>
    program.exitCode !== null ? resolve(program.exitCode) : program.once('exit', resolve),
  );
  assert.equal(code, 0);
  // The clean-up waits whole at the next start.
  await d.restart();
  await textIs('.waiting h1', 'Done. Have a look before I finish');
  await press('Put everything back');
  await shown('.center h1');
  assert.deepEqual(hashes(d.home), before);
});

test('a page killed three times in a row is not started again, and the window says why', async () => {
  await freshProgram();
  await crashPage();
  await textIs('.stage .notice', RESTARTED);
  await crashPage();
  await textIs('.stage .notice', RESTARTED);
  await crashPage();
  await textIs('h1', 'The window stopped');
  const log = join(d.env.XDG_CACHE_HOME, 'app.sweepkin.desktop', 'window.log');
  const said = (await texts('.log'))[0];
  assert.ok(said.includes(log), said);
  assert.equal((await texts('.topbar')).length, 0);
  await d.screenshot('stopped');
  // One line for each end, the cases before this one's included.
  const lines = readFileSync(log, 'utf8').trim().split('\n');
  assert.match(lines.at(-1), /ended \(it crashed\), 3 times in a row; the page is not started again$/);
  assert.match(lines.at(-2), /ended \(it crashed\); the page starts again$/);
  // Should even the stopped page end, its words stand in the window without a
  // page, and the program goes on.
  for (const pid of d.webProcesses()) process.kill(pid, 'SIGKILL');
  await d.until(
    async () => (readFileSync(log, 'utf8').includes("the window's stopped page ended too") ? true : undefined),
    'the log to tell of the stopped page',
  );
  await d.until(async () => (d.webProcesses().length === 0 ? true : undefined), 'no page process started again');
  assert.equal(existsSync(`/proc/${d.programPid()}`), true);
  await d.screenshotScreen('stopped-without-a-page');
  // The next case gets a program of its own.
  await d.restart();
});

test('the harness leaves no program running after a case whose page crashed', async () => {
  // The program as the other window tests start it: through the driver, whose
  // session ends with the page.
  const other = await Desktop.start({ artifacts: join(artifacts, 'left') });
  let program;
  let pages = [];
  try {
    await other.open(binary);
    await other.until(async () => ((await other.findAll('.topbar .brand')).length > 0 ? true : undefined), 'the page');
    program = other.programPid();
    pages = other.webProcesses();
    assert.ok(program && pages.length > 0);
    for (const pid of pages) process.kill(pid, 'SIGKILL');
    await other.until(async () => ((await other.sessionError()) ? true : undefined), 'the session to end');
  } finally {
    await other.close();
  }
  const left = [...processes()].filter(([pid, p]) => pid === program || p.ppid === program);
  assert.deepEqual(left, []);
  assert.equal(existsSync(`/proc/${program}`), false);
});
