// What the person sees of each view in the real window, on the fixture home of
// the clean-up road: a folder that holds only files shows them in its map;
// each view opens at its top with the focus on its heading; the review's notes
// are not covered by the action row; closing the plan sheet gives the focus
// back; and on Linux no text or tooltip names the Mac, the Finder, Terminal or
// Quick Look.
// Needs SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB.
import assert from 'node:assert/strict';
import { chmodSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { makeHome } from './cleanup_home.mjs';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'views');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

// The held folder keeps a whole-home scan on its scanning view while the test looks.
const HELD = 'Documents/Photos';

// The home of the clean-up road, and an AI tool that is only there to be
// listed (it is never run), so that its sign-in button and tooltip show.
function setUp(home, extra = {}) {
  makeHome(home);
  // Copied from a Mac: its junk reason is shown on the clean view.
  writeFileSync(join(home, 'Desktop', '.DS_Store'), 'x');
  const tool = join(home, '..', 'bin', 'claude');
  writeFileSync(tool, '#!/bin/sh\nexit 0\n');
  chmodSync(tool, 0o755);
  return extra;
}

// The helpers of one window.
function helpers(d) {
  const h = {
    ...pageHelpers(() => d, { ms: 60000 }),
    // Once every entry animation and transition has run (the endless ones aside).
    settled: () => d.settled(),
    // Every text and tooltip of the page that names a Mac program or place.
    macWords: () =>
      d.script(`
        const bad = /\\bMac\\b|Finder|Opens Terminal|Quick Look/;
        const found = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n; (n = walker.nextNode()); ) if (bad.test(n.textContent)) found.push(n.textContent.trim());
        for (const e of document.querySelectorAll('[title], [aria-label]'))
          for (const a of ['title', 'aria-label']) {
            const v = e.getAttribute(a);
            if (v && bad.test(v)) found.push(a + ': ' + v);
          }
        return found;`),
    async noMacWords(where) {
      assert.deepEqual(await h.macWords(), [], `Mac words on ${where}`);
    },
    // Where the page is scrolled, and the text of the element with the focus.
    position: () =>
      d.script(`const f = document.activeElement;
        return { y: Math.round(window.scrollY), tag: f.tagName, text: f.textContent.replace(/\\s+/g, ' ').trim() };`),
    scrollToEnd: () =>
      d.script(`window.scrollTo(0, document.documentElement.scrollHeight); return Math.round(window.scrollY);`),
    // For each note, what the page draws at its centre once it is scrolled
    // into view: the note itself, or the class of what covers it.
    notesOnTop: (css) =>
      d.script(
        `return [...document.querySelectorAll(arguments[0])].map((note) => {
           note.scrollIntoView({ block: 'center' });
           const r = note.getBoundingClientRect();
           const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
           return note.contains(top) ? 'note' : 'covered by ' + (top ? top.className || top.tagName : 'nothing');
         });`,
        [css],
      ),
  };
  return h;
}

let d;
let h;

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({ artifacts, env: (home) => setUp(home), holdable: [HELD] });
  h = helpers(d);
  await d.open(binary);
  await h.shown('.center h1');
  await h.inner(1100, 720);
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

test('a folder that holds only files shows its files as boxes in the map', async () => {
  await h.noMacWords('home');
  await d.clickButton('Downloads', 'or');
  await h.shown('.treemap');
  await h.until(
    async () => ((await h.texts('.toplist li')).length === 2 ? true : undefined),
    'the two files in the side list',
  );
  assert.deepEqual(
    await d.script(
      `return [...document.querySelectorAll('.treemap g.box')].map((g) => [g.classList.contains('file'), g.querySelector('title').textContent.split(' · ')[0]]);`,
    ),
    [
      [true, 'setup-1.2.dmg'],
      [true, 'report.pdf'],
    ],
  );
  // A file is shown, not opened.
  assert.equal(await h.exists('.toplist button.link'), false);
  await h.noMacWords('the overview of a folder of files');
  await h.shots('downloads-overview');
});

test('each view opens at its top with the focus on its heading, at 860×560', async () => {
  await h.inner(860, 560);
  await d.click('.brand');
  await h.shown('.center h1');
  await d.hold(HELD);
  await h.press('Scan my whole computer');
  await d.reached(HELD);
  await h.shown('.scan-left p.mono');
  await h.noMacWords('the scanning view');
  await d.release(HELD);
  await h.shown('.treemap');
  await h.noMacWords('the overview');
  // A drill-down shows the file manager's button.
  await d.clickButton('Documents', 'toplist');
  await h.shown('.crumbs .link:not([disabled])');
  await h.noMacWords('a drill-down');

  await h.press('Next: what can go');
  await h.shown('.gcard');
  await h.noMacWords('the clean view');
  // The junk card, opened, gives each file's reason; then it closes again.
  const junkCard = `[...document.querySelectorAll('.gcard')].find((c) => c.textContent.includes('Junk files')).querySelector('.gc-more')`;
  await d.script(`${junkCard}.click();`);
  await h.until(
    async () =>
      (await h.texts('.gcard .small')).some((t) => t.includes('.DS_Store') || t.includes('settings'))
        ? true
        : undefined,
    'the junk card open',
  );
  await h.noMacWords('the clean view with the junk card open');
  await d.script(`${junkCard}.click();`);
  // A control that lies behind the action row is scrolled clear of it when it
  // takes the focus.
  await h.settled();
  assert.deepEqual(
    await d.script(`
      window.scrollTo(0, 0);
      const rowTop = () => document.querySelector('.stage .next-row').getBoundingClientRect().top;
      const under = [...document.querySelectorAll('.stage button:not(:disabled)')].find((b) => {
        const r = b.getBoundingClientRect();
        return !b.closest('.next-row') && r.height > 0 && r.top < innerHeight && r.bottom > rowTop();
      });
      if (!under) return 'no control behind the row';
      under.focus();
      const r = under.getBoundingClientRect();
      return [document.activeElement === under, r.bottom <= rowTop()];`),
    [true, true],
  );
  const steps = [
    ['Next: 1 quick question', '.qcard', 'A few things only you can decide'],
    ['Looks good', '.style-card', null],
  ];
  for (const [label, view, heading] of steps) {
    await h.settled();
    const scrolled = await h.scrollToEnd();
    // The clean view is longer than the window; the ask view may not be.
    if (view === '.qcard') assert.ok(scrolled > 0, `the view before ${label} scrolls`);
    await h.press(label);
    await h.shown(view);
    const at = await h.until(async () => {
      const p = await h.position();
      return p.tag === 'H1' ? p : undefined;
    }, `the focus on the heading after ${label}`);
    assert.equal(at.y, 0, `the view after ${label} opens at its top`);
    if (heading) assert.equal(at.text, heading);
    assert.equal(await d.script('return document.activeElement === document.querySelector(".stage h1");'), true);
  }
  await h.noMacWords('the organize view');
});

test('the review shows its notes clear of the action row and an answer apart from what is freed', async () => {
  const i = (await h.texts('.style-card .sc-head b')).indexOf('By type');
  assert.ok(i >= 0);
  await d.script(`document.querySelectorAll('.style-card')[arguments[0]].click();`, [i]);
  await h.press('Yes, this one');
  await h.shown('.review');
  await h.until(
    async () => ((await h.texts('.safety b'))[0] !== 'Checking every item…' ? true : undefined),
    'the safety check',
  );
  // The delete answer stands apart, with the note that it is not carried out.
  assert.deepEqual(
    (await h.texts('.plan-card .picked li')).filter((t) => t.startsWith('Delete:')),
    [],
  );
  assert.equal((await h.texts('.answers-apart ul.answers li')).length, 1);
  // The chosen sort moves the answered installer with the other loose files.
  assert.deepEqual(await h.texts('.answers-apart .answers-note'), [
    "Answers aren't carried out yet; the sort moves those files like any other loose file.",
  ]);
  assert.deepEqual(await h.texts('.review-note'), [
    'Files move into place so you can check them in the file manager. Nothing is deleted: removals wait in a holding folder until you say Keep. “Put everything back” undoes it all.',
  ]);
  for (const [w, hh] of [
    [1100, 720],
    [860, 560],
  ]) {
    await h.inner(w, hh);
    await h.settled();
    assert.deepEqual(await h.notesOnTop('.review-note, .answers-note'), ['note', 'note'], `at ${w}×${hh}`);
  }
  await h.noMacWords('the review');
  await h.shots('review');

  // The plan sheet, opened from the keyboard, gives the focus back to its button.
  await d.script(
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'See every file').focus();`,
  );
  await d.keys('\uE007');
  await h.shown('.sheet');
  assert.equal(await d.script('return document.activeElement.className;'), 'sheet-search');
  await h.noMacWords('the plan sheet');
  // The list names each file's buttons by what they do here.
  await d.clickButton('List', 'sheet');
  await d.click('.sheet .pg-head');
  await h.shown('.sheet .pg-list .row-acts button');
  await h.noMacWords('the plan sheet as a list');
  await d.keys('\uE00C');
  await h.gone('.sheet');
  assert.equal(await d.script('return document.activeElement.textContent.trim();'), 'See every file');
});

test('the pending view and the AI settings name no Mac program', async () => {
  await h.press('Do it (you can undo)');
  await h.shown('.waiting h1');
  await h.until(async () => ((await h.texts('.wait-links .btn')).length > 0 ? true : undefined), 'the folders');
  assert.ok((await h.texts('.wait-links .btn')).includes('Open Desktop in Files'));
  await h.noMacWords('the pending view');
  await h.shots('pending');

  await d.click('.gear');
  await h.until(
    async () => ((await h.texts('.prov .prov-main b')).length === 4 ? true : undefined),
    'the list of tools',
  );
  assert.ok((await h.texts('.prov .prov-main b')).includes('Ollama (on this computer)'));
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll('.prov-actions button[title]')].map((b) => b.title);`),
    ['Opens a terminal with: claude'],
  );
  // Each tool's buttons say which tool they act on.
  assert.deepEqual(
    await d.script(
      `return [...document.querySelectorAll('.prov-actions button')].map((b) => b.getAttribute('aria-label'));`,
    ),
    [
      'Test: Claude',
      'Sign in: Claude',
      'Get it: ChatGPT (Codex)',
      'Get it: Gemini',
      'Get it: Ollama (on this computer)',
    ],
  );
  await h.noMacWords('the AI settings');
  await h.shots('ai-settings');
  await d.click('.modal-x');
  await h.gone('.modal');

  await h.press('Put everything back');
  await h.shown('.center h1');
  await h.noMacWords('home after putting back');
});

test('dark: the folder of files, the review notes and the pending view', async () => {
  const dark = await Desktop.start({
    artifacts: join(artifacts, 'dark'),
    env: (home) => setUp(home, { GTK_THEME: 'Adwaita:dark' }),
  });
  const k = helpers(dark);
  try {
    await dark.open(binary);
    await k.shown('.center h1');
    assert.equal(await dark.script('return getComputedStyle(document.body).backgroundColor;'), 'rgb(28, 31, 37)');
    await k.shots('home');
    await dark.clickButton('Downloads', 'or');
    await k.until(async () => ((await k.texts('.toplist li')).length === 2 ? true : undefined), 'the two files');
    await k.shots('downloads-overview');
    await dark.click('.brand');
    await k.press('Scan my whole computer');
    await k.shown('.treemap');
    await k.press('Next: what can go');
    await k.shown('.gcard');
    await k.press('Next: 1 quick question');
    await k.press('Looks good');
    await k.shown('.style-card');
    await dark.script(`document.querySelector('.style-card').click();`);
    await k.press('Yes, this one');
    await k.shown('.review');
    for (const [w, hh] of [
      [1100, 720],
      [860, 560],
    ]) {
      await k.inner(w, hh);
      await k.settled();
      assert.deepEqual(await k.notesOnTop('.review-note, .answers-note'), ['note', 'note'], `dark at ${w}×${hh}`);
    }
    await k.shots('review');
    await k.press('Do it (you can undo)');
    await k.shown('.waiting h1');
    await k.shots('pending');
    await k.press('Put everything back');
    await k.shown('.center h1');
  } finally {
    await dark.close();
  }
});
