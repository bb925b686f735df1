// A clean-up of a folder outside the home, chosen in the window's folder
// picker and walked to Do it, Put back and Keep: a folder beside the home on
// its disk (/srv/Photos), and one on another disk (/mnt/Photos), each with
// loose files to sort and things that can go. The picker is GTK's own dialog
// in the same X display, driven as a person drives it: keys typed into it
// through the X server. The disks are tmpfs mounts of the test's own: the
// file runs again in a mount namespace of its own (runInOwnMounts), where
// its private folders and the home lie on one and the other disk on another.
// Needs SWEEPKIN_BINARY.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, test } from 'node:test';
import { hashes, HOLDING, png } from './cleanup_home.mjs';
import { Desktop, inOwnMounts, mountTmpfs, runInOwnMounts } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'picked_folder');
if (!binary) throw new Error('SWEEPKIN_BINARY names the program');

// The home's disk, which holds the test's private folders, and another disk.
const HOME_DISK = '/srv';
const OTHER_DISK = '/mnt';

// Loose files to sort, a copy of one of them in a folder, an unfinished
// download and a cache. Beside the folder lies another whose name starts
// with its own, as photo folders' names do: the picker's completion then has
// nothing to add to the typed name, so Return picks the folder typed,
// whenever the completion comes.
const FILES = {
  'beach.png': png(),
  'notes.txt': 'a note\n',
  'report.pdf': Buffer.alloc(30_000, 7),
  'trip.jpg': Buffer.alloc(200_000, 9),
  'Backup/trip.jpg': Buffer.alloc(200_000, 9),
  'download.part': Buffer.alloc(0),
  '.cache/thumbs/blob.bin': Buffer.alloc(100_000, 3),
};
const SORTED = {
  'Documents/notes.txt': 'notes.txt',
  'Documents/report.pdf': 'report.pdf',
  'Images/beach.png': 'beach.png',
  'Images/trip.jpg': 'trip.jpg',
};
const REMOVED = ['Backup/trip.jpg', 'download.part', '.cache/thumbs/blob.bin'];

function makeFolder(root) {
  rmSync(root, { recursive: true, force: true });
  for (const [rel, content] of Object.entries(FILES)) {
    mkdirSync(join(root, rel, '..'), { recursive: true });
    writeFileSync(join(root, rel), content);
  }
  mkdirSync(`${root} 2019`, { recursive: true });
  writeFileSync(join(`${root} 2019`, 'old.jpg'), 'old\n');
}

if (!inOwnMounts()) {
  test('in a mount namespace of its own', (t) => {
    rmSync(artifacts, { recursive: true, force: true });
    return runInOwnMounts(fileURLToPath(import.meta.url), t, join(artifacts, 'own-mounts.tap'));
  });
} else {
  let d;
  let h;

  before(async () => {
    // Only this run sees the two disks, and they end with it. The harness
    // makes its private folders (the home among them) in the temporary folder.
    mountTmpfs(HOME_DISK, 'size=256m,mode=0700');
    mountTmpfs(OTHER_DISK, 'size=64m,mode=0755');
    process.env.TMPDIR = HOME_DISK;
    d = await Desktop.start({ artifacts });
    h = pageHelpers(() => d, { ms: 60000 });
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

  const pickerShown = () => {
    try {
      return d.xdotool('search', '--onlyvisible', '--name', '^Pick a folder for the sweepkin$') !== '';
    } catch {
      return false;
    }
  };

  // "Choose…", then in the picker: its home (it opens on the recent files,
  // where a typed path leads nowhere), the location typed after Ctrl+L, and
  // Return; once it has gone, the scan of the folder is shown.
  async function pick(folder, shot) {
    await h.press('Choose…');
    const dialog = d.xdotool('search', '--sync', '--onlyvisible', '--name', '^Pick a folder for the sweepkin$');
    d.xdotool('windowfocus', '--sync', dialog.split('\n')[0]);
    // The pointer out of the dialog, where it selects no row of the completion's list.
    d.xdotool('mousemove', '--sync', '1279', '799');
    d.xdotool('key', 'alt+Home');
    d.xdotool('key', 'ctrl+l');
    d.xdotool('type', '--delay', '30', folder);
    await d.screenshotScreen(`${shot}-picker`);
    d.xdotool('key', 'Return');
    await h.until(async () => (pickerShown() ? undefined : true), 'the picker to close');
    await h.textIs('main h1', `${folder} at a glance`);
    await h.shown('.treemap');
  }

  // From the overview to the review, sorted "By type", once the check has answered.
  async function toReview() {
    await h.press('Next: what can go');
    await h.shown('.gcard');
    await h.press('Next: sort 4 files');
    await h.shown('.style-card');
    await h.clickStyle('By type');
    await h.press('Yes, this one');
    await h.reviewChecked();
  }

  // The holding folders in the home.
  const holdingFolders = () => (existsSync(join(d.home, HOLDING)) ? readdirSync(join(d.home, HOLDING)) : []);
  // What the home's Trash holds.
  const homeTrash = () => {
    const files = join(d.root, 'data', 'Trash', 'files');
    return existsSync(files) ? readdirSync(files) : [];
  };

  const hashOf = (path) => hashes(join(path, '..'))[path.slice(path.lastIndexOf('/') + 1)];

  const cases = [
    {
      name: "a folder beside the home on the home's disk",
      root: `${HOME_DISK}/Photos`,
      shot: 'home-disk',
      // Everything the check lets through is set aside in the home's holding folder.
      safety: 'Safety check passed',
      // What goes, group by group, and the space it frees.
      going: ['Caches · 102 KB', 'Duplicate copies · 201 KB', 'Junk files · 0 B · 1 item'],
      free: 'Free 303 KB',
      held: REMOVED,
    },
    {
      name: 'a folder on another disk',
      root: `${OTHER_DISK}/Photos`,
      shot: 'other-disk',
      // The holding folder lies on the home's disk: what would go is left where it is.
      safety: 'Safety check: 3 items will be skipped',
      skips: ['.cache', 'trip.jpg', 'download.part'].map(
        (name) =>
          `Cannot be done as planned ${name}: it lies on another disk than the holding folder in your home folder, so it cannot be set aside`,
      ),
      // Nothing can go: the plan lists nothing as going, and says why.
      going: [],
      free: 'Free 0 B',
      nothingGoing: 'Nothing left to clean: the safety check skips every picked item.',
      // After Do it the pending view says why those items were skipped, as the review did.
      skipped:
        '3 items were skipped for safety (cannot be done as planned: it lies on another disk than the holding folder in your home folder, so it cannot be set aside).',
      held: [],
    },
  ];

  for (const c of cases)
    test(`${c.name}: picked, checked, carried out, put back, carried out again and kept`, async () => {
      makeFolder(c.root);
      const before = hashes(c.root);
      const entries = () => readdirSync(c.root, { recursive: true }).sort();
      const beforeEntries = entries();
      await pick(c.root, c.shot);
      await h.shots(`${c.shot}-overview`);
      await toReview();
      await h.textIs('.safety b', c.safety);
      await h.textIs('.plan-card b', c.free);
      assert.deepEqual(await h.texts('.picked li'), c.going);
      if (c.nothingGoing) assert.equal((await h.texts('.plan-card p.muted'))[0], c.nothingGoing);
      if (c.skips) {
        await h.press('Show what is skipped and why');
        await h.shown('.skips li');
        assert.deepEqual(await h.texts('.skips li'), c.skips);
      }
      await h.shots(`${c.shot}-review`);

      // Do it: the sorted files in their new folders, the removals in the holding folder.
      await h.press('Do it (you can undo)');
      await h.textIs('.waiting h1', 'Done. Have a look before I finish');
      const setAside = c.held.length > 0 ? ` and ${c.held.length} items set aside` : '';
      await h.textIs(
        '.waiting > p.muted',
        `4 files moved into their new folders${setAside}. Nothing has been deleted.`,
      );
      assert.deepEqual((await h.texts('.waiting > p.muted.small')).slice(0, -1), c.skipped ? [c.skipped] : []);
      // The folder is named by its own name, and opened where it lies.
      assert.deepEqual(await h.texts('.wait-links button'), [
        'Open Photos in Files',
        ...(c.held.length > 0 ? ['Open the set-aside items'] : []),
      ]);
      await h.press('Open Photos in Files');
      await h.until(
        async () => ((await d.opened()).some((l) => l.includes(c.root)) ? true : undefined),
        `the file manager given ${c.root}`,
      );
      await h.shots(`${c.shot}-pending`);
      // A holding folder only where something was set aside.
      const sessions = holdingFolders();
      assert.equal(sessions.length, c.held.length > 0 ? 1 : 0, sessions.join(', '));
      const holding = join(d.home, HOLDING, sessions[0] ?? '', 'Photos');
      for (const [to, from] of Object.entries(SORTED)) {
        assert.equal(hashOf(join(c.root, to)), before[from], to);
        assert.equal(existsSync(join(c.root, from)), false, from);
      }
      for (const rel of REMOVED) {
        const held = c.held.includes(rel);
        assert.equal(existsSync(join(c.root, rel)), !held, rel);
        if (held) assert.equal(hashOf(join(holding, rel)), before[rel], rel);
      }

      // Put back: every file at its place, byte for byte, and nothing waits.
      await h.press('Put everything back');
      await h.shown('.center h1');
      assert.deepEqual(hashes(c.root), before);
      assert.deepEqual(entries(), beforeEntries);
      assert.equal((await h.call('pending_session')).ok, null);
      assert.deepEqual(holdingFolders(), []);
      await h.shots(`${c.shot}-put-back`);

      // Again, and kept: the holding folder goes to the Trash of its disk, the
      // home's, with what was set aside; the sorted files stay where the plan put them.
      await pick(c.root, `${c.shot}-again`);
      await toReview();
      await h.textIs('.safety b', c.safety);
      await h.press('Do it (you can undo)');
      await h.textIs('.waiting h1', 'Done. Have a look before I finish');
      const [kept] = holdingFolders();
      const trashedBefore = homeTrash();
      await h.press('Looks good, keep it');
      await h.press(c.held.length > 0 ? `Yes: send ${c.held.length} set-aside items to the Trash` : 'Yes, keep it');
      await h.shown('.history li');
      await h.textIs(
        '.history li:first-child',
        new RegExp(`^${c.root} · 4 moved, ${c.held.length} to Trash · kept just now`),
      );
      await h.shots(`${c.shot}-kept`);
      assert.deepEqual(holdingFolders(), []);
      assert.deepEqual(
        homeTrash().filter((n) => !trashedBefore.includes(n)),
        kept ? [kept] : [],
      );
      if (kept) {
        const trashed = join(d.root, 'data', 'Trash', 'files', kept);
        const info = readFileSync(join(d.root, 'data', 'Trash', 'info', `${kept}.trashinfo`), 'utf8');
        assert.ok(info.split('\n').includes(`Path=${encodeURI(join(d.home, HOLDING, kept))}`), info);
        for (const rel of c.held) assert.equal(hashOf(join(trashed, 'Photos', rel)), before[rel], rel);
      }
      // Nothing went to a Trash of the folder's disk.
      for (const disk of [HOME_DISK, OTHER_DISK])
        assert.deepEqual(
          readdirSync(disk).filter((n) => n.startsWith('.Trash')),
          [],
          disk,
        );
      const after = hashes(c.root);
      for (const [to, from] of Object.entries(SORTED)) assert.equal(after[to], before[from], to);
      for (const rel of REMOVED) assert.equal(rel in after, !c.held.includes(rel), rel);
      assert.deepEqual(
        Object.keys(after).sort(),
        [...Object.keys(SORTED), ...REMOVED.filter((r) => !c.held.includes(r))].sort(),
      );
    });
}
