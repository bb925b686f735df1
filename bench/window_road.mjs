// The clean-up road in the real window, timed as a person waits for it: on a
// generated home of LOOSE loose files (with 1,000 pairs of copies and 1,000
// junk files), "Scan my whole computer" to the overview, the clean view, the
// questions, the organize view, a style chosen, the review's safety check,
// "Do it", "Put everything back"; then the road again to "Do it", Keep, and
// Undo from the history. Each step is timed inside the page, from the click
// to the moment its view shows, and a 10 ms timer in the page gives the
// longest stall of the page's main thread during the step. The program's
// output is kept; when the program ends on the way, the run says so and how.
//   node bench/window_road.mjs [--to-review] [--road-only] [LOOSE…]   (none: the window at rest alone)
// Needs SWEEPKIN_BINARY (the program) and SWEEPKIN_MAKE_HOME (the clean-up
// benchmark's home maker); SWEEPKIN_BENCH_ARTIFACTS is where the output goes.
// Prints one line per step: "window LOOSE STEP SECONDS STALL_MS MIB" (MIB: the
// memory of the program and its web processes once the step's view shows), and a line
// "window LOOSE ended …" when the program did not live to the end. With
// SWEEPKIN_INVOKE (the headless driver) and SWEEPKIN_ANSWER_TIMER, first
// "window LOOSE backend SECONDS LOAD": the back end alone answering the same scan.
//   --to-review: each road ends once the review's check has answered.
// First, the window at rest on its home view, started as a person starts it
// (painted on the display's GL, not on the CPU as the window tests paint it):
// the cores its process tree (the web processes included) uses over 10 s,
// with the focus, while another window has it, and hidden (unmapped), each
// with the load average of the last minute beside it:
// "window idle focused|unfocused|hidden CORES LOAD".
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop } from '../tests/e2e/harness.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const makeHome = process.env.SWEEPKIN_MAKE_HOME;
// With both, the back end alone answers the same scan first, through the
// headless driver, as the peer of the window's scan.
const invoke = process.env.SWEEPKIN_INVOKE;
const answerTimer = process.env.SWEEPKIN_ANSWER_TIMER;
const artifacts = process.env.SWEEPKIN_BENCH_ARTIFACTS ?? join(tmpdir(), 'sweepkin-bench-window');
if (!binary || !makeHome) throw new Error('SWEEPKIN_BINARY and SWEEPKIN_MAKE_HOME name the program and the home maker');
// `--to-review`: the road stops once the review's check has answered (at a
// million files, carrying the plan out is an hour of synced moves).
// `--road-only`: neither first paint nor the window at rest.
const toReviewOnly = process.argv.includes('--to-review');
const roadOnly = process.argv.includes('--road-only');
const sizes = process.argv
  .slice(2)
  .filter((a) => !a.startsWith('--'))
  .map(Number);
if (sizes.some((n) => !Number.isInteger(n) || n <= 0)) throw new Error('give loose-file counts');

// The probe: a 10 ms timer whose longest gap between two ticks is the
// longest time the page's main thread could not answer. Installed once per
// document; reading it with `reset` starts the next step's count.
const PROBE = `
  if (!window.__bench_probe) {
    const p = { last: performance.now(), longest: 0 };
    setInterval(() => {
      const now = performance.now();
      p.longest = Math.max(p.longest, now - p.last);
      p.last = now;
    }, 10);
    window.__bench_probe = p;
  }
  const p = window.__bench_probe;
  const longest = Math.max(p.longest, performance.now() - p.last);
  if (arguments[0]) { p.longest = 0; p.last = performance.now(); }
  return longest;`;

// Finds what a step presses and clicks it in the page, answering the page's
// clock at the click: a button by its whole text (a string, or a pattern's
// source), or the n-th element of a selector.
const CLICK = `
  const [what, nth] = arguments;
  const text = (e) => e.textContent.replace(/\\s+/g, ' ').trim();
  let el;
  if (nth !== null) el = document.querySelectorAll(what)[nth];
  else {
    const re = new RegExp('^(?:' + what + ')$');
    el = [...document.querySelectorAll('button')].find((b) => re.test(text(b)) && !b.disabled);
  }
  if (!el) return null;
  const t = performance.now();
  el.click();
  return t;`;

// Waits in the page, a frame at a time for at most `ms`, until `ready` holds;
// answers the page's clock then, or null. The test is written into the
// script itself: the page's content policy refuses code made from a string.
const wait = (ready) => `
  const [ms, done] = arguments;
  const test = () => { ${ready} };
  const end = performance.now() + ms;
  const look = () => {
    let ok = false;
    try { ok = test(); } catch {}
    if (ok) return done(performance.now());
    if (performance.now() > end) return done(null);
    requestAnimationFrame(look);
  };
  requestAnimationFrame(() => requestAnimationFrame(look));`;

const exact = (label) => label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const shows = (css) => `return !!document.querySelector(${JSON.stringify(css)});`;
const reads = (css, text) =>
  `const e = document.querySelector(${JSON.stringify(css)}); return !!e && e.textContent.replace(/\\s+/g, ' ').trim() === ${JSON.stringify(text)};`;

// One road: each step's button (or [selector, n]) and what shows once it is done.
const styleCard = `[...document.querySelectorAll('.style-card .sc-head b')].findIndex((b) => b.textContent.trim() === 'By type')`;
const toReview = [
  ['scan', exact('Scan my whole computer'), shows('.treemap')],
  ['clean view', exact('Next: what can go'), shows('.gcard')],
  ['questions', 'Next: \\d+ quick questions?', shows('.qcard')],
  ['organize view', exact('Looks good'), shows('.style-card')],
  ['a style chosen', ['.style-card', styleCard], reads('.next-row.asking .ask b', 'Does this work for you?')],
  // The plan sheet holds every move of the style: its first group's head and
  // a row of it drawn.
  ['the plan sheet', exact('See every file'), shows('.sheet .pg-head')],
  ['the plan sheet closed', ['.sheet-head .btn.ghost', '0'], `return !document.querySelector('.sheet');`],
  [
    'review and its check',
    exact('Yes, this one'),
    `const b = document.querySelector('.review .safety b'); return !!b && b.textContent.trim() !== 'Checking every item…';`,
  ],
  ['do it', exact('Do it (you can undo)'), reads('.waiting h1', 'Done. Have a look before I finish')],
];
const road = [
  ...toReview,
  ['put everything back', exact('Put everything back'), `return !document.querySelector('.waiting') && ${shows('.center h1').slice(7)}`],
  ...toReview.map(([name, ...rest]) => [`${name} (again)`, ...rest]),
  ['keep, asked', exact('Looks good, keep it'), `return [...document.querySelectorAll('button')].some((b) => /^Yes/.test(b.textContent.trim()));`],
  ['keep', 'Yes: send [\\d,]+ set-aside items to the Trash|Yes, keep it', shows('.history li')],
  [
    'undo',
    exact('Undo'),
    `return ![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Putting back…');`,
  ],
];

// Every process: its parent and its CPU time so far (utime and stime, ticks).
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
function processes() {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The name stands in parentheses and may hold blanks; the state follows.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // It ended while we looked.
    }
  }
  return procs;
}

// The CPU seconds of the program the driver started, its children (the web
// and network processes) included.
function treeSeconds(driverPid) {
  const procs = processes();
  let ticks = 0;
  const add = (parent) => {
    for (const [pid, p] of procs)
      if (p.ppid === parent) {
        ticks += p.ticks;
        add(pid);
      }
  };
  add(driverPid);
  return ticks / TICKS;
}

// The memory the program and its web and network processes hold (resident, MiB).
function memory(d) {
  const app = d.programPid();
  let kib = 0;
  for (const [pid, p] of processes())
    if (pid === app || p.ppid === app) {
      try {
        kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
      } catch {
        // It ended while we looked.
      }
    }
  return Math.round(kib / 1024);
}

async function cores(d, seconds = 10) {
  const t0 = treeSeconds(d.driver.pid);
  const w0 = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  return (treeSeconds(d.driver.pid) - t0) / ((performance.now() - w0) / 1000);
}

// The machine's load over the last minute, printed beside each figure: the
// machine may be shared, and a loaded one draws more slowly.
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

async function idle() {
  const d = await Desktop.start({
    artifacts: join(artifacts, 'idle'),
    env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: undefined },
  });
  const line = (...parts) => console.log(['window', 'idle', ...parts].join(' '));
  try {
    await d.open(binary);
    await d.until(async () => ((await d.findAll('.center h1')).length > 0 ? true : undefined), 'the home view');
    await d.settled();
    d.focus(true);
    line('focused', (await cores(d)).toFixed(3), load());
    // Another window has the focus: the page rests.
    d.focus(false);
    line('unfocused', (await cores(d)).toFixed(3), load());
    d.focus(true);
    const window = d.windowId();
    d.xdotool('windowunmap', '--sync', window);
    line('hidden', (await cores(d)).toFixed(3), load());
    d.xdotool('windowmap', '--sync', window);
  } catch (e) {
    line('ended', JSON.stringify(String(e.message ?? e)));
    process.exitCode = 1;
  } finally {
    await d.close();
  }
}

// The back end's own answer to the scan of the window's home: the headless
// driver from its start to its answer, with folders of its own (its saved scan
// is not the window's). The first run warms the page cache as the window's
// scan finds it; the second is timed. Seconds, or null without the driver.
function backEndAlone(d) {
  if (!invoke || !answerTimer) return null;
  const dir = join(d.root, 'back-end');
  const request = join(dir, 'request');
  let seconds = null;
  for (let i = 0; i < 2; i++) {
    rmSync(dir, { recursive: true, force: true });
    for (const f of ['data', 'cache']) mkdirSync(join(dir, f), { recursive: true });
    writeFileSync(request, '{"id":1,"cmd":"analyze_system","args":{"cached":false}}\n');
    const env = { ...d.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache') };
    const t = spawnSync(answerTimer, [request, join(dir, 'answer'), '--', invoke], { env, encoding: 'utf8' });
    const answered = readFileSync(join(dir, 'answer'), 'utf8').slice(0, 200);
    if (t.status !== 0 || !answered.includes('"ok":')) throw new Error(`the back end alone did not answer: ${answered}`);
    seconds = Number(/answer_s (\S+)/.exec(t.stdout)?.[1]);
  }
  rmSync(dir, { recursive: true, force: true });
  return seconds;
}

async function run(loose) {
  const out = join(artifacts, String(loose));
  const d = await Desktop.start({
    artifacts: out,
    env: (home) => {
      const made = spawnSync(makeHome, [home, String(loose), '1000', '1000', '10000', '42'], { stdio: 'inherit' });
      if (made.status !== 0) throw new Error('the home could not be made');
      return {};
    },
  });
  const line = (...parts) => console.log(['window', loose, ...parts].join(' '));
  try {
    const alone = backEndAlone(d);
    if (alone !== null) line('backend', alone.toFixed(3), load());
    await d.open(binary);
    await d.until(async () => ((await d.findAll('.center h1')).length > 0 ? true : undefined), 'the first view');
    await d.post('/timeouts', { script: 120000 });
    const steps = toReviewOnly ? toReview.slice(0, toReview.findIndex(([name]) => name === 'do it')) : road;
    for (const [name, press, ready] of steps) {
      await d.script(PROBE, [true]);
      const [what, nth] = Array.isArray(press) ? press : [press, null];
      const target = nth === null ? null : await d.script(`return ${nth};`);
      const start = await d.until(
        async () => (await d.script(CLICK, [what, target])) ?? undefined,
        `the control of "${name}"`,
        600000,
      );
      let end = null;
      for (const limit = Date.now() + 3600000; end === null && Date.now() < limit; )
        end = await d.asyncScript(wait(ready), [60000]);
      if (end === null) throw new Error(`"${name}" did not finish within an hour`);
      const stall = await d.script(PROBE, [false]);
      line(JSON.stringify(name), ((end - start) / 1000).toFixed(3), Math.round(stall), memory(d));
    }
  } catch (e) {
    const dead = await d.sessionError();
    const last = (d.driverLog ?? '').trimEnd().split('\n').slice(-12).join(' | ');
    line('ended', JSON.stringify(dead ? `the program ended (${dead}); its last output: ${last}` : String(e.message ?? e)));
    process.exitCode = 1;
  } finally {
    await d.keepOutput('program').catch(() => {});
    await d.close();
  }
}

// Whether the middle of the screen shows a page drawn: many colours where the
// window's empty background was one.
async function paintedMiddle(d) {
  const c = spawn('import', ['-display', d.env.DISPLAY, '-window', 'root', '-crop', '600x300+250+200', 'rgb:-'], {
    env: d.env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const parts = [];
  c.stdout.on('data', (b) => parts.push(b));
  await new Promise((resolve) => c.on('close', resolve));
  const rgb = Buffer.concat(parts);
  const seen = new Set();
  for (let i = 0; i + 2 < rgb.length && seen.size <= 64; i += 3) seen.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size > 64;
}

// First paint: from a program's start to its page drawn, for the app on its
// home view (started as a person starts it, without the driver) and for
// WebKit's own MiniBrowser on a static page, alternately, three times each,
// on one display: "window paint sweepkin|minibrowser SECONDS LOAD".
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
async function firstPaint() {
  const d = await Desktop.start({ artifacts: join(artifacts, 'paint'), env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: undefined } });
  const line = (...parts) => console.log(['window', 'paint', ...parts].join(' '));
  const page = join(d.root, 'static.html');
  writeFileSync(
    page,
    '<!doctype html><meta charset="utf-8"><body style="margin:0;height:100vh;font:20px sans-serif;' +
      'background:linear-gradient(135deg,#f6efe2,#e8a13a)"><h1 style="padding:200px 120px">A static page</h1>',
  );
  const once = async (name, command, args) => {
    const t0 = performance.now();
    const p = spawn(command, args, { env: d.env, stdio: 'ignore', detached: true });
    try {
      for (const limit = Date.now() + 120000; Date.now() < limit; )
        if (await paintedMiddle(d)) return line(name, ((performance.now() - t0) / 1000).toFixed(3), load());
      line(name, 'ended', JSON.stringify('nothing drawn within 120 s'));
    } finally {
      try {
        process.kill(-p.pid, 'SIGKILL');
      } catch {
        // It ended by itself.
      }
      await new Promise((resolve) => (p.exitCode !== null || p.signalCode !== null ? resolve() : p.once('exit', resolve)));
    }
  };
  try {
    if (await paintedMiddle(d)) throw new Error('the empty screen already counts as drawn');
    for (let i = 0; i < 3; i++) {
      await once('minibrowser', MINIBROWSER, [`file://${page}`]);
      await once('sweepkin', binary, []);
    }
  } catch (e) {
    line('ended', JSON.stringify(String(e.message ?? e)));
    process.exitCode = 1;
  } finally {
    await d.close();
  }
}

if (!roadOnly) {
  await firstPaint();
  await idle();
}
for (const loose of sizes) await run(loose);
