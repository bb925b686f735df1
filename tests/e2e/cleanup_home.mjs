// The fixture home of the clean-up road: a cache folder, a build folder,
// duplicate copies, an empty junk file, a git repository whose tracked file
// lies inside a cache folder that is picked by default, a real PNG and a .txt
// among the loose files, and an installer that the questions ask about.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

// The folder a clean-up sets its removals aside in; never part of the fixture.
export const HOLDING = 'Sweepkin Holding';

// A valid 16 by 16 PNG with a diagonal, so that a picture can be made of it.
export function png() {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(16, 0);
  ihdr.writeUInt32BE(16, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < 16; y++) {
    const row = Buffer.alloc(1 + 16 * 3, 0xff);
    row[0] = 0;
    for (let x = 0; x < 16; x++) if (x === y) row.fill(0x20, 1 + x * 3, 4 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Bytes that differ from file to file, so that only the intended copies are duplicates.
const noise = (seed, bytes) => {
  const b = Buffer.alloc(bytes);
  let x = seed * 2654435761;
  for (let i = 0; i < bytes; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
};

// Empties the home folder (but the holding folder) and makes the fixture anew.
export function makeHome(home) {
  for (const name of readdirSync(home))
    if (name !== HOLDING) rmSync(join(home, name), { recursive: true, force: true });
  const file = (rel, content) => {
    const p = join(home, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, content);
  };
  file('.cache/app/blob.bin', noise(1, 2_000_000));
  file('Documents/Projects/app/package.json', '{"name":"app"}');
  file('Documents/Projects/app/src/index.js', 'console.log(1);\n');
  file('Documents/Projects/app/node_modules/big/blob.bin', noise(2, 1_500_000));
  for (let i = 1; i <= 3; i++) {
    const copy = noise(10 + i, 200_000 + i * 10_000);
    file(`Documents/Photos/trip${i}.jpg`, copy);
    file(`Documents/Backup/trip${i}.jpg`, copy);
  }
  file('Desktop/download.part', Buffer.alloc(0));
  file('Documents/Projects/site/package.json', '{"name":"site"}');
  file('Documents/Projects/site/.cache/tracked.bin', noise(3, 300_000));
  const git = (...args) =>
    execFileSync(
      'git',
      ['-c', 'user.name=t', '-c', 'user.email=t@example.com', '-c', 'init.defaultBranch=main', ...args],
      {
        cwd: join(home, 'Documents/Projects/site'),
        stdio: 'ignore',
        env: { ...process.env, HOME: home },
      },
    );
  git('init', '-q');
  git('add', '-f', '.');
  git('commit', '-q', '-m', 'site');
  file('Desktop/photo.png', png());
  file('Desktop/notes.txt', 'a note\n');
  file('Downloads/setup-1.2.dmg', noise(4, 400_000));
  file('Downloads/report.pdf', noise(5, 30_000));
}

// Every file below `dir` but the holding folder, with the hash of its bytes.
export function hashes(dir, base = dir, out = {}) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (dir === base && name === HOLDING) continue;
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) hashes(p, base, out);
    else if (st.isFile()) out[relative(base, p)] = createHash('sha256').update(readFileSync(p)).digest('hex');
  }
  return out;
}

// The page's size text, for totals the test works out itself.
export function formatSize(bytes) {
  const fixed = (v, d) => (Math.round(v * 10 ** d) / 10 ** d).toFixed(d);
  if (bytes < 1e3) return `${Math.round(bytes)} B`;
  if (bytes < 1e6) return `${fixed(bytes / 1e3, 0)} KB`;
  if (bytes < 1e7) return `${fixed(bytes / 1e6, 1)} MB`;
  if (bytes < 1e9) return `${fixed(bytes / 1e6, 0)} MB`;
  if (bytes < 1e10) return `${fixed(bytes / 1e9, 2)} GB`;
  return `${fixed(bytes / 1e9, 1)} GB`;
}
