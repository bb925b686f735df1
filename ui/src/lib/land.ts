// Where the page puts the focus so that a screen reader speaks it. Orca, as
// Debian ships it, speaks a focused control's name and its description; it
// says nothing when the focus lands on a heading, a paragraph or a section,
// and nothing of a polite live region. It also keeps the name and the
// description it first read of an element: words changed in place reach it
// only on an element drawn anew (a `{#key}` around the control).

import { FOCUSABLE } from "./focus-round";

let described = 0;

/**
 * Focuses `control` with the texts of `outcome` as its description, so that
 * landing on it says what just happened. The control must be one that has
 * not been described before: Orca would repeat its first description. The
 * page stays where it is scrolled unless `scroll` is given.
 */
export function land(control: HTMLElement, outcome: Element[] = [], scroll = false): void {
  const ids = outcome.map((e) => {
    if (!e.id) e.id = `sk-outcome-${++described}`;
    return e.id;
  });
  if (ids.length > 0) control.setAttribute("aria-describedby", ids.join(" "));
  control.focus({ preventScroll: !scroll });
}

/** The first control inside `root` that takes the focus: one marked `data-land` first. */
export function first_control(root: ParentNode): HTMLElement | null {
  const all = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => e.getAttribute("aria-hidden") !== "true",
  );
  return all.find((e) => e.hasAttribute("data-land")) ?? all[0] ?? null;
}

/** Whether nothing a person chose holds the focus: the page, a heading or nothing. */
export function focus_is_free(): boolean {
  const f = document.activeElement;
  return !f || f === document.body || /^H[1-6]$/.test(f.tagName) || !f.isConnected;
}

// A control drawn anew when its words change hands the focus to its new self.
const handing = new Set<string>();

/** Call as the control `key` acts: if it holds the focus, its next self takes it. */
export function pass_focus(from: EventTarget | null, key: string): void {
  if (from instanceof HTMLElement && document.activeElement === from) handing.add(key);
}

/** A Svelte action on the control drawn anew: takes the focus its former self passed. */
export function take_focus(node: HTMLElement, key: string): void {
  if (!handing.delete(key)) return;
  queueMicrotask(() => {
    if (node.isConnected) node.focus();
  });
}

/** Where an entry's caret, its selection and its scrolled text stand. */
export interface Caret {
  start: number;
  end: number;
  direction: "forward" | "backward" | "none";
  scroll: number;
}

export function caret_of(entry: HTMLInputElement): Caret {
  const at = entry.value.length;
  return {
    start: entry.selectionStart ?? at,
    end: entry.selectionEnd ?? at,
    direction: entry.selectionDirection ?? "none",
    scroll: entry.scrollLeft,
  };
}

/**
 * A Svelte action on an entry drawn anew in place of a focused one: given its
 * former self's caret, it takes the focus with the caret where it stood, so
 * that the person types on where they were. Given none, it does nothing.
 */
export function take_caret(node: HTMLInputElement, caret: Caret | null): void {
  if (!caret) return;
  // Orca ignores the focus of an entry whose caret it heard move first, and
  // WebKit tells a focus change only once the page's style and layout are
  // brought up to date, while it tells a caret move as it comes. So the caret
  // is set while the entry is not yet focused (the focus brings it back), and
  // style and layout are brought up to date at once after the focus, so that
  // the focus is told first.
  node.setSelectionRange(caret.start, caret.end, caret.direction);
  node.focus({ preventScroll: true });
  void node.offsetWidth;
  node.scrollLeft = caret.scroll;
}
