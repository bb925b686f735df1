// axe-core in the real window: every view, in the light and the dark scheme,
// must have no serious or critical accessibility violation. Each window walks
// the whole road on the fixture home (the scan held open at the Desktop) and
// checks every view before it fails, so that one run lists them all. Needs
// SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB.
import assert from 'node:assert/strict';
import { readFileSync, renameSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { makeHome } from './cleanup_home.mjs';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'axe');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

const axeSource = readFileSync(
  createRequire(new URL('../../ui/package.json', import.meta.url)).resolve('axe-core/axe.min.js'),
  'utf8',
);
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// The serious and critical violations on the page as it stands, one line per
// element. The names tossed out of the hole while a scan digs are pure
// decoration, fading out by design, which the contrast rules leave aside.
async function audit(d) {
  if (!(await d.script('return typeof window.axe === "object";'))) {
    await d.script(`${axeSource}\nreturn true;`);
  }
  return d.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run({ exclude: [['.toss']] }, { runOnly: { type: 'tag', values: arguments[0] }, resultTypes: ['violations'] })
       .then((r) => done(r.violations
         .filter((v) => v.impact === 'serious' || v.impact === 'critical')
         .flatMap((v) => v.nodes.map((n) => v.impact + ' ' + v.id + ': ' + n.target.join(' ') + ' — ' +
           (n.failureSummary ?? '').replace(/\\s+/g, ' ').slice(0, 200)))),
         (e) => done(['axe failed: ' + String(e)]));`,
    [TAGS],
  );
}

// What axe does not judge: one h1 in the view, the stepper's current and
// done steps, status texts in a polite live region, and the contrast of the
// treemap's labels.
async function announced(d) {
  return d.script(`
    const out = [];
    const h1 = document.querySelectorAll('.stage h1').length;
    if (h1 !== 1) out.push('state: ' + h1 + ' h1 in the view');
    const steps = [...document.querySelectorAll('.stepper li')];
    if (steps.length > 0) {
      const now = steps.findIndex((li) => li.classList.contains('now'));
      steps.forEach((li, i) => {
        const current = li.getAttribute('aria-current');
        if ((i === now) !== (current === 'step')) out.push('state: step ' + (i + 1) + ' aria-current=' + current);
        const said = li.textContent.includes(', done');
        if ((i < now) !== said) out.push('state: step ' + (i + 1) + (said ? ' says done' : ' does not say done'));
      });
    }
    const polite = (e) => !!e.closest('[role=status], [aria-live=polite]');
    const statuses = [
      ...[...document.querySelectorAll('.stage > .center')]
        .filter((v) => v.querySelector('h1')?.textContent === 'The sweepkin got stuck')
        .map((v) => v.querySelector('p')),
      ...document.querySelectorAll('.waiting > p.muted:first-of-type, .ai-err, .waiting .err'),
      ...[...document.querySelectorAll('.sheet p')].filter((p) => p.textContent.trim().endsWith(' matching')),
    ];
    for (const e of statuses)
      if (!polite(e)) out.push('state: "' + e.textContent.trim() + '" is not in a live region');
    // axe leaves the treemap's drawn labels aside: each against its box as
    // drawn, the palette colour at its opacity over the page.
    const rgb = (c) => {
      const x = document.createElement('canvas').getContext('2d');
      x.fillStyle = c;
      const h = x.fillStyle;
      return h.startsWith('#') ? [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) : h.match(/[\d.]+/g).slice(0, 3).map(Number);
    };
    const lum = (c) => {
      const [r, g, b] = c.map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const page = rgb(getComputedStyle(document.body).backgroundColor);
    for (const t of document.querySelectorAll('.treemap text')) {
      const frame = t.parentElement.querySelector('.frame');
      const a = Number(frame.getAttribute('fill-opacity'));
      const box = rgb(frame.getAttribute('fill')).map((v, i) => v * a + page[i] * (1 - a));
      const [l1, l2] = [lum(box), lum(rgb(getComputedStyle(t).fill))].sort((x, y) => y - x);
      const ratio = (l1 + 0.05) / (l2 + 0.05);
      if (ratio < 4.5) out.push('contrast: the treemap label "' + t.textContent + '" reads at ' + ratio.toFixed(2) + ':1');
    }
    const bar = document.querySelector('.scan .progress');
    if (bar) {
      if (!bar.getAttribute('aria-label')) out.push('state: the progress bar has no name');
      // The time left, or while nothing measures the scan what the view shows in place of a percentage.
      const eta = document.querySelector('.scan .eta')?.textContent ?? null;
      const said = eta ?? (bar.classList.contains('indet') ? document.querySelector('.scan .pct').textContent : null);
      if (bar.getAttribute('aria-valuetext') !== said)
        out.push('state: the progress value text ' + bar.getAttribute('aria-valuetext') + ' is not ' + said);
    }
    return out;`);
}

function helpers(d) {
  return {
    ...pageHelpers(() => d),
    // Once every entry animation has run, so that axe reads the final colours.
    settled: () => d.settled(),
  };
}

// Walks every view of one window and returns { view: [violations] }.
async function walk(d, scheme) {
  const h = helpers(d);
  const found = {};
  const check = async (view, { settle = true } = {}) => {
    if (settle) await h.settled();
    found[view] = [...(await audit(d)), ...(await announced(d))];
    await d.screenshot(`${scheme}-${view}`);
  };

  await d.open(binary);
  await h.shown('.center h1');
  await check('home');

  await d.click('.gear');
  await h.shown('.modal');
  await check('ai-settings');
  await d.keys('\uE00C');
  await h.gone('.modal');

  await d.hold('Desktop');
  try {
    await h.press('Scan my whole computer');
    await d.reached('Desktop');
    await h.shown('.feed-item');
    // The scanning view never settles while the scan is held, but a found
    // folder fading in would be read in its blended colours: wait for those.
    await d.settled('.feed-item');
    await check('scanning', { settle: false });
  } finally {
    await d.release('Desktop');
  }
  await h.shown('.treemap');
  await check('overview');

  await h.press('Next: what can go');
  await h.shown('.gcard');
  await check('clean');
  // A failed AI pick's text on its card, read against the card (no AI tool is connected here).
  await d.click('.gcard .ai-btn');
  await h.shown('.modal');
  await h.press('Cancel');
  await h.gone('.modal');
  await h.shown('.gcard .ai-err');
  await check('clean-ai-error');
  await h.shots(`${scheme}-clean-ai-error`);
  await h.inner(1100, 720);

  await h.press('Next: 1 quick question');
  await h.shown('.qcard');
  await check('ask');

  await h.press('Looks good');
  await h.shown('.style-card');
  await check('organize');

  const i = (await h.texts('.style-card .sc-head b')).indexOf('By type');
  assert.ok(i >= 0, 'no style card By type');
  await h.clickNth('.style-card', i);
  await h.press('See every file');
  await h.shown('.sheet .pg-head');
  await d.type('.sheet-search', 'notes');
  await d.until(
    async () => ((await h.texts('.sheet p.small')).some((t) => t.endsWith('matching')) ? true : undefined),
    'the matching count',
  );
  await check('plan-sheet');
  await d.keys('\uE00C');
  await h.gone('.sheet');

  await h.press('Yes, this one');
  await h.shown('.review');
  await d.until(
    async () => ((await h.texts('.safety b'))[0] !== 'Checking every item…' ? true : undefined),
    'the safety check',
  );
  await check('review');
  await h.shots(`${scheme}-review`);
  await h.inner(1100, 720);

  await h.press('Do it (you can undo)');
  await d.until(
    async () => ((await h.texts('.waiting h1'))[0] === 'Done. Have a look before I finish' ? true : undefined),
    'the pending view',
  );
  await check('pending');
  await h.press('Put everything back');
  await h.shown('.center h1');

  // The error view: a saved scan of a folder that has gone since.
  await h.press('Documents');
  await h.shown('.treemap');
  renameSync(join(d.home, 'Documents'), join(d.home, 'Documents gone'));
  await d.click('.brand');
  await h.shown('.cached-row .chip');
  const chips = await h.texts('.cached-row .chip');
  await h.clickNth(
    '.cached-row .chip',
    chips.findIndex((t) => t.startsWith('Documents')),
  );
  await d.until(
    async () => ((await h.texts('.center h1'))[0] === 'The sweepkin got stuck' ? true : undefined),
    'the error view',
  );
  await check('error');
  return found;
}

async function walkIn(scheme, extra) {
  const d = await Desktop.start({
    artifacts: join(artifacts, scheme),
    holdable: ['Desktop'],
    env: (home) => (makeHome(home), extra),
  });
  let found;
  try {
    found = await walk(d, scheme);
  } finally {
    await d.close();
  }
  const bad = Object.entries(found).filter(([, v]) => v.length > 0);
  for (const [view, lines] of Object.entries(found)) {
    console.log(`# axe ${scheme} ${view}: ${lines.length === 0 ? 'no serious or critical violation' : ''}`);
    for (const line of lines) console.log(`#   ${line}`);
  }
  assert.deepEqual(Object.fromEntries(bad), {}, `axe violations in the ${scheme} scheme`);
}

rmSync(artifacts, { recursive: true, force: true });

test('no serious or critical axe violation on any view, light scheme', () => walkIn('light', {}));

test('no serious or critical axe violation on any view, dark scheme', () =>
  walkIn('dark', { GTK_THEME: 'Adwaita:dark' }));
