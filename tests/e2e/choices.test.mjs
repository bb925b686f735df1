// The person's choices in the real window: a late AI sort answer never takes
// the place of a style chosen after the press, the by-type sort leaves a root's
// own kind of file where it is, and the items a clean-up could not carry out
// are listed with their reasons. Runs on the clean-up fixture home with the AI
// stand-in as the tool. Needs SWEEPKIN_BINARY and SWEEPKIN_AI_STANDIN.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { makeHome } from './cleanup_home.mjs';
import { Desktop, installStandin, releaseStandin, standinCalls } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'choices');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

const SORT = "You sort a person's loose files";
const AI_FOLDER = 'Sorted by AI';

// The clean-up fixture, with a loose document in Documents itself, and the
// stand-in as Claude, whose sort answer waits for the test.
function fixture(home) {
  makeHome(home);
  writeFileSync(join(home, 'Documents/summary.pdf'), 'a summary\n');
  installStandin(
    join(home, '..', 'bin'),
    ['claude'],
    [
      {
        tool: 'claude',
        contains: SORT,
        'wait-file': 'go-sort',
        out: JSON.stringify({
          groups: [{ name: AI_FOLDER, why: '', files: [1, 2, 3, 4, 5] }],
        }),
      },
    ],
  );
  return {};
}

// The helpers of one window.
function helpers(d) {
  const page = pageHelpers(() => d, { ms: 30000 });
  const h = {
    ...page,
    // Every view size, once the animations have run; the window at its first size after.
    async shots(name) {
      await page.shots(name);
      await h.inner(1100, 720);
    },
  };
  return h;
}

// A plan with one item that cannot be carried out: both copies of a duplicate
// are made immutable after the check (even root cannot move such a file, and
// no check foresees it), so the copy that was to go stays.
// The pending view lists it, "~"-relative, with the back end's reason.
async function itemNotCarriedOut(d, shots) {
  const h = helpers(d);
  await d.click('.brand');
  await h.shown('.center h1');
  await h.press('Documents');
  await h.press('Next: what can go');
  await h.shown('.gcard');
  await d.click('.next-row .btn.primary');
  await h.shown('.style-card');
  await h.press('Skip sorting');
  await h.reviewChecked();
  const fixed = ['Photos', 'Backup'].map((dir) => join(d.home, 'Documents', dir, 'trip1.jpg'));
  execFileSync('chattr', ['+i', ...fixed]);
  try {
    await h.press('Do it (you can undo)');
    await h.textIs('.waiting h1', 'Done. Have a look before I finish');
  } finally {
    execFileSync('chattr', ['-i', ...fixed]);
  }
  await h.textIs('.waiting p.err', '1 item could not be moved and stayed where it was.');
  await h.press('Show which items and why');
  const [item] = await h.texts('.not-done li');
  assert.match(item, /^~\/Documents\/(Photos|Backup)\/trip1\.jpg Operation not permitted \(os error 1\)$/);
  const [title] = await d.script(`return [...document.querySelectorAll('.not-done li .mono')].map((e) => e.title);`);
  assert.equal(title, join(d.home, item.split(' ')[0].slice(2)));
  await shots('pending-not-carried-out');
  await h.press('Put everything back');
  await h.shown('.center h1');
}

let d;
let h;
let bin;

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({ artifacts, env: fixture });
  bin = join(d.home, '..', 'bin');
  h = helpers(d);
  await d.open(binary);
  await h.shown('.center h1');
  await d.script(`localStorage.setItem('sk-ai-provider', 'claude');`);
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d?.session) await d.checkCase(t.name);
});

test('a late AI sort answer after By type was chosen is added but not chosen; no folder in its namesake', async () => {
  await d.click('.center button.glow');
  await h.shown('.treemap');
  await h.press('Next: what can go');
  await h.shown('.gcard');
  await h.press('Next: 1 quick question');
  await h.press('Looks good');
  await h.shown('.ai-card');
  await d.click('.ai-card .btn.primary');
  await h.textIs('.ai-card .btn.primary', 'Thinking…');
  await h.until(async () => (standinCalls(bin).asked === 1 ? true : undefined), 'the sort asked');

  await h.clickStyle('By type');
  await h.press('Yes, this one');
  await h.reviewChecked();
  await h.textIs('.plan-card .badge.org + div b', /“By type”$/);
  releaseStandin(bin, 'go-sort');
  await h.until(async () => (standinCalls(bin).running === 0 ? true : undefined), 'the sort answered');

  // Back on the organize view the AI style has come in, first, but By type stays chosen.
  // The answer makes the review check its plan again, and a press that lands
  // while the review redraws is lost: press again only while the review stays.
  await h.reviewChecked();
  await h.press('Back');
  const organize = () =>
    d.until(async () => ((await d.findAll('.style-card')).length > 0 ? true : undefined), 'the organize view', 20000);
  if (!(await organize().catch(() => false))) {
    await h.press('Back');
    await organize();
  }
  await h.shown('.advice');
  assert.deepEqual(await h.texts('.style-card .sc-head b'), ['AI', 'Smart', 'By type', 'Type, then year', 'By date']);
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll('.style-card.active .sc-head b')].map((e) => e.textContent);`),
    ['By type'],
  );
  await h.press('Yes, this one');
  await h.reviewChecked();
  await h.textIs('.plan-card .badge.org + div b', /“By type”$/);
  await h.press('Do it (you can undo)');
  await h.textIs('.waiting h1', 'Done. Have a look before I finish');

  const home = d.home;
  for (const root of ['Desktop', 'Downloads', 'Documents'])
    assert.equal(existsSync(join(home, root, AI_FOLDER)), false, `${root}/${AI_FOLDER}`);
  assert.equal(existsSync(join(home, 'Downloads/Documents/report.pdf')), true);
  assert.equal(existsSync(join(home, 'Documents/summary.pdf')), true);
  assert.equal(existsSync(join(home, 'Documents/Documents')), false);
  assert.deepEqual(readdirSync(join(home, 'Desktop', 'Images')), ['photo.png']);
  await h.press('Put everything back');
  await h.shown('.center h1');
  assert.equal(existsSync(join(home, 'Downloads/report.pdf')), true);
});

test('an item that could not be carried out is listed with its reason', async () => {
  await itemNotCarriedOut(d, (name) => h.shots(name));
});

test('the list of items not carried out in the dark scheme', async () => {
  const dark = await Desktop.start({
    artifacts,
    env: (home) => ({ ...fixture(home), GTK_THEME: 'Adwaita:dark' }),
  });
  try {
    await dark.open(binary);
    await helpers(dark).shown('.center h1');
    await itemNotCarriedOut(dark, (name) => helpers(dark).shots(`${name}-dark`));
  } finally {
    await dark.close();
  }
});
