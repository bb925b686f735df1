import { afterEach, describe, expect, it } from "vitest";
import { set_home_prefix } from "./format";
import { display_path, extension_text, group_moves, is_open, preview_position } from "./plan-sheet";
import { grouped, move } from "./test-records";

afterEach(() => set_home_prefix(""));

describe("display_path", () => {
  const roots = ["/Users/me", "/Users/me/Desktop"];
  it.each([
    ["/Users/me/Desktop/Screenshots/a.png", "Desktop/Screenshots/a.png"],
    ["/Users/me/Music/x", "me/Music/x"],
    ["/Volumes/Disk/x", "/Volumes/Disk/x"],
    ["/Users/meme/x", "/Users/meme/x"],
  ])("%s reads %s", (path, shown) => expect(display_path(path, roots)).toBe(shown));
});

describe("grouping", () => {
  const roots = ["/u/Desktop", "/u/Downloads"];
  const plan = [
    move("/u/Desktop/a.png", "/u/Desktop/Images/a.png", "Images"),
    move("/u/Desktop/b.pdf", "/u/Desktop/Documents/b.pdf", "Documents", true),
    move("/u/Desktop/c.png", "/u/Desktop/Images/c.png", "Images"),
    move("/u/Desktop/d.zip", "/u/Desktop/Archives/d.zip", "Archives"),
  ];

  it("groups by destination folder, most moves first, equal ones in first-seen order", () => {
    const g = group_moves(plan, roots, "");
    expect(g.map((x) => [x.label, x.at.length, x.existing])).toEqual([
      ["Desktop/Images", 2, false],
      ["Desktop/Documents", 1, true],
      ["Desktop/Archives", 1, false],
    ]);
  });

  it("keeps two real folders apart when they display alike, naming them in full", () => {
    set_home_prefix("/u");
    const twins = [
      move("/u/Desktop/a.png", "/u/Desktop/Images/a.png", "Images"),
      move("/x/Desktop/b.png", "/x/Desktop/Images/b.png", "Images", true),
    ];
    const g = group_moves(twins, ["/u/Desktop", "/x/Desktop"], "");
    expect(g.map((x) => [x.key, x.label, x.existing])).toEqual([
      ["/u/Desktop/Images", "~/Desktop/Images", false],
      ["/x/Desktop/Images", "/x/Desktop/Images", true],
    ]);
  });

  it.each([
    ["png", ["/u/Desktop/a.png", "/u/Desktop/c.png", "/u/Desktop/e.png"]],
    ["  ARCH ", ["/u/Desktop/d.zip"]],
    ["   ", plan.map((m) => m.from)],
    // a new name given only at the destination is not matched
    ["(2)", []],
  ])("filter %j keeps the moves whose source or folder label match", (filter, froms) => {
    const withRename = [...plan, move("/u/Desktop/e.png", "/u/Desktop/Images/e (2).png", "Images")];
    const got = grouped(withRename, roots, filter).flatMap((g) => g.moves.map((m) => m.from));
    expect(got.sort()).toEqual(filter === "   " ? withRename.map((m) => m.from).sort() : froms.sort());
  });

  it.each([
    [3, "", undefined, true],
    [4, "", undefined, false],
    [4, "x", undefined, true],
    [4, " ", undefined, true],
    [2, "x", false, false],
    [9, "", true, true],
  ])("%d groups, filter %j, pressed %j: open %j", (n, filter, set, open) => {
    const explicit = new Map<string, boolean>(set === undefined ? [] : [["k", set]]);
    expect(is_open(n, filter, explicit, "k")).toBe(open);
  });

  it("orders filtered groups of equal size by their first matching move", () => {
    const mixed = [
      move("/u/Desktop/a.txt", "/u/Desktop/Docs/a.txt", "Docs"),
      move("/u/Desktop/b.png", "/u/Desktop/Images/b.png", "Images"),
      move("/u/Desktop/c.png", "/u/Desktop/Docs/c.png", "Docs"),
    ];
    expect(group_moves(mixed, ["/u/Desktop"], "png").map((g) => g.label)).toEqual(["Desktop/Images", "Desktop/Docs"]);
  });
});

describe("boxes and preview", () => {
  it.each([
    ["/a/b/photo.jpeg", "JPEG"],
    ["/a/b/archive.tar.gz", "GZ"],
    ["/a/b/x.markdown", "MARK"],
    ["abcdef", "ABCD"],
  ])("%s shows %s without a picture", (path, ext) => expect(extension_text(path)).toBe(ext));

  it.each([
    [100, 300, { left: 124, top: 160 }],
    [1000, 300, { left: 760, top: 160 }],
    [100, 700, { left: 124, top: 380 }],
    [100, 50, { left: 124, top: 12 }],
  ])("pointer at %d,%d in 1100x720", (x, y, pos) => expect(preview_position(x, y, 1100, 720)).toEqual(pos));
});
