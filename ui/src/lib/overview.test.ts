import { describe, expect, it } from "vitest";
import type { FolderSize } from "./records";
import {
  box_label,
  boxes,
  disk,
  fit_label,
  inner_tops,
  is_folder,
  label_strip,
  PALETTE,
  relative_path,
  scan_outcome,
  scanned_line,
  units_per_px,
} from "./overview";
import { analysis } from "./test-records";

const fs = (path: string, size: number, depth = 1): FolderSize => ({ path, size, depth, files: 1 });

describe("disk", () => {
  it.each([
    ["a normal volume", 1000, 400, 100, { used: 600, freeable: 100, used_share: 50, freeable_share: 10 }],
    ["more to free than is used", 1000, 400, 5000, { used: 600, freeable: 600, used_share: 0, freeable_share: 60 }],
    ["free beyond the total", 1000, 1200, 50, { used: 0, freeable: 0, used_share: 0, freeable_share: 0 }],
    ["an unknown volume", 0, 0, 50, { used: 0, freeable: 0, used_share: 0, freeable_share: 0 }],
  ])("%s", (_, volume_total, volume_free, delete_bytes, expected) => {
    expect(disk(analysis({ volume_total, volume_free, delete_bytes }))).toEqual(expected);
  });
});

describe("scanned_line", () => {
  it.each([
    [12345, false, " in 12.3 s"],
    [12350, false, " in 12.4 s"],
    [800, false, " in 0.8 s"],
    // A walk of a few milliseconds never reads as no time at all.
    [40, false, " in 0.1 s"],
    [0, false, " in 0.1 s"],
    // A saved scan is named as one, whatever its walk once took.
    [0, true, " (saved scan)"],
    [12345, true, " (saved scan)"],
  ])("a walk of %d ms, saved %s, ends with %j", (millis, saved_scan, took) => {
    expect(scanned_line(analysis({ millis, saved_scan, scanned_files: 1234, scanned_bytes: 1_500_000 }))).toEqual({
      counts: "1,234 files, 1.5 MB",
      took,
      partial: "",
    });
  });

  it("says when the scan was stopped early", () => {
    expect(scanned_line(analysis({ millis: 900, partial: true })).partial).toBe(" · partial scan, stopped early");
    expect(scanned_line(analysis({ millis: 900, partial: false })).partial).toBe("");
  });
});

describe("relative_path", () => {
  it.each([
    ["/home/me", "/home/me/Music/a", "Music/a"],
    ["/home/me", "/home/me", ""],
    ["/home/me", "/elsewhere/x", "/elsewhere/x"],
  ])("under %s, %s reads %j", (root, path, rel) => {
    expect(relative_path(root, path)).toBe(rel);
  });
});

// A label font of 7 pixels a character, as the rough stand-in measures.
const seven = (t: string) => [...t].length * 7;

describe("fit_label", () => {
  it.each([
    // "Pictures · 2.3 GB" is 17 characters, 119 pixels.
    ["Pictures", "2.3 GB", 119, "Pictures · 2.3 GB"],
    ["Pictures", "2.3 GB", 118, "Pictures"],
    ["Pictures", "2.3 GB", 56, "Pictures"],
    ["Pictures", "2.3 GB", 55, ""],
    // Whole words only, with an ellipsis; a lone word is never cut.
    ["Application Support", "1 GB", 90, "Application…"],
    ["Application Support", "1 GB", 83, ""],
    ["Old Photo Library", "1 GB", 100, "Old Photo…"],
    ["Old Photo Library", "1 GB", 69, "Old…"],
    ["node_modules", "5 MB", 80, ""],
    ["", "5 MB", 0, ""],
  ])("%j with %j in %d px reads %j", (name, size, room, label) => {
    expect(fit_label(name, size, room, seven)).toBe(label);
  });
});

describe("boxes", () => {
  it.each([
    [1, 61, 51, 18],
    [1, 60, 51, 0],
    [1, 61, 50, 0],
    // Drawn at half size, a box needs twice the units for a strip twice as high.
    [2, 121, 101, 36],
    [2, 120, 101, 0],
  ])("at %d units a pixel, a %d by %d box has a label strip of %d", (u, w, h, strip) => {
    expect(label_strip({ x: 0, y: 0, w, h }, u)).toBe(strip);
  });

  it.each([
    // 12 pixels of the box's width are its margins.
    [1, 145, "abcdefghijkl · 61 B"],
    [1, 144, "abcdefghijkl"],
    [1, 95, ""],
    [2, 290, "abcdefghijkl · 61 B"],
    [2, 200, "abcdefghijkl"],
    [2, 190, ""],
  ])("at %d units a pixel, a box %d units wide reads %j", (units_per_px, w, label) => {
    const fit = { units_per_px, measure: seven };
    expect(box_label(fs("/r/abcdefghijkl", 61), { x: 0, y: 0, w, h: 200 }, fit)).toBe(label);
  });

  it.each([
    [0, 1],
    [1800, 1],
    [900, 1],
    [450, 2],
    [600, 1.5],
  ])("a map drawn %d px wide has %d units a pixel", (width, u) => {
    expect(units_per_px(width)).toBe(u);
  });

  it("keeps the strip and leaves out a label that does not fit", () => {
    // 900 units drawn 450 px wide: the narrow box is 70 px wide, with 58 px
    // inside its margins, less than its name's 63.
    const fit = { units_per_px: 2, measure: seven };
    const [wide, narrow] = boxes([fs("/r/Pictures", 760), fs("/r/Downloads", 140)], () => [], fit);
    expect(wide.label).toBe("Pictures · 760 B");
    expect(narrow.rect.w).toBeCloseTo(140, 6);
    expect(narrow.label_h).toBe(36);
    expect(narrow.label).toBe("");
  });

  it("starts the inner boxes of an unlabelled box at its top edge", () => {
    // A 60-unit-wide column beside a larger one: no label strip.
    const [, narrow] = boxes([fs("/r/a", 840), fs("/r/b", 60)], () => [fs("/r/b/x", 1, 2)]);
    expect(narrow.rect.w).toBeCloseTo(60, 6);
    expect(narrow.label_h).toBe(0);
    expect(narrow.inner[0].rect).toMatchObject({ y: 0 });
    expect(narrow.inner[0].rect.x).toBeCloseTo(842, 6);
    expect(narrow.inner[0].rect.w).toBeCloseTo(56, 6);
    expect(narrow.inner[0].rect.h).toBeCloseTo(378, 6);
  });

  it("lays inner boxes below the label strip with 2 units left at the sides and below", () => {
    const [box] = boxes([fs("/r/a", 10)], () => [fs("/r/a/x", 5, 2), fs("/r/a/y", 5, 2)]);
    const xs = box.inner.map((i) => i.rect);
    expect(Math.min(...xs.map((r) => r.x))).toBeCloseTo(2, 6);
    expect(Math.min(...xs.map((r) => r.y))).toBeCloseTo(18, 6);
    expect(Math.max(...xs.map((r) => r.x + r.w))).toBeCloseTo(898, 6);
    expect(Math.max(...xs.map((r) => r.y + r.h))).toBeCloseTo(378, 6);
  });

  it("draws no inner box where there is no room or nothing to show", () => {
    const tiny = boxes([fs("/r/a", 1_000_000), fs("/r/b", 1)], () => [fs("/r/x", 1, 2)]);
    expect(tiny[1].inner).toEqual([]);
    const zeros = boxes([fs("/r/a", 10)], () => [fs("/r/a/x", 0, 2)]);
    expect(zeros[0].inner).toEqual([]);
  });

  it("colours boxes by position, round the palette", () => {
    const list = Array.from({ length: 10 }, (_, k) => fs(`/r/${k}`, 100 - k));
    expect(boxes(list, () => []).map((b) => b.color)).toEqual([...PALETTE, PALETTE[0], PALETTE[1]]);
  });
});

describe("is_folder", () => {
  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])("a row marked %s is a folder: %s", (folder, yes) => {
    expect(is_folder({ ...fs("/r/a", 1), folder })).toBe(yes);
  });
});

describe("inner_tops", () => {
  it("takes the second-level folders of one folder only, not those of a sibling sharing its prefix", () => {
    const tops = [fs("/r/a", 9), fs("/r/ab", 5), fs("/r/a/x", 4, 2), fs("/r/ab/y", 3, 2), fs("/r/a/z", 1, 2)];
    expect(inner_tops(tops, tops[0]).map((t) => t.path)).toEqual(["/r/a/x", "/r/a/z"]);
  });
});

describe("the outcome of a scan, as a screen reader hears it", () => {
  it.each([
    [
      "something to free",
      { root: "/h", scanned_files: 1234, scanned_bytes: 1_500_000, millis: 12345, delete_bytes: 4_500_000 },
      "/h at a glance. 1,234 files, 1.5 MB · scanned just now in 12.3 s. I found 4.5 MB that can go.",
    ],
    [
      "a stopped saved scan with nothing to free",
      { root: "/h", scanned_files: 3, scanned_bytes: 8000, saved_scan: true, partial: true },
      "/h at a glance. 3 files, 8 KB · scanned just now (saved scan) · partial scan, stopped early. Nothing obvious to clean.",
    ],
  ])("%s: its heading, its first line and what can go", (_, over, said) => {
    expect(scan_outcome(analysis(over), "just now")).toBe(said);
  });
});
