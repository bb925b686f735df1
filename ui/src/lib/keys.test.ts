import { describe, expect, it } from "vitest";
import { box_next, is_tab, list_next, list_stop, radio_next, trap_next } from "./keys";
import { squarify, type Rect } from "./treemap";

describe("the focus kept inside a dialog", () => {
  it.each([
    ["from the last forward goes round to the first", 4, 3, false, 0],
    ["from the first backwards goes round to the last", 4, 0, true, 3],
    ["in the middle the browser's own move stays inside", 4, 1, false, null],
    ["backwards in the middle likewise", 4, 2, true, null],
    ["from outside forward to the first", 4, -1, false, 0],
    ["from outside backwards to the last", 4, -1, true, 3],
    ["a single control keeps the focus", 1, 0, false, 0],
    ["no control: nothing to do", 0, -1, false, null],
  ])("%s", (_, count, at, backwards, want) => {
    expect(trap_next(count, at, backwards)).toBe(want);
  });

  it("knows Shift-Tab by its code when its name is another", () => {
    expect(is_tab({ key: "Unidentified", code: "Tab" })).toBe(true);
    expect(is_tab({ key: "Unidentified", keyCode: 9 })).toBe(true);
    expect(is_tab({ key: "Escape", code: "Escape" })).toBe(false);
  });
});

describe("the arrows of a radio group", () => {
  it.each([
    ["ArrowRight", 0, 1],
    ["ArrowDown", 1, 2],
    ["ArrowRight", 2, 0],
    ["ArrowLeft", 0, 2],
    ["ArrowUp", 2, 1],
    ["ArrowRight", -1, 0],
    ["ArrowLeft", -1, 2],
    ["Enter", 1, null],
    [" ", 1, null],
  ])("%s from %i chooses %s", (key, at, want) => {
    expect(radio_next(3, at, key)).toBe(want);
  });
});

describe("the arrows between the treemap's boxes", () => {
  // The layout of 60, 20, 10, 5, 3, 2 in the whole map.
  const rects: Rect[] = [
    { x: 0, y: 0, w: 540, h: 380 },
    { x: 540, y: 0, w: 360, h: 190 },
    { x: 540, y: 190, w: 180, h: 190 },
    { x: 720, y: 190, w: 180, h: 95 },
    { x: 720, y: 285, w: 108, h: 95 },
    { x: 828, y: 285, w: 72, h: 95 },
  ];

  it.each([
    [0, "ArrowRight", 1],
    [0, "ArrowLeft", null],
    [0, "ArrowUp", null],
    [1, "ArrowDown", 2],
    [1, "ArrowLeft", 0],
    [2, "ArrowLeft", 0],
    [2, "ArrowUp", 1],
    [2, "ArrowRight", 3],
    [3, "ArrowDown", 4],
    [3, "ArrowUp", 1],
    [4, "ArrowRight", 5],
    [4, "ArrowLeft", 2],
    [5, "ArrowLeft", 4],
    [5, "ArrowUp", 3],
    [5, "ArrowRight", null],
    [3, "Home", 0],
    [0, "End", 5],
    [0, "Enter", null],
  ])("from box %i %s goes to %s", (at, key, want) => {
    expect(box_next(rects, at, key)).toBe(want);
  });

  it("passes over boxes that are not drawn", () => {
    const holes = rects.map((r, i) => (i === 1 ? { x: 0, y: 0, w: 0, h: 0 } : r));
    expect(box_next(holes, 0, "ArrowRight")).toBe(2);
  });

  // Every box of a full map is reached from the first by the arrows alone.
  it.each([
    ["25 folders falling in size", Array.from({ length: 25 }, (_, i) => 1000 - 37 * i)],
    ["one big folder and 29 small ones", [5000, ...Array.from({ length: 29 }, (_, i) => 30 - i)]],
    ["30 equal folders", Array.from({ length: 30 }, () => 7)],
  ])("%s: every box is reached", (_, values) => {
    const laid = squarify(values, 0, 0, 900, 380);
    const seen = new Set([0]);
    const todo = [0];
    while (todo.length > 0) {
      const at = todo.pop()!;
      for (const key of ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"]) {
        const next = box_next(laid, at, key);
        if (next !== null && !seen.has(next)) {
          seen.add(next);
          todo.push(next);
        }
      }
    }
    expect(seen.size).toBe(values.length);
  });
});

describe("the side list as one Tab stop", () => {
  // Rows 0 and 2 are folders (a link and a reveal button), row 1 a file (the button only).
  const links = [true, false, true];
  it.each([
    ["down keeps the column", { row: 0, col: 0 }, "ArrowDown", { row: 1, col: 1 }],
    ["down from a file's button goes back to the link", { row: 1, col: 1 }, "ArrowDown", { row: 2, col: 1 }],
    ["up to the first row", { row: 1, col: 1 }, "ArrowUp", { row: 0, col: 1 }],
    ["right to the reveal button", { row: 2, col: 0 }, "ArrowRight", { row: 2, col: 1 }],
    ["left to the link", { row: 2, col: 1 }, "ArrowLeft", { row: 2, col: 0 }],
    ["no link to go left to", { row: 1, col: 1 }, "ArrowLeft", null],
    ["nothing past the last row", { row: 2, col: 0 }, "ArrowDown", null],
    ["nothing before the first row", { row: 0, col: 0 }, "ArrowUp", null],
    ["End", { row: 0, col: 0 }, "End", { row: 2, col: 0 }],
    ["Home", { row: 2, col: 1 }, "Home", { row: 0, col: 1 }],
    ["other keys stay", { row: 0, col: 0 }, "a", null],
  ] as const)("%s", (_, at, key, next) => {
    expect(list_next(links, at, key)).toEqual(next);
  });

  it("the stop is where the focus last was, on a control that exists, inside a list that shrank", () => {
    expect(list_stop(links, { row: 1, col: 0 })).toEqual({ row: 1, col: 1 });
    expect(list_stop(links, { row: 7, col: 0 })).toEqual({ row: 2, col: 0 });
    expect(list_stop([], { row: 0, col: 0 })).toBeNull();
  });
});
