// What the page tells a screen reader that no focus move says: the outcome of
// a step, a button that changed what it does, the pace of a long scan. The
// page keeps one polite live region for it (App.svelte), there from the
// start: the desktop's accessibility bus reports no region that arrives
// already filled together with a new view. Each saying is drawn as a new
// node in the region, since the bus reports a node added to a live region
// (what a screen reader reads out) but not a text changed in place.

export class Announcer {
  /** The last thing said. */
  text = $state("");
  /** Counts the sayings: the region draws each one anew, so the same words twice are heard twice. */
  said = $state(0);

  say(text: string): void {
    const t = text.trim();
    if (t === "") return;
    this.text = t;
    this.said += 1;
  }
}

/** A line of the view's own texts, each ending as a sentence, for one saying. */
export function sentences(parts: (string | null | undefined | false)[]): string {
  return parts
    .filter((p): p is string => typeof p === "string" && p.trim() !== "")
    .map((p) => p.trim())
    .map((p) => (/[.!?…:]$/.test(p) ? p : `${p}.`))
    .join(" ");
}
