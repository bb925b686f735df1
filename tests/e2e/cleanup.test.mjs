// The clean-up road in the real window on a fixture home made here: overview,
// clean, ask, organize with the plan sheet, review with the safety check, Do
// it, the pending clean-up, keep, a full and a partial put back, and a
// restart while a clean-up waits, and the brand pressed while the plan is
// carried out (held open at the Desktop by the harness); then one window in
// the dark scheme walks every view. Needs SWEEPKIN_BINARY,
// SWEEPKIN_E2E_SLOW_LIB and SWEEPKIN_AI_STANDIN.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { formatSize, hashes, HOLDING, makeHome } from './cleanup_home.mjs';
import { Desktop, installTools, scenario } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'cleanup');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

// The helpers of one window.
function driver(d) {
  const page = pageHelpers(() => d, { ms: 20000 });
  const h = {
    ...page,
    d,
    attr: (css, name) =>
      d.script(`return [...document.querySelectorAll(arguments[0])].map((e) => e.getAttribute(arguments[1]));`, [
        css,
        name,
      ]),
    // A click with Shift held, as the page sees it.
    shiftClick: (css, index) =>
      d.script(
        `document.querySelectorAll(arguments[0])[arguments[1]].dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));`,
        [css, index],
      ),
    // The view in both window sizes, kept as artifacts; the window at its first size after.
    async shots(name) {
      await page.shots(name);
      await h.inner(1100, 720);
    },
    async home() {
      await d.click('.brand');
      await h.shown('.center h1');
    },
    async scanned() {
      await h.home();
      await h.press('Scan my whole computer');
      await h.shown('.treemap');
    },
    async toClean() {
      await h.press('Next: what can go');
      await h.shown('.gcard');
    },
    // From the clean view to the review with a style, or with sorting skipped.
    async toReview(style) {
      await h.press('Next: 1 quick question');
      await h.shown('.qcard');
      await h.press('Looks good');
      await h.shown('.style-card');
      if (style) {
        await h.clickStyle(style);
        await h.press('Yes, this one');
      } else {
        await h.press('Skip sorting');
      }
      await h.reviewChecked();
    },
    // The analysis with each rule style's packed plan put together, as the page does.
    // A scan of its own: asked for after the page's scan, it would make the
    // page's plan one of an earlier scan, which "Do it" may no longer carry out.
    async analysis(cached = true) {
      const a = await h.call('analyze_system', { cached });
      assert.ok(a.ok, JSON.stringify(a));
      const { dirs, dir_of, names: file_names } = a.ok.plan_files;
      const files = dir_of
        .split(' ')
        .filter(Boolean)
        .map((d, i) => (dirs[d] === null ? file_names[i] : `${dirs[d]}/${file_names[i]}`));
      for (const s of a.ok.styles) {
        if (!s.packed_plan) continue;
        const { targets, names } = s.packed_plan;
        const moves = s.packed_plan.moves.split(' ').filter(Boolean).map(Number);
        s.plan = [];
        for (let k = 0; k < moves.length; k += 2) {
          const from = files[moves[k]];
          const t = targets[moves[k + 1]];
          s.plan.push({
            from,
            to: `${t.dir}/${from.slice(from.lastIndexOf('/') + 1)}`,
            folder: t.folder,
          });
        }
        for (const [k, name] of names) s.plan[k].to = `${targets[moves[2 * k + 1]].dir}/${name}`;
      }
      return a.ok;
    },
    async pendingShown() {
      await h.textIs('.waiting h1', 'Done. Have a look before I finish');
    },
  };
  return h;
}

let d;
let h;

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    env: (home) => (makeHome(home), {}),
    holdable: ['Desktop'],
  });
  h = driver(d);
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

const groupCard = (id) => `.gcard:nth-child(${id})`;

// Each case starts here, from a fresh fixture home scanned and shown in the
// clean view, so that a case that fails leaves nothing behind for the next:
// a clean-up left waiting is put back first.
// A fresh copy of the home, scanned by the page; with `analysis`, the
// analysis asked for just before the page's scan, which stays the back end's last.
async function fresh({ analysis = false } = {}) {
  if ((await h.call('pending_session')).ok) await h.call('put_back_session');
  makeHome(d.home);
  const a = analysis ? await h.analysis(false) : undefined;
  await h.scanned();
  await h.toClean();
  return a;
}

test('1. overview to the clean view: totals, the switch, a card, rows, Shift and the quick picks', async () => {
  await fresh();
  const titles = await h.texts('.gcard .gc-text b');
  assert.deepEqual(titles, ['Caches', 'Duplicate copies', 'Junk files', 'Developer leftovers optional']);
  assert.deepEqual(await h.texts('.gcard .gc-text .small'), [
    'Apps rebuild these by themselves.',
    'One copy of each file always stays.',
    'System leftovers and broken downloads.',
    'node_modules, build folders… Off by default: projects need a reinstall/rebuild.',
  ]);
  const total = (await h.texts('.next-row > .muted'))[0].split(' selected')[0];
  await h.textIs('.hero h1', `You can free ${total}`);
  assert.equal((await h.texts('.next-row .btn.primary'))[0], 'Next: 1 quick question');
  await h.shots('clean');

  // The cache switch takes the group out of the total and greys its segment.
  await h.clickNth('.gcard .switch', 0);
  await h.until(
    async () => ((await h.texts('.next-row > .muted'))[0].split(' selected')[0] !== total ? true : undefined),
    'a new total',
  );
  assert.deepEqual(await h.attr('.bar span', 'class'), ['off', 'on', 'on', 'off']);
  assert.deepEqual(await h.attr('.gcard .switch', 'aria-checked'), ['false', 'true', 'true', 'false']);
  await h.clickNth('.gcard .switch', 0);
  await h.textIs('.next-row > .muted', `${total} selected · nothing is deleted until the last step`);

  // The duplicates card: None, one row, then Shift to the third.
  await h.clickNth('.gcard .gc-more', 1);
  await h.shown(`${groupCard(2)} .items`);
  assert.equal(
    await d.script(`return document.querySelector('.gcard:nth-child(2) .gc-more').getAttribute('aria-expanded');`),
    'true',
  );
  await h.press('None', 'quick');
  await h.textIs(`${groupCard(2)} .gc-more`, '3 items');
  const rows = `${groupCard(2)} .items li .check`;
  await h.clickNth(rows, 0);
  await h.textIs(`${groupCard(2)} .gc-more`, '1 of 3 items');
  await h.shiftClick(rows, 2);
  await h.until(
    async () => ((await h.attr(rows, 'aria-checked')).every((v) => v === 'true') ? true : undefined),
    'rows 1 to 3 ticked',
  );
  await h.textIs(`${groupCard(2)} .gc-more`, '3 items');
  await h.shots('clean-card');
  // No copy is as big as 1 GB.
  await h.press('Only ≥ 1 GB', 'quick');
  await h.until(
    async () => ((await h.attr(rows, 'aria-checked')).every((v) => v === 'false') ? true : undefined),
    'every row unticked',
  );
  assert.deepEqual(await h.attr('.gcard .switch', 'aria-checked'), ['true', 'false', 'true', 'false']);
  await h.press('All', 'quick');
  await h.textIs('.next-row > .muted', `${total} selected · nothing is deleted until the last step`);
});

test('2. ask: a changed answer, reset, back and next', async () => {
  await fresh();
  await h.press('Next: 1 quick question');
  await h.shown('.qcard');
  await h.textIs('.ask-head .btn', 'All on my picks');
  assert.equal(await h.enabled('All on my picks'), false);
  assert.deepEqual(await h.texts('.qcard .seg button'), ['Keep', 'Archive', 'Deletesuggested']);
  await h.clickNth('.qcard .seg button', 0);
  await h.textIs('.ask-head .btn', 'Reset to my picks (1 changed)');
  assert.deepEqual(await h.attr('.qcard .seg button', 'aria-checked'), ['true', 'false', 'false']);
  await h.shots('ask');
  await h.press('Reset to my picks (1 changed)');
  await h.textIs('.ask-head .btn', 'All on my picks');
  await h.press('Back');
  await h.shown('.gcard');
  await h.press('Next: 1 quick question');
  await h.shown('.qcard');
  assert.deepEqual(await h.attr('.qcard .seg button', 'aria-checked'), ['false', 'false', 'true']);
  await h.press('Looks good');
  await h.shown('.style-card');
});

test('3. organize: a card, every file with pictures and a filter, list mode, Escape, Try another, Skip sorting', async () => {
  await fresh();
  await h.press('Next: 1 quick question');
  await h.press('Looks good');
  await h.shown('.style-card');
  assert.deepEqual(await h.texts('.style-card .sc-head b'), ['Smart', 'By type', 'Type, then year', 'By date']);
  await h.textIs('.next-row .muted', 'Pick a card to preview it, or skip sorting.');
  await h.shots('organize');
  await h.clickStyle('By type');
  assert.deepEqual(await h.attr('.style-card', 'class').then((c) => c.map((x) => /\bdim\b/.test(x))), [
    true,
    false,
    true,
    true,
  ]);
  await h.shots('organize-chosen');

  await h.press('See every file');
  await h.shown('.sheet');
  const photo = join(d.home, 'Desktop/photo.png');
  const direct = await h.call('thumbnail', { path: photo, size: 192 });
  assert.match(String(direct.ok), /^data:image\/png;base64,/, JSON.stringify(direct).slice(0, 200));
  const head = (await h.texts('.sheet-head > span:first-child'))[0];
  assert.match(head, /^Every file, before anything moves · (\d+) files → (\d+) folders · nothing has changed yet$/);
  assert.equal(await d.script('return document.activeElement.className;'), 'sheet-search');
  // Four destination folders: every group starts closed; open them all.
  assert.deepEqual(await h.attr('.pg-head', 'aria-expanded'), ['false', 'false', 'false', 'false']);
  // One at a time: a group that opens may move the heads below it out of the
  // drawn rows, and a press on a head no longer drawn reaches nothing.
  await h.until(
    async () =>
      (await d.script(`const closed = [...document.querySelectorAll('.pg-head')].find(
         (b) => b.getAttribute('aria-expanded') !== 'true');
       if (closed) closed.click();
       return !closed;`))
        ? true
        : undefined,
    'every group open',
  );
  // The picture of the PNG comes from the back end; the text file shows its extension.
  await h.until(
    async () =>
      (await d.script(
        `return [...document.querySelectorAll('.pg-grid .tile img')].some((i) => i.src.startsWith('data:image/png;base64,') && i.naturalWidth > 0);`,
      ))
        ? true
        : undefined,
    'the PNG picture',
  );
  await h.until(
    async () =>
      (await d.script(
        `return [...document.querySelectorAll('.pg-grid .tile')].some((t) => t.querySelector('.tile-name').textContent === 'notes.txt' && t.querySelector('.thumb.empty b')?.textContent === 'TXT');`,
      ))
        ? true
        : undefined,
    'the .txt box without a picture',
  );
  await h.shots('sheet');
  await d.type('.sheet-search', 'png');
  await h.textIs('.sheet > .live > p.small', '1 matching');
  assert.deepEqual(await h.texts('.pg-grid .tile-name'), ['photo.png']);
  await d.script(
    `const f = document.querySelector('.sheet-search'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await h.gone('.sheet > .live > p.small');
  await h.press('List');
  await h.shown('.pg-list li');
  assert.ok((await h.texts('.pg-list li .to')).includes('notes.txt'));
  await h.shots('sheet-list');
  await d.keys('\uE00C');
  await h.gone('.sheet');

  await h.press('Try another');
  await h.textIs('.next-row .muted', 'Pick a card to preview it, or skip sorting.');
  assert.equal(await h.exists('.style-card.dim'), false);
  await h.press('Skip sorting');
  await h.shown('.review');
});

test('4. review: the empty-file group, a delete answer outside the total, the git skip, nothing picked', async () => {
  await fresh();
  await h.toReview(null);
  const a = await h.analysis();
  const junk = a.delete.find((g) => g.id === 'junk');
  assert.equal(junk.bytes, 0);
  const installers = a.questions.find((q) => q.id === 'installers');
  // The free total: the picked groups less the skipped git item, without the delete answer.
  const git = a.delete[0].items.find((i) => i.path.includes('site'));
  const free = a.delete[0].bytes + a.delete[1].bytes - git.size;
  await h.textIs('.plan-card:first-child b', `Free ${formatSize(free)}`);
  await h.textIs('.safety b', 'Safety check: 1 item will be skipped');
  await h.press('Show what is skipped and why');
  await h.shown('.skips li');
  const checked = a.delete.slice(0, 3).reduce((n, g) => n + g.items.length, 0);
  // Every text of the plan at once, so that a changed line shows.
  assert.deepEqual(
    await h.texts(
      '.review .center-col > :is(h1, p), .review .plan-card :is(b, p, li), .review .plan-card button, .review .next-row button, .review > p',
    ),
    [
      'The plan',
      'Nothing has changed yet.',
      `Free ${formatSize(free)}`,
      `Caches · ${formatSize(a.delete[0].bytes - git.size)}`,
      `Duplicate copies · ${formatSize(a.delete[1].bytes)}`,
      'Junk files · 0 B · 1 item',
      `Delete: ${installers.title} · ${formatSize(installers.bytes)}`,
      "Answers aren't carried out yet; those files stay where they are.",
      'No sorting',
      'Loose files stay where they are.',
      'Safety check: 1 item will be skipped',
      `Checked ${checked} items: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes.`,
      'Hide what is skipped and why',
      'Git work would be lost .cache: tracked by git in site',
      'Git work would be lost',
      'Back',
      'Start over',
      'Do it (you can undo)',
      'Files move into place so you can check them in the file manager. Nothing is deleted: removals wait in a holding folder until you say Keep. “Put everything back” undoes it all.',
    ],
  );
  await h.shots('review');

  // Nothing picked, no sorting: nothing to do.
  for (const label of ['Back', 'Back', 'Back']) await h.press(label);
  await h.shown('.gcard');
  for (const i of [0, 1, 2]) await h.clickNth('.gcard .switch', i);
  await h.textIs('.next-row > .muted', '0 B selected · nothing is deleted until the last step');
  await h.toReview(null);
  await h.textIs('.plan-card:first-child p.muted', 'Nothing selected to clean.');
  assert.equal(await h.enabled('Do it (you can undo)'), false);
});

let plan;

test('5. Do it: the pending view, files in their new folders, keep sends the set-aside items to the Trash', async () => {
  const a = await fresh({ analysis: true });
  await h.toReview('By type');
  plan = a.styles.find((s) => s.id === 'type').plan;
  const removed = [...a.delete[0].items, ...a.delete[1].items, ...a.delete[2].items].filter(
    (i) => !i.path.includes('site'),
  );
  await h.press('Do it (you can undo)');
  await h.pendingShown();
  assert.equal(await h.exists('.stepper li.now'), true);
  assert.deepEqual(await h.texts('.stepper li.now'), ['6Review']);
  assert.match(
    (await h.texts('.waiting > p.muted'))[0],
    new RegExp(
      `^${plan.length} files moved into their new folders and ${removed.length} items set aside\\. Nothing has been deleted\\.$`,
    ),
  );
  assert.deepEqual(await h.texts('.waiting > p.muted.small'), [
    '1 item was skipped for safety (git work).',
    'You can close the app; this waits here until you choose. Even after Keep, removed items stay in the Trash until you empty it.',
  ]);
  assert.equal((await h.texts('.safe-pill'))[0], 'Waiting for your OK');
  await h.shots('pending');
  for (const m of plan) {
    assert.equal(existsSync(m.to), true, m.to);
    assert.equal(existsSync(m.from), false, m.from);
  }
  const holding = readdirSync(join(d.home, HOLDING));
  assert.equal(holding.length, 1);
  const started = holding[0].replace('waiting for your OK ', '');
  for (const i of removed) assert.equal(existsSync(i.path), false, i.path);
  assert.equal(existsSync(join(d.home, 'Documents/Projects/site/.cache/tracked.bin')), true);

  await h.press('Looks good, keep it');
  await h.press(`Yes: send ${removed.length} set-aside items to the Trash`);
  await h.shown('.center h1');
  await h.shown('.history li');
  assert.match(
    (await h.texts('.history li'))[0],
    new RegExp(
      `^~/Desktop, ~/Downloads, ~/Documents · ${plan.length} moved, ${removed.length} to Trash · kept just now`,
    ),
  );
  assert.equal(existsSync(join(d.root, 'data', 'Trash', 'files', `waiting for your OK ${started}`)), true);
});

// The items set aside by default: those the check lets through.
let removedCount;
const setAside = (a) =>
  [...a.delete[0].items, ...a.delete[1].items, ...a.delete[2].items].filter((i) => !i.path.includes('site'));

// A fresh fixture, scanned, carried out with the By type sorting; `extra`
// adds to the fixture before the scan.
async function carriedOut(extra = () => {}) {
  if ((await h.call('pending_session')).ok) await h.call('put_back_session');
  makeHome(d.home);
  extra();
  const a = await h.analysis(false);
  await h.scanned();
  await h.toClean();
  const before = hashes(d.home);
  await h.toReview('By type');
  plan = a.styles.find((s) => s.id === 'type').plan;
  removedCount = setAside(a).length;
  await h.press('Do it (you can undo)');
  await h.pendingShown();
  return before;
}

test('6a. put everything back: every file back, byte for byte', async () => {
  const before = await carriedOut();
  assert.notDeepEqual(hashes(d.home), before);
  await h.press('Put everything back');
  await h.shown('.center h1');
  assert.deepEqual(hashes(d.home), before);
});

test('6b. a partial put back: the failure line, keep disarmed and no stale counts', async () => {
  await carriedOut();
  // The person takes one moved file away from its new place.
  const blocked = plan.find((m) => m.from.endsWith('notes.txt'));
  const taken = join(d.home, 'taken away.txt');
  renameSync(blocked.to, taken);
  await h.press('Put everything back');
  await h.textIs(
    '.waiting p.err',
    new RegExp(
      `^${plan.length + removedCount - 1} of ${plan.length + removedCount} items are back where they were\\. Could not go back: ~/.*notes\\.txt: `,
    ),
  );
  await h.textIs('.waiting > p.muted', 'Some items are still in their new places. Nothing has been deleted.');
  await h.textIs('.waiting .btn.primary', 'Keep what is left');
  await h.shots('pending-partial');
  renameSync(taken, blocked.from);
  await h.press('Put everything back');
  await h.shown('.center h1');
  assert.equal(existsSync(blocked.from), true);
});

// Ten files of a cache set aside that its program makes again meanwhile.
const shaders = '.cache/app/shaders';
function withShaders() {
  mkdirSync(join(d.home, shaders), { recursive: true });
  for (let i = 0; i < 10; i++) writeFileSync(join(d.home, shaders, `${i}.bin`), `compiled before ${i}\n`);
}
function shadersMadeAgain() {
  for (let i = 0; i < 10; i++) {
    assert.equal(existsSync(join(d.home, shaders, `${i}.bin`)), false);
    mkdirSync(join(d.home, shaders), { recursive: true });
    writeFileSync(join(d.home, shaders, `${i}.bin`), `compiled again ${i}\n`);
  }
}
function shadersKeptNewerAndTrashedOlder(started) {
  const trashed = join(d.root, 'data', 'Trash', 'files', `waiting for your OK ${started}`);
  const older = readdirSync(trashed, { recursive: true }).filter((p) => /shaders\/\d\.bin$/.test(p));
  assert.equal(older.length, 10);
  for (let i = 0; i < 10; i++)
    assert.equal(readFileSync(join(d.home, shaders, `${i}.bin`), 'utf8'), `compiled again ${i}\n`);
}
const madeAgainLine =
  '10 files had been made again; the older copies went to the Trash. Everything else is back where it was.';

test('9a. undo after a program made ten held cache files again: the line counts truly and the record ends', async () => {
  await carriedOut(withShaders);
  const started = readdirSync(join(d.home, HOLDING))[0].replace('waiting for your OK ', '');
  await h.press('Looks good, keep it');
  await h.press(`Yes: send ${removedCount} set-aside items to the Trash`);
  await h.shown('.history li');
  shadersMadeAgain();
  await h.press('Undo');
  await h.textIs('.history > .live > p.muted', madeAgainLine);
  await h.textIs('.history li:first-child > span.muted', 'Put back');
  assert.equal(await h.exists('.history li:first-child button'), false);
  await h.shots('undo-made-again');
  shadersKeptNewerAndTrashedOlder(started);
  assert.equal(existsSync(join(d.home, HOLDING)), false);
});

test('9b. put back after a program made ten held cache files again: it ends and says so', async () => {
  await carriedOut(withShaders);
  const started = readdirSync(join(d.home, HOLDING))[0].replace('waiting for your OK ', '');
  shadersMadeAgain();
  await h.press('Put everything back');
  await h.shown('.center h1');
  await h.textIs('.notice[role=status]', madeAgainLine);
  await h.shots('put-back-made-again');
  shadersKeptNewerAndTrashedOlder(started);
  assert.equal((await h.call('pending_session')).ok, null);
});

test('7. a restart while a clean-up waits opens the pending view at once', async () => {
  await carriedOut();
  await d.request('DELETE', d.s(''));
  d.session = undefined;
  await d.open(binary);
  await h.pendingShown();
  assert.equal(await h.exists('.stepper'), false);
  assert.equal((await h.texts('.safe-pill'))[0], 'Waiting for your OK');
  assert.equal(await h.exists('.waiting p.err'), false);
  assert.equal(await h.exists('.waiting > p.muted.small + p.muted.small'), false);
  await h.inner(1100, 720);
  await h.press('Put everything back');
  await h.shown('.center h1');
});

test('8. the brand pressed while the plan is carried out: the pending view still comes', async () => {
  await fresh();
  await h.toReview('By type');
  // The carrying out is held at its first move out of the Desktop until the
  // test lets it go.
  await d.hold('Desktop');
  try {
    await h.press('Do it (you can undo)');
    await d.reached('Desktop');
    await h.textIs('.review .next-row .btn.primary', 'Working…');
    await h.home();
    assert.equal(await h.exists('.waiting'), false);
  } finally {
    await d.release('Desktop');
  }
  await h.pendingShown();
  assert.equal(await h.exists('.stepper'), false);
  await h.press('Put everything back');
  await h.shown('.center h1');
});

// The app's own cache folder inside ~/.cache, as on a desktop that sets no
// other: carrying out sets ~/.cache aside entry by entry around it. Every view
// still counts the one item the person chose, the same way, before and after a
// restart.
for (const scheme of ['light', 'dark'])
  test(`10. one count for one thing: ~/.cache set aside in parts counts once, also after a restart (${scheme})`, async () => {
    const desk = await Desktop.start({
      artifacts: join(artifacts, `split-${scheme}`),
      env: (home) => (
        makeHome(home),
        {
          XDG_CACHE_HOME: join(home, '.cache'),
          ...(scheme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}),
        }
      ),
    });
    const number = (t) => Number(t.replace(/,/g, ''));
    try {
      const x = driver(desk);
      await desk.open(binary);
      await x.shown('.center h1');
      await x.inner(1100, 720);
      await x.scanned();
      await x.toClean();
      // What the clean view says is picked, card by card.
      const cards = await desk.script(
        `return [...document.querySelectorAll('.gcard')].map((c) => [c.querySelector('.switch').getAttribute('aria-checked'),
         c.querySelector('.gc-more').textContent.replace(/\\s+/g, ' ').trim()]);`,
      );
      let removals = 0;
      for (const [state, text] of cards) {
        const [, some, all] = text.match(/^(?:([\d,]+) of )?([\d,]+) items?/);
        removals += state === 'true' ? number(all) : state === 'mixed' ? number(some) : 0;
      }
      await x.shots('split-clean');
      await x.toReview('By type');
      const [, checked] = (await x.texts('.safety')).join(' ').match(/Checked ([\d,]+) items/);
      await x.shots('split-review');
      await x.press('Do it (you can undo)');
      await x.pendingShown();
      const [line] = await x.texts('.waiting > p.muted');
      const [, moved, held] = line.match(
        /^([\d,]+) files moved into their new folders and ([\d,]+) items set aside \(1 in parts, around the app's own folder\)\. Nothing has been deleted\.$/,
      );
      const [, skipped] = (await x.texts('.waiting > p.muted.small'))[0].match(
        /^([\d,]+) (?:items were|item was) skipped/,
      );
      // Each chosen item once: the git-tracked cache is the one skipped removal.
      assert.equal(number(moved) + number(held) + number(skipped), number(checked), line);
      assert.equal(number(held), removals - 1, line);
      await x.shots('split-pending');

      const restart = async () => {
        await desk.request('DELETE', desk.s(''));
        desk.session = undefined;
        await desk.open(binary);
        await x.inner(1100, 720);
      };
      await restart();
      await x.pendingShown();
      assert.equal((await x.texts('.waiting > p.muted'))[0], line);

      await x.press('Looks good, keep it');
      await x.press(`Yes: send ${held} set-aside items to the Trash`);
      await x.shown('.history li');
      const past = `${moved} moved, ${held} to Trash (1 in parts, around the app's own folder) · kept`;
      assert.ok((await x.texts('.history li'))[0].includes(past), (await x.texts('.history li'))[0]);
      await restart();
      await x.shown('.history li');
      assert.ok((await x.texts('.history li'))[0].includes(past), (await x.texts('.history li'))[0]);
      await x.until(
        async () =>
          (await desk.script(`return getComputedStyle(document.querySelector('.history')).opacity;`)) === '1'
            ? true
            : undefined,
        'the past clean-ups drawn',
      );
      await x.shots('split-home');
    } finally {
      await desk.close();
    }
  });

// The one window in the dark scheme: it walks every view, from home and a
// held scan to the pending clean-up, with the AI settings and the AI at work
// on the way, and checks the colours each view is drawn in.
test('the dark scheme: every view in its colours', async () => {
  const PICK = 'You help clean a computer safely.';
  const SORT = "You sort a person's loose files";
  const dark = await Desktop.start({
    artifacts: join(artifacts, 'dark'),
    holdable: ['Desktop'],
    env: (home) => {
      makeHome(home);
      const bin = join(home, '..', 'bin');
      installTools(bin, ['claude']);
      scenario(bin, [
        {
          tool: 'claude',
          contains: PICK,
          out: JSON.stringify({ summary: 'It can go.', clean: [1], keep: [] }),
        },
        {
          tool: 'claude',
          contains: SORT,
          out: JSON.stringify({
            groups: [
              {
                name: 'Pictures',
                why: 'Photos',
                suggest: 'offload',
                files: [1],
              },
              {
                name: 'Notes',
                why: 'Text',
                suggest: 'archive',
                if_deleted: 'The notes',
                files: [2],
              },
            ],
          }),
        },
      ]);
      return { GTK_THEME: 'Adwaita:dark' };
    },
  });
  try {
    const x = driver(dark);
    // The theme's dark colours: the page, its text, muted text, a card, and the main button.
    const colours = async (view, card, { primary = true, muted = true } = {}) => {
      const got = await dark.script(
        `const c = (css, prop) => { const e = document.querySelector(css); return e ? getComputedStyle(e)[prop] : null; };
         return [c('body', 'backgroundColor'), c('body', 'color'), c('.muted', 'color'),
           arguments[0] ? c(arguments[0], 'backgroundColor') : null,
           c('.btn.primary', 'backgroundColor'), c('.btn.primary', 'color')];`,
        [card],
      );
      assert.deepEqual(
        got,
        [
          'rgb(28, 31, 37)',
          'rgb(236, 238, 242)',
          muted ? 'rgb(156, 163, 175)' : null,
          card ? 'rgb(37, 41, 50)' : null,
          ...(primary ? ['rgb(232, 161, 58)', 'rgb(43, 26, 3)'] : [null, null]),
        ],
        view,
      );
    };
    await dark.open(binary);
    await x.shown('.center h1');
    await x.inner(1100, 720);
    await dark.script(`localStorage.setItem('sk-ai-provider', 'claude');`);
    await colours('home', '.chip');
    await x.shots('home');
    await dark.click('.gear');
    await x.until(async () => ((await dark.findAll('.prov li')).length === 4 ? true : undefined), 'the tool rows');
    await colours('the AI settings', '.modal');
    await x.shots('dialog');
    await dark.keys('\uE00C');
    await x.gone('.modal');

    await dark.hold('Desktop');
    try {
      await x.press('Scan my whole computer');
      await dark.reached('Desktop');
      await x.shown('.feed-item');
      await colours('scanning', '.feed-item', { primary: false, muted: false });
      // The scanning view never settles while it waits: its picture is taken as it is.
      await dark.screenshot('scanning');
    } finally {
      await dark.release('Desktop');
    }
    await x.shown('.treemap');
    await colours('overview', null);
    await x.shots('overview');
    await x.toClean();
    await colours('clean', '.gcard');
    await x.shots('clean');
    await x.clickNth('.gcard .gc-more', 1);
    await x.shown('.gcard .items');
    await x.shots('clean-card');
    const junk = '.gcard:nth-child(3)';
    await x.until(
      async () =>
        (await dark.script(
          `const b = document.querySelector(arguments[0]); return !!b && b.getAttribute('aria-disabled') !== 'true';`,
          [`${junk} .ai-btn`],
        ))
          ? true
          : undefined,
      'the AI button',
    );
    await dark.click(`${junk} .ai-btn`);
    await x.textIs(`${junk} .ai-note`, 'It can go.');
    await x.shots('clean-ai');
    await x.press('Next: 1 quick question');
    await x.shown('.qcard');
    await colours('ask', '.qcard');
    await x.shots('ask');
    await x.press('Looks good');
    await x.shown('.style-card');
    await x.textIs('.ai-card .small', 'Using Claude · smart · change');
    await colours('organize', '.style-card');
    await x.shots('organize');
    await x.press((await x.texts('.ai-card .btn.primary'))[0]);
    await x.shown('.advice');
    assert.deepEqual((await x.texts('.advice .adv-badge')).sort(), ['Archive', 'Keep', 'To disk']);
    await colours('the advice', '.advice');
    await x.shots('ai-advice');
    await x.clickStyle('By type');
    await colours('a style chosen', '.style-card');
    await x.shots('organize-chosen');
    await x.press('See every file');
    await x.shown('.sheet .pg-head');
    await dark.script(`document.querySelectorAll('.pg-head').forEach((b) => b.click());`);
    await x.shown('.sheet .tile img');
    await colours('every file', '.sheet');
    await x.shots('sheet');
    await dark.keys('\uE00C');
    await x.gone('.sheet');
    await x.press('Yes, this one');
    await x.shown('.review');
    await x.until(
      async () => ((await x.texts('.safety b'))[0] !== 'Checking every item…' ? true : undefined),
      'the safety check',
    );
    await colours('review', '.plan-card');
    await x.shots('review');
    await x.press('Do it (you can undo)');
    await x.pendingShown();
    await colours('pending', null);
    await x.shots('pending');
    await x.press('Put everything back');
    await x.shown('.center h1');
  } finally {
    await dark.close();
  }
});
