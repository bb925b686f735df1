import { describe, expect, it } from "vitest";
import {
  bar_segments,
  big_only_pick,
  every_pick,
  GB,
  group_state,
  more_label,
  next_label,
  none_pick,
  rest_bytes,
  rest_count,
  rest_flipped,
  row_pressed,
  seconds_text,
  selected_bytes,
  selected_count,
  switch_pick,
} from "./clean";
import { analysis, group, pick, question } from "./test-records";

const paths = (p: { paths: ReadonlySet<string> }) => [...p.paths].sort();

describe("pick functions", () => {
  // 3 listed items of 10, 20, 30 bytes; the group holds 5 items and 100 bytes.
  const g = group("cache", [30, 20, 10], { count: 5, bytes: 100 });
  it.each([
    ["no pick", undefined, 0, 0],
    ["nothing", pick([]), 0, 0],
    ["one listed", pick(["/h/cache/1"]), 20, 1],
    ["rest only", pick([], true), 40, 2],
    ["all", pick(["/h/cache/0", "/h/cache/1", "/h/cache/2"], true), 100, 5],
    ["a path that is not listed adds nothing", pick(["/elsewhere"]), 0, 0],
  ])("%s", (_, p, bytes, count) => {
    expect(selected_bytes(g, p)).toBe(bytes);
    expect(selected_count(g, p)).toBe(count);
  });

  it("rest never goes below nothing", () => {
    const odd = group("junk", [50], { count: 0, bytes: 10 });
    expect(rest_bytes(odd)).toBe(0);
    expect(rest_count(odd)).toBe(0);
    expect(rest_bytes(g)).toBe(40);
    expect(rest_count(g)).toBe(2);
  });

  it.each([
    ["every listed item, no rest to have", group("a", [5, 5]), pick(["/h/a/0", "/h/a/1"]), "on"],
    ["one unticked", group("a", [5, 5], { count: 3, bytes: 12 }), pick(["/h/a/0"], true), "some"],
    ["nothing", group("a", [5]), pick([]), "off"],
    ["an empty file ticked counts as picked", group("junk", [0]), pick(["/h/junk/0"]), "on"],
    ["two empty files, one ticked", group("junk", [0, 0]), pick(["/h/junk/0"]), "some"],
  ])("state: %s", (_, g2, p, state) => {
    expect(group_state(g2, p)).toBe(state);
  });
});

describe("changing a pick", () => {
  const g = group("cache", [2 * GB, 5, GB, 3], { count: 6, bytes: 3 * GB + 100 });
  const notes: [string, string][] = [["/h/cache/1", "keep this"]];
  const all = ["/h/cache/0", "/h/cache/1", "/h/cache/2", "/h/cache/3"];

  it.each([
    [
      "switch when on clears, keeping notes",
      (p: ReturnType<typeof pick>) => switch_pick(g, p),
      pick(all, true, notes),
      [],
      false,
    ],
    [
      "switch when some selects all",
      (p: ReturnType<typeof pick>) => switch_pick(g, p),
      pick(all.slice(1), true, notes),
      all,
      true,
    ],
    [
      "switch when off selects all",
      (p: ReturnType<typeof pick>) => switch_pick(g, p),
      pick([], false, notes),
      all,
      true,
    ],
    ["All", (p: ReturnType<typeof pick>) => every_pick(g, p), pick([], false, notes), all, true],
    ["None", (p: ReturnType<typeof pick>) => none_pick(p), pick(all, true, notes), [], false],
    [
      "Only ≥ 1 GB keeps the rest on",
      (p: ReturnType<typeof pick>) => big_only_pick(g, p),
      pick(["/h/cache/1"], true, notes),
      ["/h/cache/0", "/h/cache/2"],
      true,
    ],
    [
      "the rest row flips the rest only",
      (p: ReturnType<typeof pick>) => rest_flipped(p),
      pick(["/h/cache/1"], false, notes),
      ["/h/cache/1"],
      true,
    ],
  ])("%s", (_, act, before, after_paths, rest) => {
    const next = act(before);
    expect(paths(next)).toEqual([...after_paths].sort());
    expect(next.rest).toBe(rest);
    expect([...next.notes]).toEqual(notes);
  });

  it("Only ≥ 1 GB with no big item unticks every row", () => {
    const small = group("junk", [5, 6]);
    expect(paths(big_only_pick(small, pick(["/h/junk/0", "/h/junk/1"])))).toEqual([]);
  });
});

describe("ticking rows", () => {
  const g = group("dup", [1, 1, 1, 1, 1, 1, 1]);
  const p = (...rows: number[]) => pick(rows.map((r) => `/h/dup/${r}`));
  const rows = (x: { pick: { paths: ReadonlySet<string> } }) =>
    [...x.pick.paths].map((s) => Number(s.split("/").pop())).sort((a, b) => a - b);
  it.each([
    ["a press ticks one row", p(), 3, false, null, [3], 3],
    ["a press unticks one row", p(3, 4), 3, false, 4, [4], 3],
    ["Shift without an anchor toggles only the row", p(), 2, true, null, [2], 2],
    ["Shift from row 5 to row 2 gives 2..5 row 2's opposite", p(5), 2, true, 5, [2, 3, 4, 5], 2],
    ["Shift upward unticks the range when the pressed row was ticked", p(1, 2, 3, 4), 1, true, 3, [4], 1],
    ["Shift downward", p(), 6, true, 4, [4, 5, 6], 6],
  ] as const)("%s", (_, before, index, shift, anchor, after, next_anchor) => {
    const r = row_pressed(g, before, index, shift, anchor);
    expect(rows(r)).toEqual(after);
    expect(r.anchor).toBe(next_anchor);
  });
});

describe("the stacked bar", () => {
  it("gives each group its share, at least 1.5 %, filled by the picked part", () => {
    const groups = [group("cache", [900], { count: 1 }), group("junk", [0], { count: 1 }), group("build", [50, 50])];
    const segs = bar_segments(groups, {
      cache: pick(["/h/cache/0"]),
      junk: pick(["/h/junk/0"]),
      build: pick(["/h/build/0"]),
    });
    expect(segs.map((s) => [s.id, s.share, s.fill, s.state])).toEqual([
      ["cache", 0.9, 1, "on"],
      ["junk", 0.015, 1, "on"],
      ["build", 0.1, 0.5, "some"],
    ]);
  });
  it("is not drawn when every group holds 0 bytes", () => {
    expect(bar_segments([group("junk", [0])], {})).toEqual([]);
  });
});

describe("texts", () => {
  it.each([
    [9_960, "10.0"],
    [10_000, "10"],
    [1_234, "1.2"],
  ])("millis %d read as %s s", (ms, s) => expect(seconds_text(ms)).toBe(s));

  it.each([
    [analysis({ questions: [question("installers", 1)] }), "Next: 1 quick question"],
    [analysis({ organize_files: 1234 }), "Next: sort 1,234 files"],
    [analysis(), "Next: review"],
  ])("next button %#", (a, label) => expect(next_label(a)).toBe(label));

  it("names the picked part only when some is picked", () => {
    const g = group("cache", [1, 2], { count: 1500, bytes: 10 });
    expect(more_label(g, pick(["/h/cache/0"]))).toBe("1 of 1,500 items");
    expect(more_label(g, pick([]))).toBe("1,500 items");
    expect(more_label({ ...g, count: 1 }, pick([]))).toBe("1 item");
  });
});
