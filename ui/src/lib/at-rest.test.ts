import { describe, expect, it } from "vitest";
import { REST_CLASS, rest_when_away } from "./at-rest";

// A window and its document as far as the page reads them: events, focus, visibility, the root's classes.
function fake(focused: boolean) {
  const classes = new Set<string>();
  const doc = Object.assign(new EventTarget(), {
    visibilityState: "visible" as DocumentVisibilityState,
    hasFocus: () => focused,
    documentElement: {
      classList: {
        toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c)),
        remove: (c: string) => classes.delete(c),
      },
    },
  });
  const win = new EventTarget();
  const resting = () => classes.has(REST_CLASS);
  const focus = (on: boolean) => {
    focused = on;
    win.dispatchEvent(new Event(on ? "focus" : "blur"));
  };
  const show = (on: boolean) => {
    doc.visibilityState = on ? "visible" : "hidden";
    doc.dispatchEvent(new Event("visibilitychange"));
  };
  const stop = rest_when_away(win as unknown as Window, doc as unknown as Document);
  return { resting, focus, show, stop };
}

describe("the page at rest", () => {
  it.each([
    [true, false],
    [false, true],
  ])("started with the focus %s: resting %s", (focused, resting) => {
    expect(fake(focused).resting()).toBe(resting);
  });

  it("rests while the window is elsewhere or hidden, and moves again on focus", () => {
    const w = fake(true);
    w.focus(false);
    expect(w.resting()).toBe(true);
    w.focus(true);
    expect(w.resting()).toBe(false);
    // Unmapped with the focus kept, then shown again.
    w.show(false);
    expect(w.resting()).toBe(true);
    w.show(true);
    expect(w.resting()).toBe(false);
    // Shown again while another window has the focus: still at rest.
    w.focus(false);
    w.show(false);
    w.show(true);
    expect(w.resting()).toBe(true);
    w.stop();
    expect(w.resting()).toBe(false);
    w.focus(false);
    expect(w.resting()).toBe(false);
  });
});
