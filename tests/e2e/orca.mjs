// Orca, the screen reader as Debian ships it, listening to the window: started
// inside the test's private session and X server (the program must be started
// without NO_AT_BRIDGE) with a private settings folder, it writes what it
// speaks to its debug file as `SPEECH OUTPUT: '...'` lines. Its debug file is
// block-buffered: a customizations file in the settings folder reopens it
// line-buffered, so a line not yet there was not spoken, not held in a buffer.
// Keys go to the window through the X server (xdotool), as a person's do, so
// that Orca hears them too.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnGroup, stop } from './harness.mjs';

const CUSTOMIZATIONS = `# Written by the window tests: the debug file line-buffered.
import orca.debug as debug
if debug.debugFile:
    debug.debugFile.flush()
    debug.debugFile = open(debug.debugFile.name, "a", buffering=1)
`;

const SPEECH = / SPEECH OUTPUT: '(.*)' ?\{/;

export class Orca {
  // Starts Orca for the Desktop `d` and waits until it reads the window.
  static async start(d, { ms = 120000 } = {}) {
    const o = new Orca();
    o.d = d;
    const dir = join(d.root, 'orca');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'orca-customizations.py'), CUSTOMIZATIONS);
    o.file = join(dir, 'debug.log');
    o.child = spawnGroup('orca', ['-u', dir, '--debug-file', o.file], {
      env: d.env,
      stdio: ['ignore', 'ignore', 'ignore'],
    });
    // Ready once it has loaded the customizations and found the program on the bus.
    await d.until(
      () => (/orca-customizations/.test(o.log()) && /sweepkin/i.test(o.log()) ? true : undefined),
      'Orca to start and see the window',
      ms,
    );
    // Orca takes the first focus after its start to find the page and speaks
    // only its frame: the page's first control is focused again until Orca
    // speaks it, so every later focus is heard.
    await d.until(
      async () => {
        const mark = o.mark();
        await d.script(
          `const c = document.querySelector('.stage button:not(:disabled)'); document.activeElement?.blur(); c?.focus();`,
        );
        const end = Date.now() + 3000;
        while (Date.now() < end) {
          if (
            o
              .said()
              .slice(mark)
              .some((t) => / push button/.test(t))
          )
            return true;
          await new Promise((r) => setTimeout(r, 100));
        }
        return undefined;
      },
      'Orca to speak the focused control',
      ms,
    );
    return o;
  }

  log() {
    return existsSync(this.file) ? readFileSync(this.file, 'utf8') : '';
  }

  // Every utterance spoken so far, in order.
  said() {
    return this.log()
      .split('\n')
      .map((l) => SPEECH.exec(l)?.[1])
      .filter((t) => t !== undefined && t.trim() !== '');
  }

  // How many utterances have been spoken: a mark to read later ones from.
  mark() {
    return this.said().length;
  }

  // The first utterance after `mark` that matches `want`, waiting for it;
  // the failure lists what was spoken instead.
  async heard(mark, want, what, ms = 60000) {
    try {
      return await this.d.until(
        () =>
          this.said()
            .slice(mark)
            .find((t) => want.test(t)),
        what,
        ms,
      );
    } catch (e) {
      throw new Error(`${e.message}; Orca said: ${JSON.stringify(this.said().slice(mark))}`);
    }
  }

  // Presses keys (xdotool's names: Tab, Return, space, shift+Tab) in the window's X server.
  keys(...names) {
    const r = spawnSync('xdotool', ['key', '--clearmodifiers', ...names], {
      env: this.d.env,
      encoding: 'utf8',
    });
    if (r.status !== 0) throw new Error(`xdotool key ${names.join(' ')}: ${r.stderr}`);
  }

  async close() {
    await stop(this.child);
  }
}
