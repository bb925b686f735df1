// The road as Orca, the screen reader Debian ships, speaks it, read from its
// own speech log: each outcome (a scan's end, the safety check, Do it, Keep,
// Put everything back, Undo), the armed Keep under its new words, and the
// plan sheet's filter count each time the typing settles on a new one. Orca
// speaks a focused control's name and description, and nothing of a live
// region or of a focused heading: each outcome must reach it that way. Needs
// SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB, orca, xdotool and at-spi2-core.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { makeHome } from './cleanup_home.mjs';
import { Desktop } from './harness.mjs';
import { Orca } from './orca.mjs';
import { pageHelpers } from './page.mjs';
import { roadSteps } from './road.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'orca');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

let d;
let orca;
const page = pageHelpers(() => d, { ms: 60000 });
const { shown, texts, press, reviewChecked } = page;
const road = roadSteps(page);

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    env: (home) => (makeHome(home), { NO_AT_BRIDGE: undefined }),
  });
  await d.open(binary);
  await shown('.center h1');
  orca = await Orca.start(d);
});

after(async () => {
  if (orca) await orca.close();
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

// Focuses the page's element `css` and presses Enter on it, as a person at the keyboard does.
async function enterOn(css) {
  await d.until(
    async () =>
      (await d.script(
        `const e = document.querySelector(arguments[0]); e?.focus(); return document.activeElement === e;`,
        [css],
      ))
        ? true
        : undefined,
    `${css} to take the focus`,
  );
  orca.keys('Return');
}

// From home through the scan, the picks and the organize view to the review with a style chosen.
async function toReview() {
  let mark = orca.mark();
  await road.scan();
  await orca.heard(mark, /^~ at a glance\. [\d,]+ files, .*I found .* that can go\.$/, 'the outcome of the scan');
  await road.toOrganize();
  await road.choose('By type');
  mark = orca.mark();
  await press('Yes, this one');
  await reviewChecked();
  // In the view's words ("Safety check passed", or what it skips), on the Do it button.
  const [title] = await texts('.safety b');
  const said = await orca.heard(mark, /^Safety check\b/, 'the end of the safety check');
  if (!said.startsWith(title))
    throw new Error(`Orca said ${JSON.stringify(said)}, the view shows ${JSON.stringify(title)}`);
  await orca.heard(mark, /^Do it \(you can undo\) push button\.$/, 'the Do it button taking the focus');
}

// Do it, heard with its outcome; the pending view's first control holds the focus.
async function doIt() {
  const mark = orca.mark();
  await press('Do it (you can undo)');
  await orca.heard(
    mark,
    /^Done\. Have a look before I finish\. [\d,]+ files moved into their new folders/,
    'the outcome of Do it',
  );
}

test('the scan, the safety check, Do it, the armed Keep and Put everything back are spoken', async () => {
  await toReview();
  await doIt();
  let mark = orca.mark();
  await enterOn('.waiting .next-row .primary');
  const armed = await orca.heard(mark, /^Yes: send \d+ set-aside items to the Trash\b/, 'the armed keep button');
  // Spoken while nothing has gone to the Trash yet, in the words the button shows.
  const [shownWords] = await texts('.waiting .next-row .primary');
  if (!armed.startsWith(shownWords))
    throw new Error(`Orca said ${JSON.stringify(armed)}, the button shows ${JSON.stringify(shownWords)}`);
  mark = orca.mark();
  await enterOn('.waiting .next-row .btn.ghost');
  await shown('.center h1');
  await orca.heard(mark, /^Everything is back where it was\.$/, 'the outcome of the put back');
});

test('Keep and Undo are spoken', async () => {
  makeHome(d.home);
  await toReview();
  await doIt();
  await enterOn('.waiting .next-row .primary');
  await orca.heard(orca.mark() - 1, /^Yes: send/, 'the armed keep button');
  let mark = orca.mark();
  orca.keys('Return');
  await orca.heard(
    mark,
    /^~\/Desktop, ~\/Downloads, ~\/Documents · \d+ moved, \d+ to Trash · kept just now\.?$/,
    'the kept clean-up',
  );
  await shown('.history li button.chip');
  mark = orca.mark();
  await enterOn('.history li button.chip');
  await orca.heard(mark, /back where (it was|they were)/, 'the outcome of the undo');
});

test('the plan sheet says its filter count once the typing settles on a new one', async () => {
  makeHome(d.home);
  await road.scan();
  await road.toOrganize();
  await road.choose('By type');
  let mark = orca.mark();
  await press('See every file');
  await orca.heard(mark, /^Filter by file or folder name entry\b/, 'the filter entry taking the focus');
  // Typed as a person types, through the X server. At each pause the entry is
  // drawn anew, described by the new count, and takes the focus with every
  // key typed; Orca speaks it, then the count. WebKit tells the new entry's
  // caret and its focus in either order, and Orca says nothing of a focus
  // whose caret it heard first: a pause may go unheard, not every one.
  const heard = [];
  let before = '';
  for (const [keys, typed] of [
    [['p'], 'p'],
    [['n', 'g'], 'png'],
    [['BackSpace', 'BackSpace'], 'p'],
  ]) {
    mark = orca.mark();
    await d.script(`document.querySelector('.sheet-search').dataset.before = '1';`);
    orca.keys(...keys);
    const count = await page.until(
      async () =>
        (await d.script(
          `const e = document.activeElement;
           return e.matches('.sheet-search:not([data-before])') && e.value === arguments[0] &&
             document.getElementById(e.getAttribute('aria-describedby'))?.textContent;`,
          [typed],
        )) || undefined,
      `the entry drawn anew with ${typed}, described by its count`,
    );
    assert.match(count, /^[\d,]+ matching$/);
    assert.notEqual(count, before, `the fixture's filter ${typed} gives the count of the filter before it`);
    before = count;
    const said = await orca
      .heard(mark, new RegExp(`^${count}\\.?$`), `the count for ${typed}`, 20000)
      .then(() => true)
      .catch(() => false);
    if (said) heard.push(count);
  }
  assert.ok(heard.length > 0, `Orca said none of the counts: ${JSON.stringify(orca.said().slice(-20))}`);
  orca.keys('Escape');
  await page.gone('.sheet');
});
