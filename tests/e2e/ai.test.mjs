// The AI features in the real window, with the project's AI stand-in program
// installed on the fixture's PATH as the AI tool (and as the terminal that
// signing in opens); its scenario file gives fixed answers and holds an answer
// back until the test lets it go, and its call log shows what was sent. No AI
// service is contacted.
// Needs SWEEPKIN_BINARY and SWEEPKIN_AI_STANDIN.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Desktop } from './harness.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const standin = process.env.SWEEPKIN_AI_STANDIN;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'ai');
if (!binary || !standin) throw new Error('SWEEPKIN_BINARY and SWEEPKIN_AI_STANDIN name the program and the AI stand-in');

const ESCAPE = '\uE00C';
const TAB = '\uE004';
const SHIFT = '\uE008';

// The stand-in under each name in `bin`, with the folders its call log needs.
function installTools(bin, names) {
  for (const dir of ['calls', 'running']) mkdirSync(join(bin, dir), { recursive: true });
  for (const name of names) symlinkSync(standin, join(bin, name));
}

// The stand-in's rules: one object per rule, its keys and values as the
// stand-in reads them (a value may be a list for repeated keys).
function scenario(bin, rules) {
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

// Lets a held stand-in answer.
const release = (bin, name) => writeFileSync(join(bin, name), '');

// Every logged run of a stand-in: its name, arguments and what it read.
function toolCalls(bin) {
  const dir = join(bin, 'calls');
  const byPid = new Map();
  for (const file of readdirSync(dir)) {
    const [pid, kind] = file.split('.');
    const call = byPid.get(pid) ?? { pid: Number(pid) };
    const data = readFileSync(join(dir, file), 'utf8');
    if (kind === 'name') call.name = data;
    if (kind === 'args') call.args = data.split('\0').slice(0, -1);
    if (kind === 'stdin') call.stdin = data;
    if (kind === 'cwd') call.cwd = data;
    byPid.set(pid, call);
  }
  return [...byPid.values()].filter((c) => c.cwd !== undefined).sort((a, b) => a.pid - b.pid);
}

const TOOLS = ['Claude', 'ChatGPT (Codex)', 'Gemini', 'Ollama (on this Mac)'];

let d;
let bin;

const until = (probe, what, ms = 20000) => d.until(probe, what, ms);
const exists = async (css) => (await d.findAll(css)).length > 0;
const texts = (css) => d.script(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, [css]);
const content = async (css) => (await texts(css))[0];
const viewIs = (css, what) => until(async () => ((await exists(css)) ? true : undefined), what);
const gone = (css, what) => until(async () => ((await exists(css)) ? undefined : true), what);
// Waits until `probe` gives `want` (compared as JSON).
const becomes = (probe, want, what) =>
  until(async () => {
    const got = await probe();
    return JSON.stringify(got) === JSON.stringify(want) ? true : undefined;
  }, `${what}: ${JSON.stringify(want)}`);
const stored = () => d.script(`return [localStorage.getItem('sk-ai-provider'), localStorage.getItem('sk-ai-depth')];`);
const statuses = () => texts('.prov li .prov-main small');
const focusIn = (css) => d.script(`return !!document.activeElement?.closest(arguments[0]);`, [css]);
const focusLabel = () => d.script(`return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent.trim();`);
// A button of the tool row named `tool`.
async function rowButton(tool, label) {
  const el = await d.post('/element', {
    using: 'xpath',
    value: `//ul[@class="prov"]/li[.//b[normalize-space(.)=${JSON.stringify(tool)}]]//button[normalize-space(.)=${JSON.stringify(label)}]`,
  });
  return Object.values(el)[0];
}
const clickRow = async (tool, label) => d.post(`/element/${await rowButton(tool, label)}/click`);
const depthOn = async () => (await texts('.seg.depth button.on'))[0];

async function openDialog() {
  await d.click('.gear');
  await viewIs('.modal', 'the AI settings dialog');
  await becomes(() => texts('.prov li .prov-main b'), TOOLS, 'the tool rows');
}

async function sizes(desk, name) {
  try {
    for (const [w, h] of [
      [1100, 720],
      [860, 560],
    ]) {
      await desk.post('/window/rect', { width: w, height: h });
      await desk.until(async () => ((await desk.script('return window.innerWidth;')) === w ? true : undefined), `${w} px`);
      // The dialog rises in; the picture is taken once it stands still.
      await desk.until(
        async () => ((await desk.script(`return getComputedStyle(document.querySelector('.modal')).opacity;`)) === '1' ? true : undefined),
        'the dialog in place',
      );
      // Two frames, so the picture shows the new size drawn.
      await desk.asyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');
      await desk.screenshot(`${name}-${w}x${h}`);
    }
  } finally {
    await desk.post('/window/rect', { width: 1100, height: 720 });
  }
}

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    env: (home) => {
      // The harness's own program folder, first on PATH.
      bin = join(home, '..', 'bin');
      installTools(bin, ['claude', 'x-terminal-emulator']);
      scenario(bin, [
        { tool: 'claude', starts: 'Reply with exactly', 'wait-file': 'go-test', out: 'OK' },
        { tool: 'x-terminal-emulator', 'no-read': 1 },
      ]);
      return {};
    },
  });
  await d.open(binary);
  await viewIs('.center h1', 'the home view');
});

after(async () => {
  if (d) await d.close();
});

afterEach(async (t) => {
  if (d?.session) await d.checkCase(t.name);
});

test('the gear opens the dialog: every tool, the installed one chosen, the others to get', async () => {
  const gear = await d.find('.gear');
  assert.equal(await d.get(`/element/${gear}/enabled`), true);
  await openDialog();
  assert.equal(await content('#ai-title'), 'Connect an AI');
  const box = await d.find('.modal');
  assert.equal(await d.get(`/element/${box}/attribute/role`), 'dialog');
  assert.equal(await d.get(`/element/${box}/attribute/aria-modal`), 'true');
  assert.equal(await d.get(`/element/${box}/attribute/aria-labelledby`), 'ai-title');
  assert.equal(
    await content('.modal > p'),
    "Sweepkin uses an AI app you're already signed in to — no API keys, no extra cost. Only file names, folder names, sizes and dates are shared, never file contents.",
  );
  assert.deepEqual(await statuses(), ['Installed', 'Not installed', 'Not installed', 'Not installed']);
  assert.deepEqual(await texts('.prov li.on .prov-main b'), ['Claude']);
  assert.deepEqual(await texts('.prov li.missing .prov-main b'), TOOLS.slice(1));
  assert.deepEqual(await texts('.prov li:first-child .prov-actions button'), ['Test', 'Sign in']);
  assert.deepEqual(await texts('.prov li.missing .prov-actions button'), ['Get it', 'Get it', 'Get it']);
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll('.prov-main')].map((b) => [b.disabled, b.getAttribute('aria-pressed')]);`),
    [
      [false, 'true'],
      [true, 'false'],
      [true, 'false'],
      [true, 'false'],
    ],
  );
  assert.equal(await content('.depth-title'), 'How deep should the AI look?');
  assert.deepEqual(await texts('.seg.depth button'), [
    'QuickNo AI, rules only',
    'SmartGroups look-alike files first · few tokens',
    'DetailedReads every file name · slower',
  ]);
  assert.equal(await depthOn(), 'SmartGroups look-alike files first · few tokens');
  assert.deepEqual(await texts('.modal-foot button'), ['Cancel', 'Use Claude']);
  assert.equal(await focusIn('.modal'), true);
  await sizes(d, 'dialog-light');
});

test('Test reads Testing… while the tool works, then Works; a failing tool shows its own error as text', async () => {
  await clickRow('Claude', 'Test');
  await becomes(async () => (await texts('.prov li:first-child .prov-actions button'))[0], 'Testing…', 'the test running');
  assert.equal(await d.get(`/element/${await rowButton('Claude', 'Testing…')}/enabled`), false);
  assert.equal((await statuses())[0], 'Installed');
  // The tool was asked the connection prompt, and holds its answer.
  const asked = await until(async () => {
    const c = toolCalls(bin).filter((x) => x.name === 'claude');
    return c.length === 1 && c[0].stdin !== undefined ? c : undefined;
  }, 'the test prompt');
  assert.equal(asked[0].stdin, 'Reply with exactly: OK');
  release(bin, 'go-test');
  await becomes(async () => (await statuses())[0], 'Connected', 'the test passed');
  assert.deepEqual(await texts('.prov li:first-child .prov-actions button'), ['Works', 'Sign in']);

  scenario(bin, [
    { tool: 'claude', exit: 1, err: 'Please run <img src=x onerror="document.title=1"> /login\n' },
    { tool: 'x-terminal-emulator', 'no-read': 1 },
  ]);
  await clickRow('Claude', 'Works');
  await becomes(async () => (await statuses())[0], 'Claude failed: Please run <img src=x onerror="document.title=1"> /login', 'the failure');
  assert.equal(await exists('.modal img'), false);
  assert.deepEqual(await texts('.prov li:first-child .prov-actions button'), ['Test', 'Sign in']);
});

test('Sign in opens a terminal with the tool\'s command; Get it opens the install page', async () => {
  const signIn = await rowButton('Claude', 'Sign in');
  assert.equal(await d.get(`/element/${signIn}/attribute/title`), 'Opens a terminal with: claude');
  await d.post(`/element/${signIn}/click`);
  const terminal = await until(async () => {
    const c = toolCalls(bin).filter((x) => x.name === 'x-terminal-emulator');
    return c.length === 1 ? c : undefined;
  }, 'the terminal');
  assert.deepEqual(terminal[0].args, ['-e', 'claude']);

  await clickRow('Gemini', 'Get it');
  await until(async () => ((await d.opened()).includes('https://github.com/google-gemini/gemini-cli') ? true : undefined), 'the install page');
  // Neither closes the dialog.
  assert.equal(await exists('.modal'), true);
});

test('Cancel saves nothing; the next opening shows the depth in effect; the test result stays', async () => {
  await d.clickButton('DetailedReads every file name · slower');
  assert.equal(await depthOn(), 'DetailedReads every file name · slower');
  await d.clickButton('Cancel');
  await gone('.modal', 'the dialog closing');
  assert.deepEqual(await stored(), [null, null]);
  // The focus goes back to the gear that opened the dialog.
  assert.equal(await focusLabel(), 'AI settings');
  await openDialog();
  assert.equal(await depthOn(), 'SmartGroups look-alike files first · few tokens');
  assert.equal((await statuses())[0], 'Claude failed: Please run <img src=x onerror="document.title=1"> /login');
});

test('the focus stays inside the open dialog; Escape and the backdrop close it', async () => {
  const count = await d.script(
    `return [...document.querySelectorAll('.modal button')].filter((b) => !b.disabled).length;`,
  );
  for (let i = 0; i < count + 2; i++) {
    await d.keys(TAB);
    assert.equal(await focusIn('.modal'), true, `after ${i + 1} tabs`);
  }
  // Shift-Tab from the first control goes round to the last.
  await d.script(`document.querySelector('.modal-x').focus();`);
  await d.post('/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: SHIFT },
          { type: 'keyDown', value: TAB },
          { type: 'keyUp', value: TAB },
          { type: 'keyUp', value: SHIFT },
        ],
      },
    ],
  });
  await d.request('DELETE', d.s('/actions'));
  assert.equal(await focusLabel(), 'Use Claude');

  await d.keys(ESCAPE);
  await gone('.modal', 'Escape closing the dialog');
  assert.equal(await focusLabel(), 'AI settings');
  // Escape while closed does nothing.
  await d.keys(ESCAPE);
  assert.equal(await exists('.modal'), false);

  // A click on the dimmed backdrop itself closes it; one inside the box does not.
  await openDialog();
  await d.click('.modal h3');
  assert.equal(await exists('.modal'), true);
  await d.post('/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: 6, y: 6, origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await d.request('DELETE', d.s('/actions'));
  await gone('.modal', 'the backdrop closing the dialog');
  assert.deepEqual(await stored(), [null, null]);
});

test('Use saves the chosen tool and depth', async () => {
  await openDialog();
  await d.clickButton('DetailedReads every file name · slower');
  await d.clickButton('Use Claude');
  await gone('.modal', 'the dialog closing');
  assert.deepEqual(await stored(), ['claude', 'detailed']);
  await openDialog();
  assert.equal(await depthOn(), 'DetailedReads every file name · slower');
  assert.deepEqual(await texts('.prov li.on .prov-main b'), ['Claude']);
  await d.keys(ESCAPE);
  await gone('.modal', 'the dialog closing');
});

test('the dialog in the dark scheme', async () => {
  const dark = await Desktop.start({
    artifacts,
    env: (home) => {
      installTools(join(home, '..', 'bin'), ['claude']);
      scenario(join(home, '..', 'bin'), [{ out: 'OK' }]);
      return { GTK_THEME: 'Adwaita:dark' };
    },
  });
  try {
    await dark.open(binary);
    await dark.until(async () => ((await dark.findAll('.center h1')).length ? true : undefined), 'the home view');
    await dark.click('.gear');
    await dark.until(
      async () => ((await dark.findAll('.prov li')).length === 4 ? true : undefined),
      'the tool rows',
    );
    assert.equal(
      await dark.script(`return getComputedStyle(document.querySelector('.modal')).backgroundColor;`),
      'rgb(37, 41, 50)',
    );
    await sizes(dark, 'dialog-dark');
  } finally {
    await dark.close();
  }
});

test('no AI tool was asked for anything but the connection test', () => {
  const asked = toolCalls(bin).filter((c) => c.name === 'claude');
  assert.ok(asked.length >= 2);
  for (const c of asked) assert.equal(c.stdin, 'Reply with exactly: OK');
});
