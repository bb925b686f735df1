// The first road as a person walks it, in the real window on a home folder
// that looks lived in: a whole-home scan with and without a saved scan to
// measure it by, the game open while it runs, the top bar at the widths where
// it is tightest, the overview of a stopped, a fresh and a saved scan, the
// treemap's labels, files in a drill-down, and a folder with no subfolders;
// at 860×560, 960×700 and 1100×720 (the dark scheme is walked in
// cleanup.test.mjs: it changes colours only).
// Needs SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB, the holding library: a walk
// of the home is held at the home's last folder in walk order, so that it has
// counted and found everything else, until the case lets it go.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, opendirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const slowLib = process.env.SWEEPKIN_E2E_SLOW_LIB;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'first_road');
if (!binary || !slowLib)
  throw new Error('SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB name the program and the holding library');

const SIZES = [
  [1100, 720],
  [960, 700],
  [860, 560],
];
const TOP = ['Desktop', 'Downloads', 'Documents', 'Pictures', 'Music', '.cache', 'Archive'];

// Photos, projects with their package and build folders, caches, copies,
// unfinished downloads, loose files on the Desktop (and no folder there), and
// an archive of old things.
function makeHome(home) {
  const file = (rel, data) => {
    const p = join(home, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, typeof data === 'number' ? randomBytes(data) : data);
  };
  file('Desktop/notes.txt', 'buy milk\n');
  file('Desktop/Screenshot 2024-03-01 at 10.00.00.png', 140_000);
  file('Desktop/todo.md', '# todo\n');
  file('Downloads/setup-1.2.dmg', 900_000);
  file('Downloads/movie.mp4.part', 400_000);
  file('Downloads/photos.zip', 300_000);
  for (let i = 1; i <= 12; i++) file(`Pictures/Holiday 2023/IMG_${1000 + i}.jpg`, 180_000 + i * 1000);
  for (let i = 1; i <= 4; i++) file(`Pictures/Old Phone Backup/DSC_${i}.jpg`, 250_000);
  const copy = randomBytes(200_000);
  file('Documents/Report.pdf', copy);
  file('Documents/Report copy.pdf', copy);
  file('Documents/Taxes/2023.pdf', 60_000);
  file('Documents/Taxes/2024.pdf', 70_000);
  for (let i = 1; i <= 4; i++) {
    const app = `Documents/Projects/app${i}`;
    file(`${app}/package.json`, '{"name":"app"}\n');
    file(`${app}/Cargo.toml`, '[package]\n');
    file(`${app}/README.md`, '# app\n');
    file(`${app}/src/index.js`, 'console.log(1);\n');
    for (let k = 1; k <= 3; k++) file(`${app}/node_modules/pkg${k}/index.js`, 30_000 + k);
    file(`${app}/node_modules/big/blob.bin`, 1_100_000 + i * 1000);
    file(`${app}/target/debug/app.bin`, 1_050_000 + i * 1000);
  }
  file('Music/Albums/song.mp3', 600_000);
  file('.cache/thumbnails/large.bin', 1_300_000);
  file('Archive/2019/old.txt', 'old\n');
  file('Archive/2020/letters/letter.txt', 'dear\n');
}

// The home's folder that a walk reaches last: the walk follows the file
// system's own listing order. Holding it holds a walk that has seen everything else.
function lastWalked(desk) {
  const dir = opendirSync(desk.home);
  let last;
  try {
    for (let e; (e = dir.readSync()) !== null;) if (e.isDirectory()) last = e.name;
  } finally {
    dir.closeSync();
  }
  return last;
}

// Bytes a walk counts below a path: the blocks its files take.
function allocated(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.blocks * 512;
  const dir = opendirSync(path);
  let sum = 0;
  try {
    for (let e; (e = dir.readSync()) !== null;) sum += allocated(join(path, e.name));
  } finally {
    dir.closeSync();
  }
  return sum;
}

let d;
let held;
const { until, exists, plainTexts, shown, shownText, computed } = pageHelpers(() => d, { ms: 30000 });
const lineOf = () => shownText('.page > div > p.muted');

// Sets the page's own size (the window's inner size) and waits for it.
const resize = (desk, width, height) => pageHelpers(() => desk).inner(width, height);

// What of the scanning view lies outside the window, or that the page scrolls;
// empty when everything a person needs is in view.
const OUTSIDE = `
  const W = innerWidth, H = innerHeight, out = [];
  const check = (name, e) => {
    if (!e) return out.push(name + ' missing');
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5)
      out.push(name + ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
  };
  const doc = document.scrollingElement;
  if (doc.scrollHeight > H || doc.scrollWidth > W) out.push('the page scrolls: ' + doc.scrollWidth + '×' + doc.scrollHeight);
  check('the top bar', document.querySelector('.topbar'));
  check('the bar', document.querySelector('.progress'));
  check('the percentage', document.querySelector('.pct'));
  const stop = [...document.querySelectorAll('.scan-actions button')].find((b) => b.textContent.trim() === 'Stop');
  check('Stop', stop);
  document.querySelectorAll('.tally .tile').forEach((t, i) => check('tally ' + (i + 1), t));
  check('the feed title', document.querySelector('.feed-title'));
  check('the newest feed entry', document.querySelector('.feed > li'));
  if (arguments[0]) check('the game', document.querySelector('.game'));
  return out;`;

async function scanningFits(desk, game, where) {
  let last;
  try {
    return await desk.until(async () => {
      last = await desk.script(OUTSIDE, [game]);
      // Animations that rise into view settle first.
      return last.length === 0 ? true : undefined;
    }, where);
  } catch {
    assert.fail(`${where}: ${last?.join('; ')}`);
  }
}

// While a walk of the home is held, the scanning view with
// the game open and closed fits at every size; screenshots of each.
async function scanningAtEverySize(desk, scheme) {
  const game = async (open) => {
    const label = open ? 'Play while you wait' : 'Hide game';
    if ((await desk.findAll('.game')).length === (open ? 1 : 0)) return;
    await desk.clickButton(label);
    await desk.until(
      async () => ((await desk.findAll('.game')).length === (open ? 1 : 0) ? true : undefined),
      'the game',
    );
  };
  for (const [w, h] of SIZES) {
    await resize(desk, w, h);
    for (const open of [true, false]) {
      await game(open);
      await scanningFits(desk, open, `the scanning view at ${w}×${h}, game ${open ? 'open' : 'closed'}`);
      await desk.settled('.game, .stage');
      await desk.screenshot(`${scheme}-scanning-${open ? 'game-' : ''}${w}x${h}`);
    }
  }
  await resize(desk, 1100, 720);
}

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    holdable: TOP,
    env: (home) => {
      makeHome(home);
      return {};
    },
  });
  await d.open(binary);
  await shown('.center h1', 'the home view');
  await resize(d, 1100, 720);
});

after(async () => {
  if (d) {
    for (const f of TOP) await d.release(f);
    await d.close();
  }
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

test('a first whole-home scan on Linux has nothing to measure by: the bar slides', async () => {
  held = lastWalked(d);
  await d.hold(held);
  await d.settled('.stage, .btn.primary.big');
  await d.clickButton('Scan my whole computer');
  await shown('.scan', 'the scanning view');
  await d.reached(held);
  await until(async () => ((await d.findAll('.feed-item')).length > 0 ? true : undefined), 'found folders');
  assert.equal(await exists('.progress.indet'), true);
  assert.equal(await shownText('.pct'), 'Scanning…');
  assert.equal(await exists('.eta'), false);
});

test('the scanning view with and without the game fits the window at every size', async () => {
  await scanningAtEverySize(d, 'light');
});

test('a stopped scan says in its overview that it is partial', async () => {
  await d.clickButton('Stop');
  await d.release(held);
  await shown('.treemap', 'the overview');
  assert.equal(await shownText('.page h1'), '~ at a glance');
  assert.match(
    await lineOf(),
    /^[\d,]+ files, [\d.]+ MB · scanned just now in \d+\.\d s · partial scan, stopped early Scan again$/,
  );
});

test('a whole walk reads how long it took, never 0.0 s', async () => {
  await d.clickButton('Scan again');
  // The walk ends at once now: the scanning view may come and go between two looks.
  const line = await until(async () => {
    const l = (await exists('.treemap')) ? await d.text('.page > div > p.muted') : '';
    return l && !l.includes('partial') ? l : undefined;
  }, 'the overview of the whole walk');
  assert.match(line, /^[\d,]+ files, [\d.]+ MB · scanned just now in \d+\.\d s Scan again$/);
  assert.doesNotMatch(line, / 0\.0 s/);
});

test('the top bar fits at every width, the stepper clear of the pill', async () => {
  for (const w of [901, 902, 930, 960, 1000, 1060, 1061, 1100]) {
    await resize(d, w, 720);
    // Also while a view slides in: its entrance is held at its first frame,
    // where the view lies furthest to the right.
    const where = await d.script(`
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      const doc = document.scrollingElement;
      const entrance = document.querySelector('.stage').getAnimations().find((a) => a.animationName === 'stage-in');
      entrance.pause();
      entrance.currentTime = 0;
      const entering = doc.scrollWidth;
      entrance.finish();
      return { page: doc.scrollWidth, entering, stepper: r('.stepper').right, pill: r('.safe-pill'),
               gear: r('.gear').right, pillText: document.querySelector('.safe-pill').textContent.trim() };`);
    const { page, entering, stepper, pill, gear, pillText } = where;
    assert.ok(page <= w, `${w} px: the page is ${page} px wide`);
    assert.ok(entering <= w, `${w} px: the page is ${entering} px wide while a view slides in`);
    assert.ok(gear <= w, `${w} px: the gear ends at ${gear}`);
    assert.ok(pill.right <= w && pill.left >= 0, `${w} px: the pill spans ${pill.left}–${pill.right}`);
    assert.equal(pillText, 'Nothing changes without your OK');
    assert.ok(stepper + 8 <= pill.left, `${w} px: the stepper ends at ${stepper}, the pill starts at ${pill.left}`);
    assert.deepEqual(await plainTexts('.stepper li.now'), ['2Overview']);
    if ([901, 960, 1000].includes(w)) await d.screenshot(`light-topbar-${w}`);
  }
  await resize(d, 1100, 720);
});

// For each label of the treemap: its size on screen, whether it lies inside its
// box, and the box's name and size text (from the box's tooltip).
const LABELS = `
  const svg = document.querySelector('.treemap');
  const scale = svg.getBoundingClientRect().width / 900;
  return [...svg.querySelectorAll('g.box')].filter((g) => g.querySelector('text')).map((g) => {
    const t = g.querySelector('text'), box = g.querySelector('rect').getBoundingClientRect();
    const r = t.getBoundingClientRect();
    const [rel, size] = g.querySelector('title').textContent.split(' · ');
    return { text: t.textContent, px: Number(t.getAttribute('font-size')) * scale, name: rel.split('/').pop(), size,
             inside: r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom };
  });`;

async function labelsReadable(where) {
  const labels = await d.script(LABELS);
  assert.ok(labels.length >= 3, `${where}: ${labels.length} labels`);
  for (const l of labels) {
    assert.ok(l.px >= 10.99, `${where}: "${l.text}" is set at ${l.px} px`);
    assert.ok(l.inside, `${where}: "${l.text}" runs out of its box`);
    const words = l.name.split(' ');
    const whole = [`${l.name} · ${l.size}`, l.name, ...words.map((_, n) => `${words.slice(0, n).join(' ')}…`).slice(1)];
    assert.ok(whole.includes(l.text), `${where}: "${l.text}" cuts "${l.name}"`);
  }
}

test('the treemap labels are readable, whole and inside their boxes', async () => {
  for (const [w, h] of SIZES) {
    await resize(d, w, h);
    await until(async () => {
      const px = (await d.script(LABELS))[0]?.px;
      return px >= 10.99 ? true : undefined;
    }, `the labels set for ${w} px`);
    await labelsReadable(`${w}×${h}`);
    await d.screenshot(`light-overview-${w}x${h}`);
  }
  await resize(d, 1100, 720);
});

test('in a drill-down only folders are offered to look inside', async () => {
  const open = async (name) => {
    const links = await d.findAll('.toplist li .link');
    const names = await plainTexts('.toplist li .link');
    await d.clickElement(links[names.indexOf(name)]);
    await until(
      async () =>
        (await plainTexts('.crumbs .link')).includes(name.split('/').pop()) && (await exists('.toplist li'))
          ? true
          : undefined,
      name,
    );
  };
  await open('Documents');
  await open('Projects');
  await open('app1');
  await until(async () => ((await plainTexts('.toplist li')).length === 6 ? true : undefined), 'the rows of app1');
  // Three folders and three files; the files are named, not offered.
  assert.deepEqual((await plainTexts('.toplist li .link')).sort(), ['node_modules', 'src', 'target']);
  assert.deepEqual((await plainTexts('.toplist li .file')).sort(), ['Cargo.toml', 'README.md', 'package.json']);
  assert.equal(
    await d.script(`return document.querySelectorAll('.toplist li .file button, .toplist li button.file').length;`),
    0,
  );
  assert.match(await shownText('.crumbs'), /click a box or press Enter on it to look inside/);
  await d.screenshot('light-overview-files');
  // A file's box opens nothing either; a folder's box does.
  const before = await plainTexts('.crumbs .link');
  assert.equal((await d.findAll('.treemap g.box.file')).length, 3);
  await d.script(
    `document.querySelectorAll('.treemap g.box.file').forEach((g) => g.dispatchEvent(new MouseEvent('click', { bubbles: true })));`,
  );
  assert.deepEqual(await plainTexts('.crumbs .link'), before);
  assert.equal(await computed('.treemap g.box.file', 'cursor'), 'default');
  await d.click('.treemap g.box:not(.file) > rect');
  await until(
    async () => ((await plainTexts('.crumbs .link')).length === before.length + 1 ? true : undefined),
    'a folder box opening',
  );
});

test('a folder of files only says there are no folders here', async () => {
  // Inside a folder: its files still show as boxes.
  await d.clickButton('~', 'crumbs');
  await until(async () => ((await plainTexts('.crumbs .link')).length === 1 ? true : undefined), 'the top level');
  const links = await d.findAll('.toplist li .link');
  await d.clickElement(links[(await plainTexts('.toplist li .link')).indexOf('Documents')]);
  await until(async () => ((await plainTexts('.toplist li .link')).includes('Taxes') ? true : undefined), 'Documents');
  await d.clickElement(
    (await d.findAll('.toplist li .link'))[(await plainTexts('.toplist li .link')).indexOf('Taxes')],
  );
  await until(async () => ((await exists('.no-folders')) ? true : undefined), 'the note in Taxes');
  assert.equal(await shownText('.no-folders'), 'There are no folders here.');
  assert.deepEqual((await plainTexts('.toplist li .file')).sort(), ['2023.pdf', '2024.pdf']);
  assert.doesNotMatch(await shownText('.crumbs'), /click a box/);

  // A scanned folder of loose files: the note, and its files in the map.
  await d.click('.brand');
  await shown('.or .chip', 'home');
  await d.settled('.stage, .or');
  await d.clickButton('Desktop', 'or');
  await shown('.page h1', 'the overview of the Desktop');
  assert.equal(await shownText('.page h1'), '~/Desktop at a glance');
  assert.equal(await shownText('.no-folders'), 'There are no folders here.');
  assert.equal((await d.findAll('.treemap g.box:not(.file)')).length, 0);
  assert.ok((await d.findAll('.treemap g.box.file')).length > 0);
  assert.doesNotMatch(await shownText('.crumbs'), /click a box/);
  await d.screenshot('light-overview-no-folders');
});

test('a reopened saved scan reads (saved scan)', async () => {
  await d.click('.brand');
  await shown('.cached-row', 'the saved scans');
  await d.settled('.stage, .cached-row');
  await d.clickButton('Whole computer · just now', 'cached-row');
  await shown('.treemap', 'the reopened overview');
  assert.match(await lineOf(), /^[\d,]+ files, [\d.]+ MB · scanned just now \(saved scan\) Scan again$/);
});

test('with a saved scan, a whole-home walk shows how far it is and reaches the saved size', async () => {
  // The home grew since the saved scan, in a folder walked before the held
  // one, by more than the held one holds: when the walk is held there, it has
  // seen all of the saved size.
  const grown = TOP.find((f) => f !== held && f !== 'Desktop');
  writeFileSync(join(d.home, grown, 'grown.bin'), randomBytes(allocated(join(d.home, held)) + 200_000));
  await d.hold(held);
  await d.clickButton('Scan again');
  await shown('.scan', 'the scanning view');
  // The first poll's answer brings the size to expect.
  await until(async () => (/^\d+%$/.test(await d.text('.pct')) ? true : undefined), 'a percentage');
  assert.equal(await exists('.progress.indet'), false);
  await d.reached(held);
  // The bar stands at its top for a walk, and no time is left to show.
  await until(async () => ((await d.text('.pct')) === '97%' ? true : undefined), 'the bar at 97%');
  assert.equal(await d.get(`/element/${await d.find('.progress')}/attribute/aria-valuenow`), '97');
  assert.equal(await exists('.eta'), false);
  await d.settled('.stage');
  await d.screenshot('light-scanning-measured');
  await d.clickButton('Stop');
  await d.release(held);
  await shown('.treemap', 'the overview');
  assert.match(await lineOf(), /partial scan, stopped early/);
});
