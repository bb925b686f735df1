// What the window tests ask of the page, written once: its texts, whether an
// element is there, waiting for one to come or go, pressing a button by its
// text once it can be pressed, calling a command as the page calls it, and
// the window at a given size. Every wait polls for the state it names
// (`Desktop.until`), bounded by the `ms` the test file gives (the Desktop's
// own bound when it gives none):
//
//   const { press, shown, gone, texts } = pageHelpers(() => d, { ms: 60000 });
//
// `desk` answers the window's Desktop each time a helper runs, so the helpers
// can be made before the window starts, and follow a test that points `d` at
// another window for a while.
import assert from 'node:assert/strict';

const TEXTS = `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, ' ').trim());`;
const PLAIN_TEXTS = `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`;

// The window sizes every view is kept at as an artifact.
const SHOT_SIZES = [
  [1100, 720],
  [860, 560],
];

export function pageHelpers(desk, { ms } = {}) {
  const h = {
    // Polls `probe` until it answers something other than undefined.
    until: (probe, what, wait = ms) => desk().until(probe, what, wait),
    exists: async (css) => (await desk().findAll(css)).length > 0,
    // Each match's text, its runs of white space made one blank.
    texts: (css) => desk().script(TEXTS, [css]),
    // Each match's text trimmed, its inner white space as the page has it.
    plainTexts: (css) => desk().script(PLAIN_TEXTS, [css]),
    // The computed style `prop` of the first match; null when none matches.
    computed: (css, prop) =>
      desk().script(
        `const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e)[arguments[1]] : null;`,
        [css, prop],
      ),
    // Once `css` matches.
    shown: (css, what = css) => h.until(async () => ((await h.exists(css)) ? true : undefined), what),
    // The rendered text of the first match once it has risen into view (text
    // is empty while an element is still transparent).
    shownText: (css) =>
      h.until(async () => {
        const t = await desk().text(css);
        return t ? t : undefined;
      }, `the text of ${css}`),
    // Once nothing matches `css`.
    gone: (css, what = `${css} to go`) => h.until(async () => ((await h.exists(css)) ? undefined : true), what),
    // Once the text of the first match is `want` (or matches it); answers the text.
    textIs: (css, want, what = css) =>
      h.until(async () => {
        const [t] = await h.texts(css);
        return (want instanceof RegExp ? want.test(t ?? '') : t === want) ? t : undefined;
      }, `${what} to read ${want}`),
    // The button with exactly this text (inside an element of the class
    // `within` when given), once it is there and enabled.
    async press(label, within = '') {
      await h.until(async () => {
        const ok = await desk().script(
          `return [...document.querySelectorAll((arguments[1] ? '.' + arguments[1] + ' ' : '') + 'button')].some((b) => b.textContent.replace(/\\s+/g, ' ').trim() === arguments[0] && !b.disabled);`,
          [label, within],
        );
        return ok ? true : undefined;
      }, `the button ${label}`);
      await desk().clickButton(label, within);
    },
    // Whether the button with exactly this text is enabled; null when there is none.
    enabled: (label) =>
      desk().script(
        `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.replace(/\\s+/g, ' ').trim() === arguments[0]); return b ? !b.disabled : null;`,
        [label],
      ),
    clickNth: (css, index) =>
      desk().script(`document.querySelectorAll(arguments[0])[arguments[1]].click();`, [css, index]),
    // Calls a command through the window's bridge, as the page does.
    call: (cmd, args = {}) =>
      desk().asyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(
           (text) => done(JSON.parse(text)), (e) => done({ err: String(e) }));`,
        [cmd, args],
      ),
    // Chooses the sorting style with this title, and waits for the organize
    // view to ask whether it will do.
    async clickStyle(title) {
      const i = (await h.texts('.style-card .sc-head b')).indexOf(title);
      assert.ok(i >= 0, `no style card ${title}`);
      await h.clickNth('.style-card', i);
      await h.textIs('.next-row.asking .ask b', 'Does this work for you?');
    },
    // The review, once its safety check has answered.
    async reviewChecked() {
      await h.shown('.review');
      await h.until(
        async () => ((await h.texts('.safety b'))[0] !== 'Checking every item…' ? true : undefined),
        'the safety check',
      );
    },
    // Sets the page's own size (the window's inner size) and waits for it. The
    // window is given a while to take the size asked for; one that has not
    // taken it then is asked again from where it stands.
    async inner(width, height) {
      const size = () => desk().script('return [window.innerWidth, window.innerHeight];');
      const at = async () => {
        const [w, hh] = await size();
        return w === width && hh === height ? true : undefined;
      };
      const what = `a ${width}×${height} window`;
      await h.until(async () => {
        if (await at()) return true;
        const [w, hh] = await size();
        const rect = await desk().get('/window/rect');
        await desk().post('/window/rect', { width: rect.width + width - w, height: rect.height + height - hh });
        return desk()
          .until(at, what, 5000)
          .catch(() => undefined);
      }, what);
    },
    // The view at each of the sizes, once drawn at it and its animations have
    // run, kept as artifacts; the window is left at the last size.
    async shots(name) {
      for (const [w, hh] of SHOT_SIZES) {
        await h.inner(w, hh);
        await desk().settled();
        await desk().screenshot(`${name}-${w}`);
      }
    },
  };
  return h;
}
