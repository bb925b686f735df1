// Runs the real program in its real window, headless: a private X server
// (Xvfb picks its own display), a private session bus, private XDG folders and
// home, and WebKitWebDriver on a free loopback port, driven through a small
// WebDriver client. Every request is bounded in time.
//
// Holding the program still: `Desktop.start({ holdable: ['Documents/Projects'] })`
// loads the holding library (SWEEPKIN_E2E_SLOW_LIB) into the program; then
// `d.hold(folder)` makes every file call of the program at or below that
// folder wait, `d.reached(folder)` waits until the program is waiting there,
// and `d.release(folder)` lets it go on. `d.holding(folder, fn)` does all
// three around `fn`. A scan, a plan check ("Working…") or a move held this way
// stays in progress until the test has seen what it checks, on any machine.
//
// `d.settled()` waits until the page's animations have run (or those of the
// elements a selector picks), for a screenshot or a check of colours.
//
// A case that kills the window's session does not take the later ones with it:
// `d.checkCase(name)` (call it in afterEach) reports a dead session as such,
// keeps the program's output and a picture of the whole screen in the
// artifacts, and starts the program again at its first view.
//
// A page that crashes ends the driver's session with it. To look at the page
// that comes after, `d.open(binary, { attach: true })` starts the program
// itself, with a driver that attaches to it, and `d.reattach()` opens a new
// session on the same running program.
//
// Every process the harness starts (the X server, the bus, the driver and the
// program the driver starts, or the program itself) runs in a process group of
// its own, and the whole group is ended: when the case closes it, and on every
// other way out of the test process, a failed session or a thrown error
// included. No window outlives its test.
import { spawn, spawnSync } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  realpathSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { mkdtemp, mkdir, writeFile, chmod, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Where the test's folders go: the program makes the AI tools' folders only
// where every folder above belongs to root or to us and no one else may write
// in it, which a shared /tmp is not (nor anything below it), and with no
// repository at or above them, which its git check would judge the files by.
// The first such of: the temporary folder, the session's runtime folder, the
// build tree's folder that SWEEPKIN_TEST_SCRATCH names and for root
// /run/sweepkin-tests, those two made private. Never the person's home.
function privateBase() {
  const usable = (folder) => {
    try {
      for (let at = realpathSync(folder); ; at = dirname(at)) {
        const st = statSync(at);
        if (!st.isDirectory() || (st.uid !== 0 && st.uid !== process.getuid()) || (st.mode & 0o022) !== 0) return false;
        if (existsSync(join(at, '.git'))) return false;
        if (at === dirname(at)) return true;
      }
    } catch {
      return false;
    }
  };
  const runtime = process.env.XDG_RUNTIME_DIR;
  for (const folder of [tmpdir(), ...(runtime?.startsWith('/') ? [runtime] : [])])
    if (usable(folder)) return realpathSync(folder);
  const scratch = process.env.SWEEPKIN_TEST_SCRATCH;
  for (const folder of [...(scratch ? [scratch] : []), ...(process.getuid() === 0 ? ['/run/sweepkin-tests'] : [])]) {
    try {
      mkdirSync(folder, { mode: 0o700 });
    } catch (e) {
      if (e.code !== 'EEXIST') continue;
    }
    // Ours and a real folder, not a link to someone else's.
    const st = lstatSync(folder);
    if (st.isDirectory() && st.uid === process.getuid() && usable(folder)) return realpathSync(folder);
  }
  throw new Error(
    'no folder closed to other users all the way up and outside every repository was found for the test folders: set TMPDIR to one',
  );
}

// The AI stand-in (SWEEPKIN_AI_STANDIN) under each name in `bin`, with the
// folders its call log needs.
export function installTools(bin, names) {
  const standin = process.env.SWEEPKIN_AI_STANDIN;
  if (!standin) throw new Error('SWEEPKIN_AI_STANDIN names the AI stand-in');
  for (const dir of ['calls', 'running']) mkdirSync(join(bin, dir), { recursive: true });
  for (const name of names) symlinkSync(standin, join(bin, name));
}

// The stand-in's rules: one object per rule, its keys and values as the
// stand-in reads them (a value may be a list for repeated keys).
export function scenario(bin, rules) {
  const esc = (v) => String(v).replace(/\\/g, '\\\\').replace(/\n/g, '\\n');
  const text = rules
    .map((rule) =>
      Object.entries(rule)
        .flatMap(([k, v]) => (Array.isArray(v) ? v : [v]).map((x) => `${k} ${esc(x)}`))
        .join('\n'),
    )
    .join('\n---\n');
  writeFileSync(join(bin, 'scenario'), `${text}\n`);
}

// Reads the first line a child writes to `stream`, within `ms`.
function firstLine(stream, ms, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${ms} ms`)), ms);
    stream.on('data', (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, nl).trim());
      }
    });
    stream.on('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what} ended before it started`));
    });
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The process groups started and not yet ended, each led by a child spawned detached.
const groups = new Set();

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group has ended.
  }
}

// The runs of a test file again in a namespace of its own (runInOwnMounts):
// asked to end, they end what they started themselves.
const runsAgain = new Set();

// However the test process ends, what it started ends with it.
process.on('exit', () => {
  for (const pid of groups) signalGroup(pid, 'SIGKILL');
  for (const child of runsAgain) child.kill('SIGTERM');
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.once(signal, () => {
    for (const pid of groups) signalGroup(pid, 'SIGKILL');
    for (const child of runsAgain) child.kill('SIGTERM');
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });

// Starts a child as the leader of a process group of its own, which stop() ends whole.
export function spawnGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid) groups.add(child.pid);
  return child;
}

// Whether any process of the group led by `pid` is still there.
function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends the child's whole group: asked to stop, then, after five seconds, killed.
export async function stop(child) {
  if (!child?.pid) return;
  const pid = child.pid;
  if (groupAlive(pid)) {
    signalGroup(pid, 'SIGTERM');
    for (const end = Date.now() + 5000; Date.now() < end && groupAlive(pid);) await sleep(50);
    signalGroup(pid, 'SIGKILL');
    for (const end = Date.now() + 10000; Date.now() < end && groupAlive(pid);) await sleep(50);
  }
  if (child.exitCode === null && child.signalCode === null)
    await new Promise((resolve) => {
      child.once('exit', resolve);
      if (child.exitCode !== null || child.signalCode !== null) resolve();
    });
  groups.delete(pid);
}

// Whether this process is a test file's run in a mount namespace of its own
// (runInOwnMounts), where it may mount disks that no one else sees and that
// end with it.
export const inOwnMounts = () => process.env.SWEEPKIN_E2E_OWN_MOUNTS === '1';

// For a test file that mounts disks of its own: runs `file` again in a mount
// namespace of its own (as root; otherwise in a user namespace too, where the
// run is root) and reports each of its cases as a case of `t`, a failed one
// with what the run said of it; the run's whole report is kept in `log`.
// Skipped where no such namespace may be made.
export async function runInOwnMounts(file, t, log) {
  const flags = process.getuid() === 0 ? ['-m'] : ['-Urm'];
  const probe = spawnSync('unshare', [...flags, '--propagation', 'private', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    t.skip(`mounting needs root or a user namespace, not allowed here: ${probe.stderr ?? probe.error}`);
    return;
  }
  // The run reports in TAP, not as a child of the test runner.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(
    'unshare',
    [...flags, '--propagation', 'private', process.execPath, '--test-reporter=tap', file],
    { env: { ...env, SWEEPKIN_E2E_OWN_MOUNTS: '1' }, stdio: ['ignore', 'pipe', 'inherit'] },
  );
  runsAgain.add(child);
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  // Once its output has been read to the end.
  const code = await new Promise((resolve) => {
    child.on('close', (c, signal) => resolve(c ?? signal));
    child.on('error', (e) => resolve(String(e)));
  });
  runsAgain.delete(child);
  mkdirSync(dirname(log), { recursive: true });
  writeFileSync(log, out);
  // Its own cases are its top-level results, each followed by what it said of it.
  // A known fault (TODO) stays one here: its failure is reported, not counted.
  const cases = [...out.matchAll(/^(not ok|ok) \d+ - (.*?)(?: # (SKIP|TODO) ?(.*))?\n((?:[ \t].*\n)*)/gm)];
  for (const [, result, name, directive, reason, said] of cases)
    await t.test(name, directive === 'TODO' ? { todo: reason || true } : {}, (c) => {
      if (directive === 'SKIP') c.skip();
      else if (result !== 'ok') throw new Error(`failed in its own mount namespace:\n${said}`);
    });
  if (cases.length === 0 || code !== 0)
    throw new Error(`the run in its own mount namespace ended with ${code}; its report is in ${log}`);
}

// Mounts a tmpfs of its own at `dir` (an existing folder), with the mount
// options given; only in a run in a mount namespace of its own, so that the
// disk is the test's alone and ends with it.
export function mountTmpfs(dir, options) {
  if (!inOwnMounts()) throw new Error('a tmpfs is mounted only in a mount namespace of its own (runInOwnMounts)');
  const r = spawnSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`mount -t tmpfs on ${dir}: ${r.stderr ?? r.error}`);
}

// The processes now running: pid -> { comm, ppid, pgid }.
export function processes() {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The name stands in parentheses and may hold blanks; the state, the parent and the group follow.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [, ppid, pgid] = stat.slice(close + 2).split(' ');
      procs.set(Number(name), {
        comm: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(ppid),
        pgid: Number(pgid),
      });
    } catch {
      // It ended while we looked.
    }
  }
  return procs;
}

export class Desktop {
  // Starts the X server, the session bus and the driver.
  // `env` adds to the private environment; given a function, it is called with
  // the private home folder first. `holdable` lists the folders (absolute, or
  // inside the private home) that the test may hold with hold().
  static async start({ artifacts, env: extra = {}, holdable = [] }) {
    const d = new Desktop();
    d.artifacts = artifacts;
    await mkdir(artifacts, { recursive: true });
    d.root = await mkdtemp(join(privateBase(), 'sweepkin-e2e-'));
    const dir = (name) => join(d.root, name);
    for (const name of ['home', 'data', 'cache', 'config', 'runtime', 'bin', 'holds']) await mkdir(dir(name));
    d.home = dir('home');
    await chmod(dir('runtime'), 0o700);

    // Stand-ins for the programs the shell hands addresses and folders to:
    // they only write down what they were given.
    d.openedPath = dir('opened.txt');
    await writeFile(d.openedPath, '');
    const recorder = `#!/bin/sh\nprintf '%s\\n' "$*" >> '${d.openedPath}'\n`;
    for (const name of ['xdg-open', 'gdbus']) {
      await writeFile(dir(`bin/${name}`), recorder);
      await chmod(dir(`bin/${name}`), 0o755);
    }

    const env = { ...process.env };
    for (const k of ['WAYLAND_DISPLAY', 'DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XAUTHORITY']) delete env[k];
    Object.assign(env, {
      HOME: dir('home'),
      XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_RUNTIME_DIR: dir('runtime'),
      PATH: `${dir('bin')}:${process.env.PATH}`,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      // The test display has only Mesa's software rasterizer, and WebKit's
      // GPU painting threads on it now and then crash the page's process
      // (a segfault in swrast_dri.so inside SkiaGPUWorker, seen under load);
      // the page is painted on the CPU here.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    });
    d.holdable = holdable.map((f) => (isAbsolute(f) ? f : join(d.home, f)));
    if (d.holdable.length > 0) {
      const lib = process.env.SWEEPKIN_E2E_SLOW_LIB;
      if (!lib) throw new Error('SWEEPKIN_E2E_SLOW_LIB names the holding library that holdable folders need');
      env.LD_PRELOAD = lib;
      env.SWEEPKIN_E2E_HOLD = [dir('holds'), ...d.holdable].join(';');
    }
    Object.assign(env, typeof extra === 'function' ? extra(d.home) : extra);
    // A variable given as undefined is taken out.
    for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
    d.env = env;

    try {
      // Xvfb chooses a free display and writes its number to descriptor 3.
      d.xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
        env,
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      });
      d.xvfb.stderr.resume();
      const display = await firstLine(d.xvfb.stdio[3], 120000, 'Xvfb');
      env.DISPLAY = `:${display}`;

      d.bus = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      d.bus.stderr.resume();
      env.DBUS_SESSION_BUS_ADDRESS = await firstLine(d.bus.stdout, 120000, 'the session bus');

      await d.startDriver();
    } catch (e) {
      await d.close();
      throw e;
    }
    return d;
  }

  // With `target`, the driver attaches to the program listening there
  // instead of starting one for each session.
  async startDriver(target) {
    // A port can be taken between the probe and the driver's bind: try again.
    for (let attempt = 0; attempt < 5; attempt++) {
      const port = await freePort();
      if (!target) this.driverLog = '';
      const args = [`--port=${port}`, '--host=127.0.0.1', ...(target ? [`--target=${target}`] : [])];
      this.driver = spawnGroup('WebKitWebDriver', args, {
        env: this.env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      this.driver.stdout.on('data', (c) => (this.driverLog += c));
      this.driver.stderr.on('data', (c) => (this.driverLog += c));
      this.base = `http://127.0.0.1:${port}`;
      // Until it answers or ends (a taken port ends it); a loaded machine can
      // take long to start it.
      for (const end = Date.now() + 120000; Date.now() < end;) {
        if (this.driver.exitCode !== null) break;
        try {
          const r = await this.request('GET', '/status', undefined, 5000);
          if (r.value?.ready) return;
        } catch {
          // not listening yet
        }
        await sleep(100);
      }
      await stop(this.driver);
    }
    throw new Error(`WebKitWebDriver did not start:\n${this.driverLog}`);
  }

  async request(method, path, body, ms = 180000) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value ?? {};
      throw new Error(`${method} ${path}: ${res.status} ${v.error ?? ''} ${v.message ?? ''}`);
    }
    return json;
  }

  // Starts the program through the driver and opens a session on its window;
  // with `attach`, starts the program itself and attaches the driver to it.
  async open(binary, { attach = false } = {}) {
    this.binary = binary;
    this.attach = attach;
    if (attach) return this.launch();
    const r = await this.request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } },
        },
      },
      180000,
    );
    this.session = r.value.sessionId;
    return r.value;
  }

  // The program started by the harness, its inspector on a free port, and a
  // driver that attaches to it there.
  async launch() {
    await stop(this.driver);
    const port = await freePort();
    this.driverLog = '';
    this.app = spawnGroup(this.binary, [], {
      env: { ...this.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.app.stdout.on('data', (c) => (this.driverLog += c));
    this.app.stderr.on('data', (c) => (this.driverLog += c));
    await this.startDriver(`127.0.0.1:${port}`);
    return this.reattach();
  }

  // A new session on the program the harness started, once it listens (after
  // a crash of its page, the page that came after).
  async reattach() {
    const old = this.session;
    this.session = undefined;
    const r = await this.until(async () => {
      if (this.app.exitCode !== null || this.app.signalCode !== null) throw new Error('the program ended');
      // The driver lets go of a session its page's crash ended only when asked about it.
      if (old) await this.request('DELETE', `/session/${old}`, undefined, 10000).catch(() => {});
      return (await this.request('POST', '/session', { capabilities: { alwaysMatch: {} } }, 60000)).value;
    }, 'a session on the program');
    this.session = r.sessionId;
    return r;
  }

  // The program's process: the one the harness started, or the one the driver started.
  programPid() {
    if (this.attach) return this.app?.pid;
    const procs = processes();
    return [...procs].find(([, p]) => p.ppid === this.driver?.pid && p.comm !== 'WebKitWebDriver')?.[0];
  }

  // The program's web processes (WebKitWebProcess): its page runs in one of them.
  webProcesses() {
    const app = this.programPid();
    return [...processes()]
      .filter(([, p]) => p.ppid === app && p.comm.startsWith('WebKitWebProces'))
      .map(([pid]) => pid);
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }
  async get(path) {
    return (await this.request('GET', this.s(path))).value;
  }
  async post(path, body = {}) {
    return (await this.request('POST', this.s(path), body)).value;
  }

  async find(css) {
    const el = await this.post('/element', {
      using: 'css selector',
      value: css,
    });
    return el[W3C_ELEMENT];
  }
  async click(css) {
    await this.clickFound(() => this.find(css));
  }
  // A click lands where the driver measured the element: one still rising into
  // place, or pushed along by a row that has just come in, can move out from
  // under it. So the element (found afresh by `find` on every try) is clicked
  // once neither it nor what holds it runs a finite animation and it stands
  // where it stood two frames before.
  async clickFound(find) {
    const id = await this.until(async () => {
      const el = await find();
      const still = await this.asyncScript(
        `const [el, done] = arguments;
        const box = () => JSON.stringify(el.getBoundingClientRect());
        const moving = () => {
          for (let n = el; n; n = n.parentElement)
            for (const a of n.getAnimations())
              if (a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity) return true;
          return false;
        };
        const before = box();
        requestAnimationFrame(() => requestAnimationFrame(() => done(!moving() && box() === before)));`,
        [{ [W3C_ELEMENT]: el }],
      );
      return still ? el : undefined;
    }, 'the element to stand still before a click');
    await this.post(`/element/${id}/click`);
  }
  async clickElement(id) {
    await this.clickFound(async () => id);
  }
  async findAll(css) {
    const els = await this.post('/elements', {
      using: 'css selector',
      value: css,
    });
    return els.map((e) => e[W3C_ELEMENT]);
  }
  // The button whose whole visible text is `label`, inside `within` when given.
  async button(label, within = '') {
    const scope = within ? `//*[contains(concat(' ', normalize-space(@class), ' '), ' ${within} ')]` : '';
    const el = await this.post('/element', {
      using: 'xpath',
      value: `${scope}//button[normalize-space(.)=${JSON.stringify(label)}]`,
    });
    return el[W3C_ELEMENT];
  }
  async clickButton(label, within = '') {
    await this.clickFound(() => this.button(label, within));
  }
  // Presses and releases keys (WebDriver key values) on whatever has the focus.
  async keys(...values) {
    const actions = [];
    for (const value of values) actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
    await this.post('/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions }],
    });
    await this.request('DELETE', this.s('/actions'));
  }
  async type(css, text) {
    const id = await this.find(css);
    await this.post(`/element/${id}/clear`);
    await this.post(`/element/${id}/value`, { text });
  }
  async text(css) {
    return this.get(`/element/${await this.find(css)}/text`);
  }
  async script(source, args = []) {
    return this.post('/execute/sync', { script: source, args });
  }
  async asyncScript(source, args = []) {
    return this.post('/execute/async', { script: source, args });
  }

  // Once every animation and transition of the page that ends (the endless
  // ones aside), or of the elements `css` picks when given, has run; asked
  // again two frames later, since a view drawn anew starts its animations on
  // the next frame.
  async settled(css = '') {
    await this.until(
      async () =>
        (await this.asyncScript(
          `const [css, done] = arguments;
           const all = () => (css ? [...document.querySelectorAll(css)].flatMap((e) => e.getAnimations()) : document.getAnimations());
           const still = () => all().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity);
           if (!still()) done(false);
           else requestAnimationFrame(() => requestAnimationFrame(() => done(still())));`,
          [css],
        ))
          ? true
          : undefined,
      css ? `${css} at rest` : 'the animations to end',
    );
  }

  // Polls `probe` until it answers something other than undefined.
  async until(probe, what, ms = 120000) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      try {
        last = await probe();
        if (last !== undefined) return last;
      } catch (e) {
        last = e;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${last})`);
  }

  // The control files of a folder given to start()'s `holdable`.
  holdFiles(folder) {
    const full = isAbsolute(folder) ? folder : join(this.home, folder);
    const i = this.holdable.indexOf(full);
    if (i < 0) throw new Error(`${folder} is not among the holdable folders`);
    return {
      hold: join(this.root, 'holds', `${i}.hold`),
      reached: join(this.root, 'holds', `${i}.reached`),
    };
  }
  // From now on the program waits at every file call at or below `folder`.
  async hold(folder) {
    const { hold, reached } = this.holdFiles(folder);
    await rm(reached, { force: true });
    await writeFile(hold, '');
  }
  // Lets every call waiting at `folder` go on.
  async release(folder) {
    await rm(this.holdFiles(folder).hold, { force: true });
  }
  // Waits until the program is waiting at the held `folder`.
  async reached(folder, ms = 180000) {
    const { reached } = this.holdFiles(folder);
    await this.until(async () => (existsSync(reached) ? true : undefined), `the program to reach ${folder}`, ms);
  }
  // Holds `folder` while `fn` runs, and releases it however `fn` ends.
  async holding(folder, fn) {
    await this.hold(folder);
    try {
      return await fn();
    } finally {
      await this.release(folder);
    }
  }

  // Whether the window's session still answers; the driver's text when not.
  async sessionError() {
    if (!this.session) return 'no session';
    try {
      await this.request('GET', this.s('/title'), undefined, 120000);
      return undefined;
    } catch (e) {
      return String(e.message ?? e);
    }
  }

  // Keeps the program's own output (the driver passes it through) so far.
  async keepOutput(name) {
    await writeFile(join(this.artifacts, `${name}-output.log`), this.driverLog ?? '');
  }

  // For afterEach: a screenshot of the case; if the case left the window's
  // session dead, keeps the program's output and the whole screen, starts the
  // program again for the next case, and fails the case saying so.
  async checkCase(name) {
    const file = name.replace(/[^A-Za-z0-9]+/g, '-');
    let dead = await this.sessionError();
    if (!dead) {
      try {
        await this.screenshot(file);
        return;
      } catch (e) {
        dead = `its screenshot failed: ${e.message ?? e}`;
      }
    }
    await this.screenshotScreen(`${file}-dead`);
    await this.keepOutput(`${file}-dead`);
    // The last lines say whether the program or its page's process ended, and how.
    const last = (this.driverLog ?? '').trimEnd().split('\n').slice(-20).join('\n');
    const lost = `the window's session died (${dead}); the program's output and the screen are in ${this.artifacts}/${file}-dead-*; its last output:\n${last}`;
    await this.restart();
    throw new Error(lost);
  }

  // Starts the program afresh, on its first view, with a new driver and session.
  async restart() {
    this.session = undefined;
    await stop(this.driver);
    await stop(this.app);
    await this.startDriver();
    await this.open(this.binary, { attach: this.attach });
  }

  // The whole X screen as raw RGB bytes, which needs no session.
  async screenPixels() {
    const c = spawn('import', ['-display', this.env.DISPLAY, '-window', 'root', 'rgb:-'], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const parts = [];
    c.stdout.on('data', (b) => parts.push(b));
    const code = await new Promise((resolve) => {
      c.on('exit', resolve);
      c.on('error', () => resolve(-1));
    });
    if (code !== 0) throw new Error(`import failed (${code})`);
    return Buffer.concat(parts);
  }

  // xdotool on the test display; answers what it printed.
  xdotool(...args) {
    const r = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8', timeout: 60000 });
    if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
    return r.stdout.trim();
  }

  // The program's window on the display.
  windowId() {
    return this.xdotool('search', '--sync', '--onlyvisible', '--pid', String(this.programPid())).split('\n')[0];
  }

  // Gives the keyboard focus to the program's window, or away from it (to the
  // screen's root, as when the person goes to another window). Keys typed
  // while the root has the focus go to the window under the pointer, so the
  // pointer leaves the window first (the screen is larger than the window).
  focus(onWindow) {
    if (onWindow) return void this.xdotool('windowfocus', '--sync', this.windowId());
    const root = spawnSync('xwininfo', ['-root'], { env: this.env, encoding: 'utf8' }).stdout.match(
      /Window id: (0x[0-9a-f]+)/,
    );
    if (!root) throw new Error('xwininfo names no root window');
    this.xdotool('mousemove', '--sync', '1279', '799');
    this.xdotool('windowfocus', '--sync', String(parseInt(root[1], 16)));
  }

  // What the stand-ins for the browser and the file manager were given, one call a line.
  async opened() {
    return (await readFile(this.openedPath, 'utf8')).split('\n').filter(Boolean);
  }

  // Keeps what the view shows, and the whole screen, as test artifacts.
  async screenshot(name) {
    const png = await this.get('/screenshot');
    await writeFile(join(this.artifacts, `${name}.png`), Buffer.from(png, 'base64'));
    await this.screenshotScreen(name);
  }

  // The whole X screen, which needs no session.
  async screenshotScreen(name) {
    await new Promise((resolve) => {
      const c = spawn(
        'import',
        ['-display', this.env.DISPLAY, '-window', 'root', join(this.artifacts, `${name}-screen.png`)],
        {
          env: this.env,
          stdio: 'ignore',
        },
      );
      const timer = setTimeout(() => c.kill('SIGKILL'), 60000);
      c.on('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      c.on('error', () => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  async close() {
    if (this.driverLog) await this.keepOutput('program').catch(() => {});
    if (this.session) {
      try {
        await this.request('DELETE', `/session/${this.session}`, undefined, 10000);
      } catch {
        // the driver is stopped below either way
      }
      this.session = undefined;
    }
    await stop(this.driver);
    await stop(this.app);
    await stop(this.bus);
    await stop(this.xvfb);
    if (this.root) await rm(this.root, { recursive: true, force: true });
  }
}

// The AI stand-in in `bin` under each of `names` (installTools), answering by
// `rules` (scenario). A rule's `wait-file` holds its answer until releaseStandin.
export function installStandin(bin, names, rules) {
  installTools(bin, names);
  scenario(bin, rules);
}

// Lets the stand-in's answers held by `wait-file name` go.
export const releaseStandin = (bin, name) => writeFileSync(join(bin, name), '');

// How many calls of the stand-ins in `bin` have read what they were sent, and
// how many have not answered yet.
export function standinCalls(bin) {
  const asked = readdirSync(join(bin, 'calls')).filter((f) => f.endsWith('.stdin')).length;
  return { asked, running: readdirSync(join(bin, 'running')).length };
}
