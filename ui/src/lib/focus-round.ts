// The focus round of a modal box (the plan sheet, the AI settings dialog):
// Tab and Shift-Tab go round the box's controls, and focus that leaves the box
// anyway comes back. The box decides when it is open and what Escape does.

import { is_tab, trap_next } from "./keys";

/** The controls a Tab press stops at, in the order of the page. */
export const FOCUSABLE = 'button:not(:disabled), a[href], input:not(:disabled), [tabindex]:not([tabindex="-1"])';

/** What the round needs of its box (an element). */
export interface RoundBox<C> {
  querySelectorAll(selectors: string): Iterable<C>;
  contains(node: C): boolean;
}

/** A key press as the round reads it. */
export interface TabPress {
  key: string;
  code?: string;
  keyCode?: number;
  shiftKey: boolean;
  preventDefault(): void;
}

export class FocusRound<C extends { focus(): void } = HTMLElement> {
  // The control inside that last had the focus.
  #last: C | null = null;

  /** `box` answers the box while it is drawn; `active` the control that has the focus. */
  constructor(
    private readonly box: () => RoundBox<C> | null | undefined,
    private readonly active: () => unknown = () => document.activeElement,
  ) {}

  #controls(): C[] {
    const box = this.box();
    return box ? [...box.querySelectorAll(FOCUSABLE)] : [];
  }

  /**
   * A key pressed anywhere: Tab from the last control goes round to the first,
   * Shift-Tab from the first to the last, and either from outside comes in;
   * other moves are the browser's own.
   */
  key(e: TabPress): void {
    if (!is_tab(e)) return;
    const all = this.#controls();
    const next = trap_next(all.length, all.indexOf(this.active() as C), e.shiftKey);
    if (next !== null) {
      e.preventDefault();
      all[next].focus();
    }
  }

  /**
   * A control took the focus: one outside the box gives it back, to the last
   * control when it left backwards from the first, else to the first.
   */
  focused(target: C): void {
    const box = this.box();
    if (!box) return;
    if (box.contains(target)) {
      this.#last = target;
      return;
    }
    const all = this.#controls();
    (this.#last === all[0] ? all[all.length - 1] : all[0])?.focus();
  }
}
