// The road as a screen reader hears it, read from the desktop's accessibility
// bus (AT-SPI) with the window registered on it: each view's texts are in the
// tree with a role of their own, the focus stays on something that stays,
// and every outcome (a scan's end, Do it, the armed Keep, Keep, Put
// everything back, Undo) and the scan's pace reach the events a screen
// reader speaks from. Needs SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB, and
// python3-gi with gir1.2-atspi-2.0 and at-spi2-core.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Bus, spoken } from './atspi.mjs';
import { makeHome } from './cleanup_home.mjs';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';
import { roadSteps } from './road.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'screen_reader');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

const TAB = '\uE004';

let d;
let bus;
// Where the events of the scan's end start: before the held scan is let go.
let scanEnd;

const page = pageHelpers(() => d, { ms: 60000 });
const { until, shown, texts, press, reviewChecked } = page;
const road = roadSteps(page);

// What a screen reader said since `mark` that matches `want`, waiting for it.
async function heard(mark, want, what, ms = 60000) {
  let said = [];
  try {
    return await until(
      async () => {
        said = (await bus.events(mark)).map(spoken).filter((t) => t !== null);
        return said.find((t) => want.test(t));
      },
      what,
      ms,
    );
  } catch (e) {
    throw new Error(`${e.message}; heard: ${JSON.stringify(said)}`);
  }
}

// The objects of the tree whose role is `role` and whose text or name matches `want`.
async function found(role, want) {
  const tree = await bus.tree();
  return tree.filter((n) => n.role === role && (want.test(n.text ?? '') || want.test(n.name)));
}
async function inTree(role, want) {
  const tree = await until(
    async () => ((await found(role, want)).length > 0 ? true : undefined),
    `${role} ${want}`,
    30000,
  ).catch(() => undefined);
  if (tree) return;
  const all = (await bus.tree()).map((n) => `${n.role} ${JSON.stringify(n.name)} ${JSON.stringify(n.text)}`);
  assert.fail(`no ${role} reading ${want} in the tree:\n${all.join('\n')}`);
}
// What has the focus inside the page, as the bus says (the window's own view holds it around the page).
const focusedNode = async () => (await bus.tree()).filter((n) => n.states.includes('focused')).at(-1);

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  // The window registers on the accessibility bus: NO_AT_BRIDGE unset.
  d = await Desktop.start({
    artifacts,
    holdable: ['Desktop'],
    env: (home) => (makeHome(home), { NO_AT_BRIDGE: undefined }),
  });
  bus = await Bus.start(d.env);
  await d.open(binary);
  await shown('.center h1');
});

after(async () => {
  if (bus) await bus.close();
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

test('home: the folder row reads its words; the first control has the focus and the first Tab goes on from it', async () => {
  await inTree('paragraph', /^or just one folder:$/);
  await until(
    async () => ((await focusedNode())?.name === 'Scan my whole computer' ? true : undefined),
    'the scan button to have the focus',
  );
  await d.keys(TAB);
  const f = await focusedNode();
  assert.notEqual(f?.name, 'Sweepkin', `the first Tab went to ${JSON.stringify(f)}`);
  assert.equal(await d.script('return document.activeElement.closest(".stage") !== null;'), true);
});

test('scanning: the heading keeps the focus, the tiles read their labels, the bar tells no false half, the pace is spoken', async () => {
  await d.hold('Desktop');
  try {
    const mark = await bus.mark();
    await press('Scan my whole computer');
    await d.reached('Desktop');
    // The heading's words change while the focus stays on it.
    const first = await d.text('.scan-left h1');
    await until(async () => ((await d.text('.scan-left h1')) !== first ? true : undefined), 'the next quip');
    const f = await focusedNode();
    assert.equal(f?.role, 'heading', `the focus is on ${JSON.stringify(f)}`);
    for (const label of ['Files checked', 'Looked at', 'Caches so far', 'Dev leftovers'])
      await inTree('paragraph', new RegExp(`^\\S+( [KMG]?B)?\\s+${label}\\s*$`, 'i'));
    // Nothing to measure a first scan by: the bar says it is busy, not that it is half done.
    const bar = (await bus.tree()).find((n) => n.role === 'progress bar');
    assert.ok(bar, 'no progress bar');
    assert.equal(bar.name, 'Scan progress');
    assert.ok(bar.states.includes('indeterminate'), JSON.stringify(bar));
    // Screen readers speak a web bar's value text in place of its number.
    assert.equal(bar.attrs.valuetext, 'Scanning…', JSON.stringify(bar));
    await heard(mark, /^Scanning… .*Files checked: [\d,]+\.$/, 'the scan saying how far it is', 40000);
    await d.screenshot('scanning');
  } finally {
    scanEnd = await bus.mark();
    await d.release('Desktop');
  }
});

test('the overview: the end of the scan is heard, its line is in the tree, one Tab stop per folder', async () => {
  await shown('.treemap');
  await heard(
    scanEnd,
    /^~ at a glance\. [\d,]+ files, .* · scanned just now in [\d.]+ s\. I found .* that can go\.$/,
    'the outcome of the scan',
  );
  await inTree('paragraph', /^I found .* that can go\.$/);
  await inTree('paragraph', /· click a box or press Enter on it to look inside$/);
  // The focus lands on the view's first control, "Scan again", described by
  // the outcome: what a screen reader that ignores headings speaks.
  const landed = await until(async () => {
    const n = await focusedNode();
    return n?.name === 'Scan again' ? n : undefined;
  }, 'the focus on Scan again');
  assert.match(landed.description, /^~ at a glance\. .* I found .* that can go\.$/);
  // From there to the action row: each box, the side list once, the next button.
  const boxes = await d.findAll('.treemap g.box[role="button"]');
  const stops = ['Scan again'];
  for (let i = 0; i < 40; i++) {
    await d.keys(TAB);
    const name = await d.script(
      `const f = document.activeElement; return f.getAttribute('aria-label') ?? f.textContent.replace(/\\s+/g, ' ').trim();`,
    );
    stops.push(name);
    if (name === 'Next: what can go') break;
  }
  assert.equal(stops.length, boxes.length + 3, stops.join(' | '));
  assert.equal(stops[0], 'Scan again');
  assert.equal(stops.at(-1), 'Next: what can go');
  // The arrows move inside the side list: down to the next folder, right to its reveal button.
  await d.keys(`\uE008${TAB}`);
  const listed = await texts('.toplist button.link');
  await d.script(`document.querySelector('.toplist [tabindex="0"]').focus();`);
  await d.keys('\uE015');
  assert.equal(await d.script('return document.activeElement.textContent.trim();'), listed[1]);
  await d.keys('\uE014');
  assert.equal(
    await d.script(`return document.activeElement.getAttribute('aria-label');`),
    `Show ${listed[1]} in Files`,
  );
});

// What has the focus as the page says it, for the steps where the bus would race the page.
const activeIs = (want, what) =>
  until(
    async () =>
      (await d.script(`return document.activeElement?.matches(arguments[0]) ?? false;`, [want])) ? true : undefined,
    what,
  );

test('the overview: Enter on a box and the root crumb that turns itself off leave the focus on a box', async () => {
  const rootOn = () => d.script(`return !document.querySelector('.crumbs .link').disabled;`);
  await d.script(`document.querySelector('.treemap g.box[role="button"]').focus();`);
  await d.keys('\uE007');
  await until(async () => ((await rootOn()) ? true : undefined), 'the folder to open');
  // A box of the opened folder, or the way back when it holds no folder.
  await activeIs('.treemap g.box[role="button"], .crumbs .link:not(:disabled)', 'the opened level to take the focus');
  await until(
    async () => ((await focusedNode())?.role === 'push button' ? true : undefined),
    'the bus to say a control has the focus',
  );
  await d.script(`document.querySelector('.crumbs .link').focus();`);
  await d.keys('\uE007');
  await until(async () => ((await rootOn()) ? undefined : true), 'the root crumb to turn itself off');
  await activeIs('.treemap g.box[role="button"]', 'a box of the first level to take the focus');
});

test('clean: the cards read their sizes, hints and state; a changed pick says the new total', async () => {
  await press('Next: what can go');
  await shown('.gcard');
  await inTree('paragraph', /^Apps rebuild these by themselves\.$/);
  await inTree('paragraph', /^not selected$/);
  await inTree('paragraph', /^[\d.]+ [KMG]?B$/);
  await inTree('paragraph', /selected · nothing is deleted until the last step$/);
  const mark = await bus.mark();
  await d.script(`document.querySelector('.gcard .switch').click();`);
  const total = (await texts('.clean .next-row .muted'))[0];
  await heard(mark, new RegExp(`^${total.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`), 'the new total');
  await d.script(`document.querySelector('.gcard .switch').click();`);
});

test('ask and organize: sizes, the row line, a style card read as a name with its folders, Try another gives the focus back', async () => {
  await press('Next: 1 quick question');
  await shown('.qcard');
  await inTree('paragraph', /^[\d.]+ [KMG]?B$/);
  await inTree('paragraph', /^1 group · /);
  // A changed answer names the reset button anew; the reset gives the focus to the answers.
  await d.script(`document.querySelector('.qcard [role="radio"][aria-checked="false"]').click();`);
  await inTree('push button', /^Reset to my picks \(1 changed\)$/);
  await d.script(`document.querySelector('.ask-head button').focus();`);
  await d.keys('\uE007');
  await activeIs('.qgrid [role="radio"][aria-checked="true"]', 'the first answer to take the focus');
  await until(
    async () => ((await focusedNode())?.role === 'radio button' ? true : undefined),
    'the bus to say an answer has the focus',
  );
  await press('Looks good');
  await shown('.style-card');
  await inTree('paragraph', /^Pick a card to preview it, or skip sorting\.$/);
  const tree = await bus.tree();
  const card = tree.find((n) => n.role === 'toggle button' && /^By type \d+ folders$/.test(n.name));
  assert.ok(
    card,
    `no style card named By type among ${tree.filter((n) => /button/.test(n.role)).map((n) => `${n.role} ${JSON.stringify(n.name)}`)}`,
  );
  assert.match(card.description, /Documents \d+/);
  await road.choose('By type');
  await inTree('paragraph', /^Does this work for you\?$/);
  // Try another goes with its row: the focus goes back to the card, next to the row that has Back again.
  assert.deepEqual(await texts('.next-row.asking button'), ['See every file', 'Try another', 'Yes, this one']);
  await press('Try another');
  await until(
    async () => ((await focusedNode())?.name.startsWith('By type') ? true : undefined),
    'the card to take the focus back',
  );
  await road.choose('By type');
});

// From the organize view with a style chosen, through the review, to the pending view.
async function doIt({ held = false } = {}) {
  await press('Yes, this one');
  await reviewChecked();
  const mark = await bus.mark();
  if (held) {
    // Held while it carries the plan out: the button reads "Working…" and keeps the focus.
    await d.hold('Desktop');
    try {
      await d.script(`document.querySelector('.review .next-row .primary').focus();`);
      await d.keys('\uE007');
      await d.reached('Desktop');
      await activeIs('.review .next-row .primary', 'Do it to keep the focus');
      assert.deepEqual(await texts('.review .next-row .primary'), ['Working…']);
      const f = await focusedNode();
      assert.equal(f?.role, 'push button', `the focus is on ${JSON.stringify(f)}`);
    } finally {
      await d.release('Desktop');
    }
  } else await press('Do it (you can undo)');
  await heard(
    mark,
    /^Done\. Have a look before I finish\. [\d,]+ files moved into their new folders/,
    'the outcome of Do it',
  );
}

test('Do it, the armed Keep and Put everything back are heard', async () => {
  await doIt({ held: true });
  const mark = await bus.mark();
  await d.script(`document.querySelector('.waiting .next-row .primary').focus();`);
  await d.keys('\uE007');
  const armed = await heard(mark, /^Yes: send \d+ set-aside items to the Trash$/, 'the armed keep button');
  // Drawn anew with its new words, it holds the focus.
  await until(
    async () => ((await focusedNode())?.name === armed ? true : undefined),
    'the armed button to hold the focus',
  );
  // Heard while nothing has gone to the Trash yet.
  assert.deepEqual(await texts('.waiting .next-row .primary'), [armed]);
  const back = await bus.mark();
  await press('Put everything back');
  await heard(back, /^Everything is back where it was\.$/, 'the outcome of the put back');
  await shown('.center h1');
});

test('Keep and Undo are heard, and the focus of the gone Undo lands on the scan button with the outcome', async () => {
  makeHome(d.home);
  await road.scan();
  await road.toOrganize();
  await road.choose('By type');
  await doIt();
  await press('Looks good, keep it');
  const mark = await bus.mark();
  await d.clickFound(() => d.find('.waiting .next-row .primary'));
  await heard(
    mark,
    /^~\/Desktop, ~\/Downloads, ~\/Documents · \d+ moved, \d+ to Trash · kept just now$/,
    'the kept clean-up',
  );
  await shown('.history li button.chip');
  const undo = await bus.mark();
  await d.script(`document.querySelector('.history li button.chip').focus();`);
  await d.keys('\uE007');
  await heard(undo, /back where (it was|they were)/, 'the outcome of the undo');
  // The gone Undo's focus lands on the scan button, described by the outcome.
  const f = await until(async () => {
    const n = await focusedNode();
    return n?.name === 'Scan my whole computer' ? n : undefined;
  }, 'the focus on the scan button');
  assert.match(f.description, /back where (it was|they were)/);
});
