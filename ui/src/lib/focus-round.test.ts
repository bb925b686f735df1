import { describe, expect, it } from "vitest";
import { FocusRound, type RoundBox } from "./focus-round";

// A box of named controls, a control outside it, and which of them has the focus.
function scene(names: string[]) {
  let focus: Control | null = null;
  class Control {
    constructor(readonly name: string) {}
    focus() {
      focus = this;
    }
  }
  const inside = names.map((n) => new Control(n));
  const outside = new Control("outside");
  const box: RoundBox<Control> = {
    querySelectorAll: () => inside,
    contains: (c) => inside.includes(c),
  };
  const round = new FocusRound(
    () => box,
    () => focus,
  );
  const at = (name: string) => [...inside, outside].find((c) => c.name === name)!;
  return { round, at, focus_on: (name: string | null) => (focus = name ? at(name) : null), focused: () => focus?.name };
}

function press(key: string, shiftKey = false, code?: string) {
  const e = { key, code, shiftKey, prevented: false, preventDefault: () => (e.prevented = true) };
  return e;
}

describe("the focus round of a modal box", () => {
  it.each([
    ["Tab from the last control goes round to the first", "close", press("Tab"), "search", true],
    ["Shift-Tab from the first goes round to the last", "search", press("Tab", true), "close", true],
    ["Tab in the middle is the browser's own move", "list", press("Tab"), "list", false],
    ["Tab with the focus outside comes in at the first", "outside", press("Tab"), "search", true],
    ["Shift-Tab with the focus outside comes in at the last", "outside", press("Tab", true), "close", true],
    ["GTK's left tab is Shift-Tab by its code", "search", press("ISO_Left_Tab", true, "Tab"), "close", true],
    ["another key is left alone", "close", press("ArrowDown"), "close", false],
  ])("%s", (_, from, e, to, prevented) => {
    const s = scene(["search", "list", "close"]);
    s.focus_on(from);
    s.round.key(e);
    expect([s.focused(), e.prevented]).toEqual([to, prevented]);
  });

  // Which control last had the focus inside, and where focus that went outside is put.
  it.each([
    ["back to the first when it left forwards", "list", "search"],
    ["back to the last when it left backwards from the first", "search", "close"],
    ["back to the first when none had it yet", null, "search"],
  ])("focus that leaves the box comes %s", (_, last, to) => {
    const s = scene(["search", "list", "close"]);
    if (last) s.round.focused(s.at(last));
    s.focus_on("outside");
    s.round.focused(s.at("outside"));
    expect(s.focused()).toBe(to);
  });

  it("does nothing in a box without controls or without a box", () => {
    const s = scene([]);
    s.focus_on("outside");
    const e = press("Tab");
    s.round.key(e);
    s.round.focused(s.at("outside"));
    expect([s.focused(), e.prevented]).toEqual(["outside", false]);
    const gone = new FocusRound<{ focus(): void }>(
      () => null,
      () => null,
    );
    expect(() => {
      gone.key(press("Tab"));
      gone.focused({ focus: () => {} });
    }).not.toThrow();
  });
});
