// The clean-up road in the real window, timed as a person waits for it: on a
// generated home of LOOSE loose files (with 1,000 pairs of copies and 1,000
// junk files), "Scan my whole computer" to the overview, the clean view, the
// questions, the organize view, a style chosen, the review's safety check,
// "Do it", "Put everything back"; then the road again to "Do it", Keep, and
// Undo from the history. Each step is timed inside the page, from the click
// to the moment its view shows, and a 10 ms timer in the page gives the
// longest stall of the page's main thread during the step. The program's
// output is kept; when the program ends on the way, the run says so and how.
//   node bench/window_road.mjs [LOOSE…]   (none: the window at rest alone)
// Needs SWEEPKIN_BINARY (the program) and SWEEPKIN_MAKE_HOME (the clean-up
// benchmark's home maker); SWEEPKIN_BENCH_ARTIFACTS is where the output goes.
// Prints one line per step: "window LOOSE STEP SECONDS STALL_MS", and a line
// "window LOOSE ended …" when the program did not live to the end.
// First, the window at rest on its home view, started as a person starts it
// (painted on the display's GL, not on the CPU as the window tests paint it):
// the cores its process tree (the web processes included) uses over 10 s,
// shown, shown with the page's animations paused, and hidden (unmapped):
// "window idle shown|paused|hidden CORES".
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Desktop } from '../tests/e2e/harness.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const makeHome = process.env.SWEEPKIN_MAKE_HOME;
const artifacts = process.env.SWEEPKIN_BENCH_ARTIFACTS ?? join(tmpdir(), 'sweepkin-bench-window');
if (!binary || !makeHome) throw new Error('SWEEPKIN_BINARY and SWEEPKIN_MAKE_HOME name the program and the home maker');
const sizes = process.argv.slice(2).map(Number);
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
  ['questions', 'Next: \\d+ quick questions', shows('.qcard')],
  ['organize view', exact('Looks good'), shows('.style-card')],
  ['a style chosen', ['.style-card', styleCard], reads('.next-row.asking .ask b', 'Does this work for you?')],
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

async function cores(d, seconds = 10) {
  const t0 = treeSeconds(d.driver.pid);
  const w0 = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  return (treeSeconds(d.driver.pid) - t0) / ((performance.now() - w0) / 1000);
}

function xdotool(d, ...args) {
  const r = spawnSync('xdotool', args, { env: d.env, encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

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
    line('shown', (await cores(d)).toFixed(3));
    await d.script('document.getAnimations().forEach((a) => a.pause());');
    line('paused', (await cores(d)).toFixed(3));
    await d.script('document.getAnimations().forEach((a) => a.play());');
    const [app] = [...processes()].find(([, p]) => p.ppid === d.driver.pid);
    const window = xdotool(d, 'search', '--sync', '--onlyvisible', '--pid', String(app)).split('\n')[0];
    xdotool(d, 'windowunmap', '--sync', window);
    line('hidden', (await cores(d)).toFixed(3));
    xdotool(d, 'windowmap', '--sync', window);
  } catch (e) {
    line('ended', JSON.stringify(String(e.message ?? e)));
    process.exitCode = 1;
  } finally {
    await d.close();
  }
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
    await d.open(binary);
    await d.until(async () => ((await d.findAll('.center h1')).length > 0 ? true : undefined), 'the first view');
    await d.post('/timeouts', { script: 120000 });
    for (const [name, press, ready] of road) {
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
      line(JSON.stringify(name), ((end - start) / 1000).toFixed(3), Math.round(stall));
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

await idle();
for (const loose of sizes) await run(loose);
