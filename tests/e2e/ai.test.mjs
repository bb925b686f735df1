// The AI features in the real window, with the project's AI stand-in program
// installed on the fixture's PATH as the AI tool (and as the terminal that
// signing in opens); its scenario file gives fixed answers and holds an answer
// back until the test lets it go, and its call log shows what was sent. No AI
// service is contacted.
// Needs SWEEPKIN_BINARY and SWEEPKIN_AI_STANDIN.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { Desktop, installTools, scenario } from './harness.mjs';
import { pageHelpers } from './page.mjs';

const binary = process.env.SWEEPKIN_BINARY;
const standin = process.env.SWEEPKIN_AI_STANDIN;
const artifacts = process.env.SWEEPKIN_E2E_ARTIFACTS ?? join(tmpdir(), 'sweepkin-e2e-artifacts', 'ai');
if (!binary || !standin)
  throw new Error('SWEEPKIN_BINARY and SWEEPKIN_AI_STANDIN name the program and the AI stand-in');

const ESCAPE = '\uE00C';
const TAB = '\uE004';
const SHIFT = '\uE008';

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

const TOOLS = ['Claude', 'ChatGPT (Codex)', 'Gemini', 'Ollama (on this computer)'];

// The Desktop of the fixture home: 160 notes and a photo to sort (two batches
// for a detailed sort), a copy of the photo and three unfinished downloads
// to clean, largest first.
const NOTES = 160;
function makeDesktop(home) {
  const desk = join(home, 'Desktop');
  mkdirSync(desk, { recursive: true });
  for (let i = 1; i <= NOTES; i++) writeFileSync(join(desk, `note-${String(i).padStart(3, '0')}.txt`), `note ${i}\n`);
  const photo = Buffer.alloc(80_000, 7);
  writeFileSync(join(desk, 'photo.jpg'), photo);
  writeFileSync(join(desk, 'photo copy.jpg'), photo);
  writeFileSync(join(desk, 'movie.part'), Buffer.alloc(30_000, 1));
  writeFileSync(join(desk, 'song.part'), Buffer.alloc(20_000, 2));
  writeFileSync(join(desk, 'setup.crdownload'), Buffer.alloc(10_000, 3));
}

let d;
let bin;

const { until, exists, texts, plainTexts, shown, gone, press, textIs, call, inner, shots } = pageHelpers(() => d, {
  ms: 20000,
});
const content = async (css) => (await plainTexts(css))[0];
// Waits until `probe` gives `want` (compared as JSON).
const becomes = (probe, want, what) =>
  until(
    async () => {
      const got = await probe();
      return JSON.stringify(got) === JSON.stringify(want) ? true : undefined;
    },
    `${what}: ${JSON.stringify(want)}`,
  );
const stored = () => d.script(`return [localStorage.getItem('sk-ai-provider'), localStorage.getItem('sk-ai-depth')];`);
const statuses = () => plainTexts('.prov li .prov-main small');
const focusIn = (css) => d.script(`return !!document.activeElement?.closest(arguments[0]);`, [css]);
const focusLabel = () =>
  d.script(`return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent.trim();`);
// A button of the tool row named `tool`.
async function rowButton(tool, label) {
  const el = await d.post('/element', {
    using: 'xpath',
    value: `//ul[@class="prov"]/li[.//b[normalize-space(.)=${JSON.stringify(tool)}]]//button[normalize-space(.)=${JSON.stringify(label)}]`,
  });
  return Object.values(el)[0];
}
const clickRow = async (tool, label) => d.clickElement(await rowButton(tool, label));
const depthOn = async () => (await plainTexts('.seg.depth button.on'))[0];

async function openDialog() {
  await d.click('.gear');
  await shown('.modal', 'the AI settings dialog');
  await becomes(() => plainTexts('.prov li .prov-main b'), TOOLS, 'the tool rows');
}

// Keeps the view in both window sizes, each once every entry animation has
// run and the new size has been drawn; the window at its first size after.
async function sizes(name) {
  try {
    await shots(name);
  } finally {
    await inner(1100, 720);
  }
}

before(async () => {
  rmSync(artifacts, { recursive: true, force: true });
  d = await Desktop.start({
    artifacts,
    env: (home) => {
      // The harness's own program folder, first on PATH.
      bin = join(home, '..', 'bin');
      makeDesktop(home);
      installTools(bin, ['claude', 'x-terminal-emulator']);
      scenario(bin, [
        { tool: 'claude', starts: 'Reply with exactly', 'wait-file': 'go-test', out: 'OK' },
        { tool: 'x-terminal-emulator', 'no-read': 1 },
      ]);
      // An ollama listing the test holds stays until the test lets it go.
      return { SWEEPKIN_TEST_OLLAMA_PROBE_MS: '300000' };
    },
  });
  await d.open(binary);
  await shown('.center h1', 'the home view');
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
  assert.deepEqual(await plainTexts('.prov li.on .prov-main b'), ['Claude']);
  assert.deepEqual(await plainTexts('.prov li.missing .prov-main b'), TOOLS.slice(1));
  assert.deepEqual(await plainTexts('.prov li:first-child .prov-actions button'), ['Test', 'Sign in']);
  assert.deepEqual(await plainTexts('.prov li.missing .prov-actions button'), ['Get it', 'Get it', 'Get it']);
  assert.deepEqual(
    await d.script(
      `return [...document.querySelectorAll('.prov-main')].map((b) => [b.disabled, b.getAttribute('aria-pressed')]);`,
    ),
    [
      [false, 'true'],
      [true, 'false'],
      [true, 'false'],
      [true, 'false'],
    ],
  );
  assert.equal(await content('.depth-title'), 'How deep should the AI look?');
  assert.deepEqual(await plainTexts('.seg.depth button'), [
    'QuickNo AI, rules only',
    'SmartGroups look-alike files first · few tokens',
    'DetailedReads every file name · slower',
  ]);
  assert.equal(await depthOn(), 'SmartGroups look-alike files first · few tokens');
  assert.deepEqual(await plainTexts('.modal-foot button'), ['Cancel', 'Use Claude']);
  assert.equal(await focusIn('.modal'), true);
  await sizes('dialog-light');
});

test('Test reads Testing… while the tool works, then Works; a failing tool shows its own error as text', async () => {
  await clickRow('Claude', 'Test');
  await becomes(
    async () => (await plainTexts('.prov li:first-child .prov-actions button'))[0],
    'Testing…',
    'the test running',
  );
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
  assert.deepEqual(await plainTexts('.prov li:first-child .prov-actions button'), ['Works', 'Sign in']);

  scenario(bin, [
    { tool: 'claude', exit: 1, err: 'Please run <img src=x onerror="document.title=1"> /login\n' },
    { tool: 'x-terminal-emulator', 'no-read': 1 },
  ]);
  await clickRow('Claude', 'Works');
  await becomes(
    async () => (await statuses())[0],
    'Claude failed: Please run <img src=x onerror="document.title=1"> /login',
    'the failure',
  );
  assert.equal(await exists('.modal img'), false);
  assert.deepEqual(await plainTexts('.prov li:first-child .prov-actions button'), ['Test', 'Sign in']);
  // A tool whose test just failed is not offered for use.
  assert.equal(await d.get(`/element/${await d.button('Use Claude')}/enabled`), false);
});

test("Sign in opens a terminal with the tool's command; Get it opens the install page", async () => {
  const signIn = await rowButton('Claude', 'Sign in');
  assert.equal(await d.get(`/element/${signIn}/attribute/title`), 'Opens a terminal with: claude');
  await d.clickElement(signIn);
  const terminal = await until(async () => {
    const c = toolCalls(bin).filter((x) => x.name === 'x-terminal-emulator');
    return c.length === 1 ? c : undefined;
  }, 'the terminal');
  assert.deepEqual(terminal[0].args, ['-e', 'claude']);

  await clickRow('Gemini', 'Get it');
  await until(
    async () => ((await d.opened()).includes('https://github.com/google-gemini/gemini-cli') ? true : undefined),
    'the install page',
  );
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
  // The last control that takes the focus: Use is off while Claude's last test failed.
  assert.equal(await focusLabel(), 'Cancel');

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
  // Claude's last test failed; once a test works it can be used.
  scenario(bin, [{ tool: 'claude', starts: 'Reply with exactly', out: 'OK' }]);
  await clickRow('Claude', 'Test');
  await becomes(async () => (await statuses())[0], 'Connected', 'the test passed');
  await d.clickButton('DetailedReads every file name · slower');
  await d.clickButton('Use Claude');
  await gone('.modal', 'the dialog closing');
  assert.deepEqual(await stored(), ['claude', 'detailed']);
  await openDialog();
  assert.equal(await depthOn(), 'DetailedReads every file name · slower');
  assert.deepEqual(await plainTexts('.prov li.on .prov-main b'), ['Claude']);
  await d.keys(ESCAPE);
  await gone('.modal', 'the dialog closing');
});

// ---- The AI at work: the clean view's pick and the organize view's sort ----

const callsOf = (name, text = '') => toolCalls(bin).filter((c) => c.name === name && (c.stdin ?? '').includes(text));
const PICK = 'You help clean a computer safely.';
const SORT = "You sort a person's loose files";
const junk = '.gcard:nth-child(2)';
// "Let AI do it" on a card, once it is usable.
async function letAi(card) {
  await until(
    async () =>
      (await d.script(
        `const b = document.querySelector(arguments[0]); return !!b && b.getAttribute('aria-disabled') !== 'true';`,
        [`${card} .ai-btn`],
      ))
        ? true
        : undefined,
    'the AI button',
  );
  await d.click(`${card} .ai-btn`);
}

async function scanDesktop() {
  await d.click('.brand');
  await shown('.center h1', 'the home view');
  await press('Desktop', 'or');
  // The fixture's Desktop holds loose files only, so its overview draws no
  // map of folders: its heading is what shows the scan has come through.
  await textIs('.page h1', '~/Desktop at a glance');
  await textIs('.no-folders', 'There are no folders here.');
  await press('Next: what can go');
  await shown('.gcard', 'the clean view');
  await textIs('.gcard .gc-text b', 'Duplicate copies');
}
const pickScenario = (reply, extra = {}) =>
  scenario(bin, [
    { tool: 'claude', contains: PICK, 'wait-file': 'go-pick', out: JSON.stringify(reply), ...extra },
    { tool: 'x-terminal-emulator', 'no-read': 1 },
  ]);

test('Let AI do it with no tool saved asks for one, counts while the tool works, and ticks what it says', async () => {
  await d.script(`localStorage.clear();`);
  rmSync(join(bin, 'go-pick'), { force: true });
  pickScenario({
    summary: 'Two of <b>three</b> can go.',
    clean: [1, 2],
    keep: [
      { n: 2, why: 'Still <b>downloading</b>' },
      { n: 3, why: 'Recent' },
    ],
  });
  await scanDesktop();
  assert.deepEqual(await texts(`${junk} .gc-text b`), ['Junk files']);
  await letAi(junk);
  // No tool saved: the dialog asks for one first.
  await shown('.modal', 'the AI settings dialog');
  await press('Use Claude');
  await gone('.modal', 'the dialog closing');
  // The card counts the seconds while the tool holds its answer.
  await textIs(`${junk} .ai-btn`, /^AI is checking 3 items… [1-9]\d* s \(usually ~10 s\)$/);
  // Busy, it turns itself off and keeps the focus the dialog gave back to it.
  assert.equal(
    await d.script(`return document.querySelector(arguments[0]).getAttribute('aria-disabled');`, [`${junk} .ai-btn`]),
    'true',
  );
  assert.equal(await focusIn(`${junk} .ai-btn`), true, `the focus is on ${await focusLabel()}`);
  const [asked] = await until(async () => {
    const c = callsOf('claude', PICK);
    return c.length === 1 ? c : undefined;
  }, 'the pick prompt');
  assert.match(asked.stdin, /\n1: ~\/Desktop\/movie\.part · 0 MB · /);
  assert.match(asked.stdin, /\n3: ~\/Desktop\/setup\.crdownload · 0 MB · /);
  release(bin, 'go-pick');
  // The answer opens the card: the row to clean is ticked, the kept ones
  // (also the one named both ways) are not, and say why, as text.
  await until(async () => ((await texts(`${junk} .items li`)).length === 3 ? true : undefined), 'the card opening');
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll(arguments[0])].map((b) => b.getAttribute('aria-checked'));`, [
      `${junk} .items li .check`,
    ]),
    ['true', 'false', 'false'],
  );
  assert.deepEqual(await texts(`${junk} .items .keep-why`), [
    'AI keeps it: Still <b>downloading</b>',
    'AI keeps it: Recent',
  ]);
  assert.deepEqual(await texts(`${junk} .ai-note`), ['Two of <b>three</b> can go.']);
  assert.equal(await exists(`${junk} b b`), false);
  assert.deepEqual(await texts(`${junk} .ai-btn`), ['Let AI do it']);
  await sizes('clean-ai-pick');

  // A failing tool: its text under the card, and the button works again.
  scenario(bin, [{ tool: 'claude', exit: 1, err: 'Please run /login\n' }]);
  await letAi(junk);
  await textIs(`${junk} .ai-err`, 'Claude failed: Please run /login');
  assert.deepEqual(await texts(`${junk} .ai-btn`), ['Let AI do it']);
  assert.deepEqual(await stored(), ['claude', 'smart']);
});

test('Let AI do it with no AI tool on PATH shows no progress under the dialog, and Cancel says none is connected', async () => {
  await d.script(`localStorage.clear();`);
  renameSync(join(bin, 'claude'), join(bin, 'claude.away'));
  try {
    await scanDesktop();
    await letAi(junk);
    await shown('.modal', 'the AI settings dialog');
    await becomes(
      statuses,
      TOOLS.map(() => 'Not installed'),
      'every tool not installed',
    );
    // Nothing is at work while the person has chosen no tool.
    assert.deepEqual(await texts(`${junk} .ai-btn`), ['Let AI do it']);
    await sizes('clean-ai-no-tool-dialog');
    await press('Cancel');
    await gone('.modal', 'the dialog closing');
    await textIs(`${junk} .ai-err`, 'No AI tool is connected — pick one in AI settings to let AI choose.');
    assert.deepEqual(await texts(`${junk} .ai-btn`), ['Let AI do it']);
    await sizes('clean-ai-no-tool');
  } finally {
    renameSync(join(bin, 'claude.away'), join(bin, 'claude'));
  }
});

test('quick depth: Let AI do it and the sort card say so and ask no tool', async () => {
  await scanDesktop();
  await d.click('.gear');
  await shown('.modal', 'the AI settings dialog');
  await d.clickButton('QuickNo AI, rules only');
  await press('Use Claude');
  await gone('.modal', 'the dialog closing');
  const before = toolCalls(bin).length;
  const quick = 'Quick mode uses rules only — pick Smart or Detailed in AI settings to sort by meaning.';
  await letAi(junk);
  await textIs(`${junk} .ai-err`, quick);
  await press('Next: sort 161 files');
  await shown('.ai-card', 'the AI sort card');
  await textIs('.ai-card .btn.primary', 'Sort 161 files with AI');
  await press('Sort 161 files with AI');
  await textIs('.ai-card .ai-err', quick);
  assert.equal(await exists('.modal'), false);
  assert.equal(toolCalls(bin).length, before);
});

test('a new scan while an AI pick is out: the late answer leaves the new picks alone', async () => {
  await d.click('.gear');
  await shown('.modal', 'the AI settings dialog');
  await d.clickButton('SmartGroups look-alike files first · few tokens');
  await press('Use Claude');
  await gone('.modal', 'the dialog closing');
  rmSync(join(bin, 'go-pick'), { force: true });
  pickScenario({ summary: 'Late.', clean: [], keep: [] });
  await scanDesktop();
  const picked = callsOf('claude', PICK).length;
  await letAi(junk);
  await until(async () => (callsOf('claude', PICK).length === picked + 1 ? true : undefined), 'the pick asked');
  await scanDesktop();
  release(bin, 'go-pick');
  await until(
    async () =>
      toolCalls(bin).some((c) => c.name === 'claude' && existsSync(join(bin, 'running', String(c.pid))))
        ? undefined
        : true,
    'the held tool to end',
  );
  // A pick asked only now answers after the old one: once it shows, the old
  // answer has come too.
  pickScenario({ summary: 'Fresh.', clean: [1], keep: [] });
  await letAi('.gcard:nth-child(1)');
  await textIs('.gcard:nth-child(1) .ai-note', 'Fresh.');
  await d.click(`${junk} .gc-more`);
  await until(async () => ((await texts(`${junk} .items li`)).length === 3 ? true : undefined), 'the rows');
  assert.deepEqual(
    await d.script(`return [...document.querySelectorAll(arguments[0])].map((b) => b.getAttribute('aria-checked'));`, [
      `${junk} .items li .check`,
    ]),
    ['true', 'true', 'true'],
  );
  assert.equal(await exists(`${junk} .ai-note`), false);
  assert.equal(await exists(`${junk} .keep-why`), false);
});

test('a slow ollama listing does not hold the window while the sort card asks for the tool label', async () => {
  await scanDesktop();
  installTools(bin, ['ollama']);
  scenario(bin, [
    { tool: 'ollama', args: 'list', 'wait-file': 'go-list', out: 'NAME ID\nllama3.2 x\n' },
    { tool: 'x-terminal-emulator', 'no-read': 1 },
  ]);
  await press('Next: sort 161 files');
  await shown('.ai-card', 'the AI sort card');
  // The card asks for the tools; ollama hangs over its listing until the test
  // lets it go (the program gives the listing that long), so the page must be
  // answered while it hangs.
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return existsSync(join(bin, 'running', String(pid)));
    } catch {
      return false;
    }
  };
  const hanging = await until(async () => {
    const c = toolCalls(bin).filter((x) => x.name === 'ollama' && alive(x.pid));
    return c.length > 0 ? c.at(-1) : undefined;
  }, 'ollama listing');
  await d.click('.style-card');
  await textIs('.next-row.asking .ask b', 'Does this work for you?');
  const progress = await call('scan_progress', { since: 0 });
  assert.ok(progress.ok, JSON.stringify(progress));
  assert.ok(alive(hanging.pid), 'the listing ended before the page was answered');
  release(bin, 'go-list');
  await press('Try another');
});

const sortScenario = () =>
  scenario(bin, [
    {
      tool: 'claude',
      contains: [SORT, '\n150: '],
      'wait-file': 'go-b1',
      out: JSON.stringify({
        groups: [
          {
            name: 'Meeting notes',
            why: 'Notes from <b>meetings</b>',
            suggest: 'archive',
            if_deleted: 'The minutes',
            files: Array.from({ length: 150 }, (_, i) => i + 1),
          },
        ],
      }),
    },
    {
      tool: 'claude',
      contains: SORT,
      'wait-file': 'go-b2',
      out: JSON.stringify({
        groups: [{ name: 'Keepsakes', why: '', files: Array.from({ length: 11 }, (_, i) => i + 1) }],
      }),
    },
    { tool: 'x-terminal-emulator', 'no-read': 1 },
  ]);

test('Sort with AI: progress with each batch, a run that outlives the view, the advice, and the files moved', async () => {
  for (const f of ['go-b1', 'go-b2']) rmSync(join(bin, f), { force: true });
  sortScenario();
  await scanDesktop();
  await press('Next: sort 161 files');
  await shown('.ai-card', 'the AI sort card');
  await d.click('.gear');
  await shown('.modal', 'the AI settings dialog');
  await d.clickButton('DetailedReads every file name · slower');
  await press('Use Claude');
  await gone('.modal', 'the dialog closing');
  await textIs('.ai-card .small', 'Using Claude · detailed · change');
  await press('Sort 161 files with AI');
  await textIs('.ai-card .btn.primary', 'Thinking…');
  await textIs('.ai-card .quip', /^Asking Claude about 161 files · \d+ s · about \d+ s left$/);
  assert.equal(await d.script(`return document.querySelector('.ai-card .btn.primary').disabled;`), true);
  await until(async () => (callsOf('claude', SORT).length === 2 ? true : undefined), 'both batches asked');

  // Away and back during the run: still busy, the same run, one run in the log.
  await press('Back');
  await shown('.gcard', 'the clean view');
  await press('Next: sort 161 files');
  await shown('.ai-card', 'the AI sort card');
  await textIs('.ai-card .btn.primary', 'Thinking…');
  await textIs('.ai-card .quip', /^Asking Claude about 161 files · \d+ s/);
  assert.equal(callsOf('claude', SORT).length, 2);

  release(bin, 'go-b1');
  await textIs('.ai-card .quip', /^Read batch 1 of 2 · \d+ s/);
  assert.deepEqual(await texts('.ai-card .ai-found .chip'), ['Meeting notes']);
  const bar = await d.script(`return parseFloat(document.querySelector('.ai-prog i').style.width);`);
  assert.ok(Math.abs(bar - 100 / 3) < 0.5, String(bar));
  await sizes('ai-sort-running');
  release(bin, 'go-b2');

  // The card gives way to the advice; the AI style comes first and is chosen.
  await shown('.advice', 'the advice');
  assert.equal(await exists('.ai-card'), false);
  await textIs('.advice h3', 'What the AI found · 2 folders');
  assert.deepEqual(await texts('.advice .adv-badge'), ['Archive', 'Keep']);
  assert.deepEqual(await texts('.advice .adv-main > span b'), ['Meeting notes', 'Keepsakes']);
  assert.deepEqual(await texts('.advice .adv-loss'), ['If deleted: The minutes']);
  assert.deepEqual(await texts('.advice small:not(.adv-loss)'), ['Notes from <b>meetings</b>']);
  assert.equal(await exists('.advice small b'), false);
  await textIs('.style-card .sc-head b', 'AI');
  assert.equal(await d.script(`return document.querySelector('.style-card').classList.contains('active');`), true);
  await textIs('.next-row.asking .ask .muted', '161 items into 2 folders.');
  assert.equal(callsOf('claude', SORT).length, 2);
  await sizes('ai-advice');

  await press('Yes, this one');
  await shown('.review', 'the review');
  await until(
    async () => ((await texts('.review')).some((t) => t.includes('Sort 161 files by meaning (AI)')) ? true : undefined),
    'the AI sort named',
  );
  await press('Do it (you can undo)');
  await textIs('.waiting h1', 'Done. Have a look before I finish');
  const desk = join(d.home, 'Desktop');
  assert.equal(existsSync(join(desk, 'Meeting notes')), true);
  assert.equal(existsSync(join(desk, 'Keepsakes')), true);
  const sorted = [...readdirSync(join(desk, 'Meeting notes')), ...readdirSync(join(desk, 'Keepsakes'))];
  assert.equal(sorted.length, 161);
  assert.equal(readdirSync(desk).filter((n) => n.startsWith('note-')).length, 0);
  await press('Put everything back');
  await until(
    () => (readdirSync(desk).filter((n) => n.startsWith('note-')).length === NOTES ? true : undefined),
    'the notes put back',
  );
});
