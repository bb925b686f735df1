import { describe, expect, it } from "vitest";
import type { Analysis, FolderSize } from "./records";
import { box_label, boxes, disk, inner_tops, label_strip, PALETTE, relative_path, scanned_line } from "./overview";

function analysis(over: Partial<Analysis>): Analysis {
  return {
    root: "/home/me",
    scanned_files: 0,
    scanned_bytes: 0,
    millis: 0,
    scanned_at: 0,
    volume_total: 0,
    volume_free: 0,
    delete: [],
    delete_bytes: 0,
    organize_files: 0,
    organize_bytes: 0,
    organize_roots: [],
    kept_folders: 0,
    kept_projects: 0,
    existing: [],
    questions: [],
    tops: [],
    styles: [],
    ...over,
  };
}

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
    [0, " (saved scan)"],
    [12345, " in 12.3 s"],
    [12350, " in 12.4 s"],
    [800, " in 0.8 s"],
  ])("a walk of %d ms ends with %j", (millis, took) => {
    expect(scanned_line(analysis({ millis, scanned_files: 1234, scanned_bytes: 1_500_000 }))).toEqual({
      counts: "1,234 files, 1.5 MB",
      took,
    });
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

describe("boxes", () => {
  it.each([
    [61, 51, 18, "abcdefgh · 61 B"],
    [60, 51, 0, ""],
    [61, 50, 0, ""],
    [200, 100, 18, "abcdefghijkl · 61 B"],
  ])("a %d by %d box has a label strip of %d and reads %j", (w, h, strip, label) => {
    const r = { x: 0, y: 0, w, h };
    expect(label_strip(r)).toBe(strip);
    if (strip) expect(box_label(fs("/r/abcdefghijkl", 61), r)).toBe(label);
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

describe("inner_tops", () => {
  it("takes the second-level folders of one folder only, not those of a sibling sharing its prefix", () => {
    const tops = [fs("/r/a", 9), fs("/r/ab", 5), fs("/r/a/x", 4, 2), fs("/r/ab/y", 3, 2), fs("/r/a/z", 1, 2)];
    expect(inner_tops(tops, tops[0]).map((t) => t.path)).toEqual(["/r/a/x", "/r/a/z"]);
  });
});
