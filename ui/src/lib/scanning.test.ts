import { describe, expect, it } from "vitest";
import { found_dirs } from "./test-records";
import type { ProgressSnapshot } from "./records";
import {
  add_found,
  EMPTY_SNAPSHOT,
  found_throws,
  make_tosses,
  percent_target,
  percent_text,
  progress_words,
  quip,
  time_left,
} from "./scanning";

const snap = (over: Partial<ProgressSnapshot>): ProgressSnapshot => ({ ...EMPTY_SNAPSHOT, ...over });

describe("percent_target", () => {
  it.each([
    ["a folder scan while walking", snap({ bytes: 500 }), null],
    ["a folder scan once analysing", snap({ phase: 1 }), 99],
    ["a reopened whole-home scan before analysing", snap({ expected_bytes: 1000 }), 0],
    ["halfway through the home folder", snap({ bytes: 500, expected_bytes: 1000 }), 50],
    ["beyond 97 % of the expected bytes", snap({ bytes: 990, expected_bytes: 1000 }), 97],
    ["more bytes than expected", snap({ bytes: 2000, expected_bytes: 1000 }), 97],
    ["done", snap({ phase: 2, bytes: 10, expected_bytes: 1000 }), 99],
  ])("%s", (_, s, target) => {
    expect(percent_target(s)).toBe(target);
  });
});

describe("time_left", () => {
  // After 10 s at 100 bytes a second, `left` more bytes take left / 100 s.
  const walking = (left: number) => snap({ bytes: 1000, expected_bytes: 1000 + left });
  it.each([
    ["the first two seconds", walking(100_000), 2, null],
    ["9.9 s left", walking(990), 10, "A few seconds left"],
    ["10 s left", walking(1000), 10, "About 10 s left"],
    ["57 s left", walking(5700), 10, "About 60 s left"],
    ["60 s left", walking(6000), 10, "About 1 min left"],
    ["61 s left", walking(6100), 10, "About 2 min left"],
    ["every expected byte seen", snap({ bytes: 1000, expected_bytes: 1000 }), 10, null],
    ["a folder scan", snap({ bytes: 1000 }), 10, null],
    ["nothing seen yet", snap({ expected_bytes: 1000 }), 10, null],
    ["comparing", snap({ phase: 1, dup_done: 1234, dup_total: 5000 }), 0, "Compared 1,234 of 5,000 look-alike files"],
    ["analysing without hashing", snap({ phase: 1 }), 0, "Finishing up…"],
    ["done", snap({ phase: 2 }), 30, "Finishing up…"],
  ])("%s", (_, s, elapsed, text) => {
    expect(time_left(s, elapsed)).toBe(text);
  });
});

describe("quip", () => {
  it("cycles while walking and compares once analysing", () => {
    expect(quip(snap({}), 0)).toBe("Digging through folders…");
    expect(quip(snap({}), 5)).toBe("Checking the bins…");
    expect(quip(snap({}), 6)).toBe("Digging through folders…");
    expect(quip(snap({ phase: 1 }), 3)).toBe("Comparing look-alike files…");
  });
});

describe("add_found", () => {
  it("keeps the seven most recent folders, newest first, keyed by their place in the scan", () => {
    let feed = add_found([], 0, found_dirs(0, 3));
    expect(feed.map((e) => e.key)).toEqual([2, 1, 0]);
    feed = add_found(feed, 3, found_dirs(3, 12));
    expect(feed.map((e) => e.key)).toEqual([14, 13, 12, 11, 10, 9, 8]);
    expect(feed[0].path).toBe("/h/p14/node_modules");
    feed = add_found(feed, 15, []);
    expect(feed.map((e) => e.key)).toEqual([14, 13, 12, 11, 10, 9, 8]);
  });
});

describe("throwing", () => {
  it("throws the last three found folders, labelled with name and size", () => {
    const items = found_throws(found_dirs(0, 5));
    expect(items).toEqual([
      { kind: "build", label: "node_modules · 3.0 MB" },
      { kind: "cache", label: "node_modules · 4.0 MB" },
      { kind: "build", label: "node_modules · 5.0 MB" },
    ]);
  });

  it("spreads travel and spin over their ranges and staggers the start", () => {
    const values = [0, 0, 0.5, 0.5, 0.999, 0.999];
    const tosses = make_tosses(
      [
        { kind: "paper", label: "" },
        { kind: "cache", label: "a" },
        { kind: "build", label: "b" },
        { kind: "build", label: "c" },
      ],
      10,
      () => values.shift()!,
    );
    expect(tosses.map((t) => [t.id, t.delay])).toEqual([
      [10, 0],
      [11, 160],
      [12, 320],
    ]);
    expect(tosses[0].dx).toBe(60);
    expect(tosses[0].rot).toBe(-270);
    expect(tosses[1].dx).toBe(145);
    expect(tosses[1].rot).toBe(0);
    expect(tosses[2].dx).toBeCloseTo(229.83, 2);
    expect(tosses[2].rot).toBeCloseTo(269.46, 2);
  });
});

describe("what a running scan says at its pace", () => {
  it.each([
    ["nothing to measure by", null, 0, null, 39, "Scanning… Files checked: 39."],
    ["a measured walk", 42, 41.6, "About 30 s left", 1234, "42%. About 30 s left. Files checked: 1,234."],
    ["no time left line", 99, 99, null, 5, "99%. Files checked: 5."],
  ])("%s", (_, target, shown, eta, files, said) => {
    const snap = { ...EMPTY_SNAPSHOT, files };
    expect(progress_words(snap, percent_text(target, shown), eta)).toBe(said);
  });
});
