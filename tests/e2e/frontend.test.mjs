// The front end in the real window on a fixture home made here: home, a folder
// scan with live progress and the game, the overview with its treemap and
// drill-down, Stop, saved scans, the error view, and the light scheme's colours.
// Needs SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB, the holding library: a case
// that watches a scan "while it runs" holds the scan at the fixture's project
// or archive folders itself and lets it go once it has seen what it checks.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, opendirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Desktop } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const slowLib = process.env.SWEEPKIN_E2E_SLOW_LIB;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'frontend');
if (!binary || !slowLib)
  throw new Error('SWEEPKIN_BINARY and SWEEPKIN_E2E_SLOW_LIB name the program and the holding library');

const PROJECTS = Array.from({ length: 10 }, (_, i) => `Documents/Projects/app${String(i + 1).padStart(2, '0')}`);
const BOXES = Array.from({ length: 40 }, (_, i) => `Archive/box${String(i + 1).padStart(2, '0')}`);

// The folders inside `rel` in the order the file system lists them, which is
// the order the scan walks them in.
function walkOrder(rel) {
  const dir = opendirSync(join(d.home, rel));
  const names = [];
  try {
    for (let e; (e = dir.readSync()) !== null;) if (e.isDirectory()) names.push(`${rel}/${e.name}`);
  } finally {
    dir.closeSync();
  }
  return names;
}

const MB = 1_000_000;

// A small home: loose files in the standard folders, ten code projects with
// package and build folders of over 1 MB each under Documents/Projects, a
// folder whose name looks like markup, and forty archive folders. Answers the
// number of files made.
function makeHome(home) {
  let made = 0;
  const file = (rel, bytes = 2000, fill = 7) => {
    const p = join(home, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, Buffer.alloc(bytes, fill));
    made += 1;
  };
  file('Desktop/notes.txt', 300);
  file('Desktop/Screenshot 2024-03-01 at 10.00.00.png', 40_000);
  file('Downloads/setup-1.2.dmg', 300_000);
  file('Downloads/photos.zip', 120_000);
  file('Documents/Report.pdf', 80_000);
  file('Documents/Notes <img src=x onerror=alert(1)>/a.txt', 20_000);
  file('Documents/Taxes/2023.pdf', 60_000);
  file('Documents/Taxes/2024.pdf', 70_000);
  file('Documents/Photos 2023/beach.jpg', 900_000);
  file('Documents/Photos 2023/dunes.jpg', 700_000);
  for (let i = 1; i <= 10; i++) {
    const app = `Documents/Projects/app${String(i).padStart(2, '0')}`;
    file(`${app}/package.json`, 200);
    file(`${app}/src/index.js`, 1500);
    file(`${app}/Cargo.toml`, 100);
    for (let k = 1; k <= 5; k++) file(`${app}/node_modules/pkg${k}/lib/index.js`, 4000 + i * 100 + k);
    file(`${app}/node_modules/big/blob.bin`, 1_100_000 + i * 10_000, i);
    file(`${app}/target/debug/app.bin`, 1_050_000 + i * 10_000, i + 20);
  }
  file('.cache/thumbnails/large.bin', 1_200_000);
  file('Music/song.mp3', 500_000);
  for (let i = 1; i <= 40; i++) file(`Archive/box${String(i).padStart(2, '0')}/old.txt`, 1000);
  return made;
}

let d;
let fixtureFiles = 0;

// `until` waits for `probe` to give a value other than undefined; null, false and 0 count.
const { until, exists, plainTexts, shown, shownText, call, computed } = pageHelpers(() => d);
const number = (text) => Number(String(text).replace(/[^0-9.]/g, ''));
const tile = async (label) => {
  const all = await d.script(
    `return [...document.querySelectorAll('.tally .tile')].map((t) => [t.querySelector('span').textContent, t.querySelector('b').textContent]);`,
  );
  return all.find(([l]) => l === label)?.[1];
};

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    holdable: [...PROJECTS, ...BOXES],
    env: (home) => {
      fixtureFiles = makeHome(home);
      return {};
    },
  });
  await d.open(binary);
  await shown('.center h1', 'the home view');
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d) await d.checkCase(t.name);
});

// The overview of a fresh scan of ~/Documents, reached from wherever the
// previous case left the window.
async function documentsOverview() {
  if ((await exists('.treemap')) && (await d.text('.page h1')) === '~/Documents at a glance') return;
  await d.click('.brand');
  await shown('.center h1', 'home');
  await d.clickButton('Documents', 'or');
  await shown('.treemap', 'the overview');
}

let fullFiles = 0;

test('the home view greets the person and offers the whole home and three folders', async () => {
  assert.equal(await shownText('.center h1'), 'Let the sweepkin tidy up your computer');
  assert.equal(
    await shownText('.center > p.muted'),
    'It digs through everything, shows you what can go and how your files could be sorted. Nothing moves until you say so.',
  );
  assert.equal(await shownText('.btn.primary.big'), 'Scan my whole computer');
  await until(async () => ((await plainTexts('.or .chip')).length === 4 ? true : undefined), 'the folder chips');
  assert.deepEqual(await plainTexts('.or .chip'), ['Desktop', 'Downloads', 'Documents', 'Choose…']);
  assert.deepEqual(await plainTexts('.or > span'), ['or just one folder:']);
  // Nothing saved yet, no past clean-ups, and on Linux no Full Disk Access note.
  assert.equal(await exists('.cached-row'), false);
  assert.equal(await exists('.history'), false);
  assert.equal(await exists('.fda'), false);
  assert.equal(await exists('.stepper'), false);
  assert.equal(await shownText('.safe-pill'), 'Nothing changes without your OK');
});

test('a folder chip scans the folder with live counts and found folders', async () => {
  // The walk goes through the first project, waits at the second until the
  // first count has been seen, then at the last until the rest has been seen.
  const order = walkOrder('Documents/Projects');
  const [second, last] = [order[1], order[order.length - 1]];
  await d.hold(second);
  await d.hold(last);
  try {
    await scanDocumentsWatched(second, last);
  } finally {
    await d.release(second);
    await d.release(last);
  }
});

async function scanDocumentsWatched(second, last) {
  await d.clickButton('Documents', 'or');
  await shown('.scan', 'the scanning view');
  assert.equal(await shownText('.scan-left p.mono'), '~/Documents');
  assert.deepEqual(await plainTexts('.stepper li.now'), ['1Scan']);
  // A folder scan has no expected size: the bar slides and says so.
  assert.equal(await shownText('.pct'), 'Scanning…');
  assert.equal(await exists('.progress.indet'), true);

  await d.reached(second);
  const first = await until(async () => {
    const n = number(await tile('Files checked'));
    return n > 0 ? n : undefined;
  }, 'files counted');
  await d.release(second);
  const later = await until(async () => {
    const n = number(await tile('Files checked'));
    return n > first ? n : undefined;
  }, 'the count going up');
  assert.ok(later > first);
  const found = await until(async () => {
    const names = await plainTexts('.feed-item .fi-name b');
    return names.length > 0 ? names : undefined;
  }, 'found folders in the feed');
  assert.ok(
    found.every((n) => n === 'big' || n === 'target' || n === 'node_modules'),
    found.join(', '),
  );
  assert.match(await shownText('.feed-title'), /^JUST FOUND\s*\d+$/i);
  await d.screenshot('scanning');
}

test('the overview shows the disk bar, the treemap and a folder inside, and comes back', async () => {
  await documentsOverview();
  assert.equal(await shownText('.page h1'), '~/Documents at a glance');
  const line = await shownText('.page > div > p.muted');
  assert.match(line, /^[\d,]+ files, [\d.]+ (B|KB|MB|GB) · scanned just now in \d+\.\d s Scan again$/);
  fullFiles = number(line.split(' files')[0]);
  assert.ok(fullFiles >= 100, line);
  assert.deepEqual(await plainTexts('.stepper li.done'), ['Scan, done']);

  // The disk bar of the volume holding the folder.
  const legend = await plainTexts('.db-legend span');
  assert.equal(legend.length, 3);
  assert.match(legend[0], /^Used [\d.]+ (KB|MB|GB)$/);
  assert.match(legend[1], /^Can be freed [\d.]+ (B|KB|MB|GB)$/);
  assert.match(legend[2], /^Free [\d.]+ (KB|MB|GB) of [\d.]+ (KB|MB|GB)$/);

  // The biggest folders, largest first, as boxes and in the side list.
  // Names from disk are text, never markup.
  assert.deepEqual(await plainTexts('.toplist li .link'), [
    'Projects',
    'Photos 2023',
    'Taxes',
    'Notes <img src=x onerror=alert(1)>',
  ]);
  assert.equal(await exists('.page img'), false);
  assert.equal((await d.findAll('.treemap g.box:not(.file)')).length, 4);
  assert.equal(await d.get(`/element/${await d.find('.treemap')}/attribute/aria-label`), 'Biggest folders');
  assert.match(await shownText('.next-row .muted'), /^I found [\d.]+ (KB|MB|GB) that can go\.$/);
  assert.equal(await d.get(`/element/${await d.button('Next: what can go')}/enabled`), true);
  await d.screenshot('overview');

  // A real click on an inner box of the biggest box looks inside the biggest
  // box itself.
  await d.click('.treemap g.box rect:nth-of-type(2)');
  await until(async () => ((await plainTexts('.toplist li .link')).length === 10 ? true : undefined), 'the projects');
  assert.deepEqual(await plainTexts('.crumbs .link'), ['~/Documents', 'Projects', 'Show in Files']);
  assert.deepEqual((await plainTexts('.toplist li .link')).sort(), [
    'app01',
    'app02',
    'app03',
    'app04',
    'app05',
    'app06',
    'app07',
    'app08',
    'app09',
    'app10',
  ]);
  await d.screenshot('overview-inside');

  // The side list opens too, and the root crumb leads back to the top.
  await d.click('.toplist li .link');
  await until(async () => ((await plainTexts('.crumbs .link')).length === 4 ? true : undefined), 'one more level');
  await d.clickButton('~/Documents', 'crumbs');
  await until(
    async () => ((await plainTexts('.toplist li .link'))[0] === 'Projects' ? true : undefined),
    'the top level',
  );
  assert.deepEqual(await plainTexts('.crumbs .link'), ['~/Documents']);
});

test('Scan again scans the same folder afresh', async () => {
  await documentsOverview();
  await d.holding(PROJECTS[0], async () => {
    await d.clickButton('Scan again');
    await shown('.scan', 'the scanning view again');
    assert.equal(await shownText('.scan-left p.mono'), '~/Documents');
    await d.reached(PROJECTS[0]);
  });
  await shown('.treemap', 'the overview again');
  assert.equal(await shownText('.page h1'), '~/Documents at a glance');
});

test('a saved scan shows as a chip and reopens from what was saved', async () => {
  await d.click('.brand');
  await shown('.cached-row', 'the saved scans');
  assert.deepEqual(await plainTexts('.cached-row .chip'), ['Documents · just now']);
  const tip = await d.get(`/element/${await d.find('.cached-row .chip')}/attribute/title`);
  assert.match(
    tip,
    new RegExp(`^${fullFiles.toLocaleString('en-US')} files · [\\d.]+ (KB|MB|GB) · re-check before anything changes$`),
  );

  // A file added since is not in the saved scan: the reopened overview counts
  // the files of the first walk.
  writeFileSync(join(d.home, 'Documents', 'Taxes', 'new.pdf'), Buffer.alloc(5000, 1));
  await d.click('.cached-row .chip');
  await shown('.treemap', 'the reopened overview');
  const line = await shownText('.page > div > p.muted');
  assert.equal(number(line.split(' files')[0]), fullFiles);
});

test('a saved scan of a folder that is gone shows the error view, and Try again goes home', async () => {
  renameSync(join(d.home, 'Documents'), join(d.home, 'Documents gone'));
  try {
    await d.click('.brand');
    await shown('.cached-row .chip', 'the saved scans');
    await d.click('.cached-row .chip');
    await until(
      async () =>
        (await exists('.center h1')) && (await d.text('.center h1')) === 'The sweepkin got stuck' ? true : undefined,
      'the error view',
    );
    assert.equal(await shownText('.center p.muted'), '~/Documents is not a folder');
    await d.screenshot('error');
    await d.clickButton('Try again');
    await until(
      async () => ((await d.text('.center h1')) === 'Let the sweepkin tidy up your computer' ? true : undefined),
      'home again',
    );
  } finally {
    renameSync(join(d.home, 'Documents gone'), join(d.home, 'Documents'));
  }
});

test('Undo of a past clean-up puts it back and the saved scans are asked for again', async () => {
  // A clean-up carried out and kept, from the saved scan of Documents.
  const documents = join(d.home, 'Documents');
  const a = await call('analyze_folder', { path: documents, cached: true });
  assert.ok(a.ok, JSON.stringify(a));
  const item = a.ok.delete[0].items[0].path;
  const tried = await call('try_plan', { moves: [], removes: [item], restGroups: [] });
  assert.ok(tried.ok, JSON.stringify(tried));
  assert.deepEqual(await call('keep_session'), { ok: null });
  assert.equal(existsSync(item), false);

  // A fresh scan is saved after it; home lists both.
  await d.click('.brand');
  await shown('.center h1', 'home');
  await d.clickButton('Documents', 'or');
  await shown('.treemap', 'the overview');
  await d.click('.brand');
  await shown('.history li', 'the past clean-ups');
  await shown('.cached-row', 'the saved scan');
  assert.equal(await shownText('.history h3'), 'PAST CLEAN-UPS');
  assert.match(await shownText('.history li'), /^~\/Documents · 0 moved, 1 to Trash · kept just now\s*Undo$/);
  await d.screenshot('home-history');

  // Undo empties the scan cache: the saved scan goes from the list.
  await d.clickButton('Undo', 'history');
  await until(
    async () => ((await plainTexts('.history p.muted'))[0] === 'Everything is back where it was.' ? true : undefined),
    'the outcome',
  );
  await until(
    async () => ((await plainTexts('.history li > span.muted'))[0] === 'Put back' ? true : undefined),
    'the entry put back',
  );
  await until(async () => ((await exists('.cached-row')) ? undefined : true), 'the saved scans asked for again');
  assert.equal(existsSync(item), true);
  await d.screenshot('home-undone');
});

// A whole-home scan held at the second box of the archive, so that it is
// still walking, with files counted, until that box is released; from
// wherever the previous case left the window.
const heldBox = () => walkOrder('Archive')[1];
async function wholeHomeScanHeld() {
  await d.hold(heldBox());
  if (await exists('.scan')) return;
  await d.click('.brand');
  await shown('.center h1', 'home');
  await d.clickButton('Scan my whole computer');
  await shown('.scan', 'the scanning view');
}

test('a whole-home scan shows as such; the game plays meanwhile and keeps its keys', async () => {
  // The archive stays held into the next case, which stops the walk.
  await wholeHomeScanHeld();
  assert.equal(await shownText('.scan-left p.mono'), 'Your whole computer (home folder)');
  await d.reached(heldBox());
  await until(async () => (number(await tile('Files checked')) > 0 ? true : undefined), 'the walk under way');

  await d.clickButton('Play while you wait');
  await shown('.game', 'the game');
  // The toggle that was just clicked has the focus.
  assert.equal(await d.script('return document.activeElement.textContent.trim();'), 'Hide game');
  const binLeft = async () => parseFloat(await d.script(`return document.querySelector('.g-bin').style.left;`));
  const binBefore = await binLeft();
  // Hold the arrow down until the game has drawn the bin further right: on a
  // loaded machine frames come slowly, so no fixed hold time is long enough.
  await d.post('/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE014' }] }],
  });
  const binAfter = await until(async () => {
    const left = await binLeft();
    return left > binBefore ? left : undefined;
  }, 'the bin moved right while the arrow was held');
  await d.request('DELETE', d.s('/actions'));
  // With the field focused, space is the game's: it presses nothing.
  await d.script(`document.querySelector('.game').focus();`);
  await d.keys(' ');
  await d.screenshot('game');
  assert.equal(await exists('.game'), true);
  assert.equal(await d.script(`return document.activeElement === document.querySelector('.game');`), true);
  // The bin stayed where the arrow left it or moved on.
  assert.ok((await binLeft()) >= binAfter, `${binBefore} -> ${binAfter}`);
});

test('Stop ends the walk early and the overview shows what was found so far', async () => {
  await wholeHomeScanHeld();
  try {
    await d.reached(heldBox());
    await d.clickButton('Stop');
  } finally {
    await d.release(heldBox());
  }
  await shown('.treemap', 'the overview');
  assert.equal(await shownText('.page h1'), '~ at a glance');
  const line = await shownText('.page > div > p.muted');
  const files = number(line.split(' files')[0]);
  assert.ok(files < fixtureFiles, `${files} of ${fixtureFiles}`);
});

test('the stepper hides in a window 900 px wide and shows at 901', async () => {
  if (!(await exists('.stepper'))) await documentsOverview();
  assert.equal(await exists('.stepper'), true);
  const widen = async (inner) => {
    const rect = await d.get('/window/rect');
    const now = await d.script('return window.innerWidth;');
    await d.post('/window/rect', { width: rect.width + inner - now, height: rect.height });
    return until(
      async () => ((await d.script('return window.innerWidth;')) === inner ? true : undefined),
      `${inner} px`,
    );
  };
  try {
    await widen(900);
    assert.equal(await computed('.stepper', 'display'), 'none');
    await widen(901);
    assert.equal(await computed('.stepper', 'display'), 'flex');
  } finally {
    await d.post('/window/rect', { width: 1100, height: 720 });
  }
});

test('the light scheme gives the theme colours', async () => {
  await d.click('.brand');
  await shown('.center h1', 'home');
  assert.equal(await computed('body', 'backgroundColor'), 'rgb(247, 243, 238)');
  assert.equal(await computed('body', 'color'), 'rgb(34, 37, 44)');
  assert.equal(await computed('.btn.primary', 'backgroundColor'), 'rgb(43, 47, 56)');
  assert.equal(await computed('.btn.primary', 'color'), 'rgb(255, 255, 255)');
  assert.equal(await computed('.chip', 'backgroundColor'), 'rgb(255, 255, 255)');
});
