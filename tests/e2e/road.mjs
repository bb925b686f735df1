// The road the window tests walk from the home view to a chosen way of
// sorting, written once: a scan of the whole computer and its overview, the
// clean view, the fixture's one question, and the organize view's cards. Each
// step presses the buttons by their words and waits for the view it ends on.
// Made from a test file's own page helpers (`page.mjs`), so that its waits
// keep that file's bound:
//
//   const page = pageHelpers(() => d, { ms: 60000 });
//   const road = roadSteps(page);
//   await road.scan();
//   await road.toOrganize();
//   await road.choose('By type');
export function roadSteps(page) {
  return {
    // From the home view, a scan of the whole computer, until its overview is drawn.
    async scan() {
      await page.press('Scan my whole computer');
      await page.shown('.treemap');
    },
    // From the overview through the clean view and the ask view to the organize view's cards.
    async toOrganize() {
      await page.press('Next: what can go');
      await page.press('Next: 1 quick question');
      await page.press('Looks good');
      await page.shown('.style-card');
    },
    // Chooses the sorting style titled `title` on the organize view.
    async choose(title) {
      const i = (await page.texts('.style-card .sc-head b')).indexOf(title);
      await page.clickNth('.style-card', i);
    },
  };
}
