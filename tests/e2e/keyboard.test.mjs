// The road by keyboard alone in the real window: space presses the focused
// Stop while the game is shown; every folder of a map can be opened from the
// keyboard; a partly ticked group says so; the ask view's answers follow the
// arrows; the plan sheet keeps the focus inside and gives it back on Escape.
// Needs SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { makeHome } from './cleanup_home.mjs';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'keyboard');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

// The held folder keeps a whole-home scan on its scanning view while the test looks.
const HELD = 'Documents/Photos';
// A folder of more sub-folders than the side list shows.
const MANY = Array.from({ length: 25 }, (_, i) => `f${String(i + 1).padStart(2, '0')}`);

function setUp(home) {
  makeHome(home);
  MANY.forEach((name, i) => {
    mkdirSync(join(home, 'Documents/Many', name), { recursive: true });
    writeFileSync(join(home, 'Documents/Many', name, 'data.bin'), Buffer.alloc(4096 * (30 - i), 7));
  });
  return {};
}

const TAB = '\uE004';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const RIGHT = '\uE014';

let d;

const { until, shown, gone, texts, press, shots } = pageHelpers(() => d, { ms: 60000 });
// The focused element: its accessible name or text, and whether it lies inside `css`.
const focused = (css = 'body') =>
  d.script(
    `const f = document.activeElement;
     return { name: f.getAttribute('aria-label') ?? f.textContent.replace(/\\s+/g, ' ').trim(), inside: !!f.closest(arguments[0]) };`,
    [css],
  );
const focusButton = (label) =>
  d.script(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b.focus(); return document.activeElement === b;`,
    [label],
  );

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({ artifacts, env: setUp, holdable: [HELD] });
  await d.open(binary);
  await shown('.center h1');
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

test('space presses the focused Stop while the game is shown', async () => {
  await d.hold(HELD);
  try {
    await press('Scan my whole computer');
    await d.reached(HELD);
    await press('Play while you wait');
    await shown('.game');
    assert.equal(await focusButton('Stop'), true);
    await d.keys(' ');
  } finally {
    await d.release(HELD);
  }
  await shown('.treemap');
  assert.match((await texts('.page > div > p.muted'))[0], /partial scan, stopped early/);
});

test('every folder of a folder of 25 opens from the keyboard', async () => {
  await d.click('.brand');
  await d.clickButton('Documents', 'or');
  await shown('.treemap g.box[aria-label^="Many,"]');
  assert.match((await texts('.crumbs'))[0], /click a box or press Enter on it to look inside/);
  await d.script(`document.querySelector('.treemap g.box[aria-label^="Many,"]').focus();`);
  await d.keys(ENTER);
  await until(
    async () => ((await d.findAll('.treemap g.box[role="button"]')).length === MANY.length ? true : undefined),
    'the 25 boxes of Many',
  );
  // Tab goes from box to box through every one, each named by its folder and size.
  await d.script(`document.querySelector('.treemap g.box').focus();`);
  const reached = [(await focused()).name];
  for (let i = 1; i < MANY.length; i++) {
    await d.keys(TAB);
    reached.push((await focused()).name);
  }
  assert.deepEqual(reached.map((n) => n.split(',')[0]).sort(), MANY);
  assert.ok(
    reached.every((n) => /^f\d\d, [\d.]+ [KM]B$/.test(n)),
    reached.join('; '),
  );
  // The arrows move between the boxes too.
  await d.script(`document.querySelector('.treemap g.box').focus();`);
  const first = (await focused()).name;
  await d.keys(RIGHT);
  const moved = await focused('.treemap');
  assert.ok(moved.inside && moved.name !== first, `${first} -> ${moved.name}`);
  // The box with the focus shows it: its frame is drawn in the text colour.
  const [stroke, text] =
    await d.script(`return [getComputedStyle(document.activeElement.querySelector('.frame')).stroke,
      getComputedStyle(document.body).color];`);
  assert.equal(stroke, text);
  await shots('many-focused');

  for (const name of MANY) {
    await d.script(`document.querySelector(arguments[0]).focus();`, [`.treemap g.box[aria-label^="${name},"]`]);
    await d.keys(ENTER);
    await until(
      async () => ((await texts('.crumbs button.link[disabled]')).includes(name) ? true : undefined),
      `${name} opened`,
    );
    await d.clickButton('Many', 'crumbs');
    await until(
      async () => ((await d.findAll('.treemap g.box[role="button"]')).length === MANY.length ? true : undefined),
      'back in Many',
    );
  }
});

test('a partly ticked group is announced as partly ticked', async () => {
  await d.click('.brand');
  await press('Scan my whole computer');
  await shown('.treemap');
  await press('Next: what can go');
  await shown('.gcard');
  // Open the groups one by one up to the first that holds more than one
  // item, and tick or untick one of its items.
  const cards = (await d.findAll('.gcard')).length;
  let at = -1;
  for (let k = 0; k < cards && at < 0; k++) {
    await d.script(
      `const card = document.querySelectorAll('.gcard')[arguments[0]];
       if (!card.querySelector('.items')) card.querySelector('.gc-more').click();`,
      [k],
    );
    const items = await until(
      () =>
        d.script(
          `const list = document.querySelectorAll('.gcard')[arguments[0]].querySelector('.items');
           return list ? list.querySelectorAll('li:not(.more) .check').length : undefined;`,
          [k],
        ),
      `group ${k} open`,
    );
    if (items > 1) at = k;
  }
  assert.ok(at >= 0, 'a group with more than one item');
  await d.script(
    `const card = document.querySelectorAll('.gcard')[arguments[0]];
     if (!card.classList.contains('some')) card.querySelector('.items li:not(.more) .check').click();`,
    [at],
  );
  await shown('.gcard.some .switch');
  const box = await d.find('.gcard.some .switch');
  assert.equal(await d.get(`/element/${box}/computedrole`), 'checkbox');
  assert.equal(await d.get(`/element/${box}/attribute/aria-checked`), 'mixed');
});

test("the ask view's answers follow the arrows", async () => {
  await d.script(`document.querySelector('.next-row .btn.primary').click();`);
  await shown('.qcard');
  const radios = `.qcard [role="radio"]`;
  const checked = () =>
    d.script(
      `return [...document.querySelectorAll(arguments[0])].findIndex((r) => r.getAttribute('aria-checked') === 'true');`,
      [radios],
    );
  const before = await checked();
  const count = (await d.findAll(radios)).length;
  // The group is one stop of the Tab key, at the chosen answer.
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll(arguments[0])].map((r) => r.tabIndex);`, [radios]),
    Array.from({ length: count }, (_, i) => (i === before ? 0 : -1)),
  );
  await d.script(`document.querySelectorAll(arguments[0])[arguments[1]].focus();`, [radios, before]);
  await d.keys(RIGHT);
  const after = (before + 1) % count;
  await until(async () => ((await checked()) === after ? true : undefined), 'the next answer chosen');
  assert.equal(
    await d.script(`return document.activeElement === document.querySelectorAll(arguments[0])[arguments[1]];`, [
      radios,
      after,
    ]),
    true,
  );
});

test('the plan sheet keeps the focus inside and gives it back on Escape', async () => {
  await press('Looks good');
  await shown('.style-card');
  const i = (await texts('.style-card .sc-head b')).indexOf('By type');
  assert.ok(i >= 0);
  await d.script(`document.querySelectorAll('.style-card')[arguments[0]].click();`, [i]);
  await press('Yes, this one');
  await shown('.review');
  await until(
    async () => ((await texts('.safety b'))[0] !== 'Checking every item…' ? true : undefined),
    'the safety check',
  );
  assert.equal(await focusButton('See every file'), true);
  await d.keys(ENTER);
  await shown('.sheet');
  assert.equal(await d.script(`return document.querySelector('.sheet').getAttribute('aria-modal');`), 'true');
  assert.equal(await d.script(`return document.getElementById('root').hasAttribute('inert');`), true);
  assert.deepEqual(
    await d.script(
      `return [...document.querySelectorAll('.view-toggle button')].map((b) => b.getAttribute('aria-pressed'));`,
    ),
    ['true', 'false'],
  );
  assert.equal(await d.script('return document.activeElement.className;'), 'sheet-search');
  // A full round of Tab: every stop inside the sheet, and back at the start.
  const stops = await d.script(
    `return document.querySelector('.sheet').querySelectorAll('button:not(:disabled), input, [tabindex]:not([tabindex="-1"])').length;`,
  );
  assert.ok(stops > 3, `${stops} stops`);
  for (let k = 0; k < stops; k++) {
    await d.keys(TAB);
    const f = await focused('.sheet');
    assert.ok(f.inside, `Tab ${k + 1} left the sheet for ${f.name}`);
  }
  assert.equal(await d.script('return document.activeElement.className;'), 'sheet-search');
  await d.keys(ESCAPE);
  await gone('.sheet');
  assert.equal(await d.script('return document.activeElement.textContent.trim();'), 'See every file');
  assert.equal(await d.script(`return document.getElementById('root').hasAttribute('inert');`), false);
});

test('dark: the box with the focus is ringed in the text colour', async () => {
  const dark = await Desktop.start({
    artifacts: join(artifacts, 'dark'),
    env: (home) => ({ ...setUp(home), GTK_THEME: 'Adwaita:dark' }),
  });
  const outer = d;
  d = dark;
  try {
    await dark.open(binary);
    await shown('.center h1');
    await until(() => dark.button('Documents', 'or'), 'the Documents button');
    await dark.clickButton('Documents', 'or');
    await shown('.treemap g.box[aria-label^="Many,"]');
    // From the link before the map, Tab comes to its first box.
    await dark.script(
      `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Scan again').focus();`,
    );
    await dark.keys(TAB);
    assert.match((await focused('.treemap')).name, /^Projects, /);
    const [stroke, text] = await dark.script(`const f = document.activeElement.querySelector('.frame');
        return [getComputedStyle(f).stroke, getComputedStyle(document.body).color];`);
    assert.equal(stroke, text);
    await shots('dark-documents-focused');
  } finally {
    d = outer;
    await dark.close();
  }
});
