import { describe, expect, it } from "vitest";
import { advice_badge, as_progress, estimate, latest_groups, type AiProgress } from "./ai-sort";

const P = (done: number, total: number, stage = "Read batch", groups: string[] = []): AiProgress => ({
  stage,
  done,
  total,
  groups,
});

describe("estimate", () => {
  it.each([
    ["3 s with no event", 3, null, "Starting… · 3 s · about 45 s left", 5],
    ["41 s with no event", 41, null, "Starting… · 41 s · about 5 s left", 5],
    ["42 s with no event: no estimate", 42, null, "Starting… · 42 s", 5],
    [
      "done 0 of 3 at 2 s",
      2,
      P(0, 3, "Asking Claude about 9 files"),
      "Asking Claude about 9 files · 2 s · about 120 s left",
      (0.05 / 3) * 100,
    ],
    ["done 1 of 3 at 30 s", 30, P(1, 3), "Read batch · 30 s · about 60 s left", 100 / 3],
    ["done equal to total", 50, P(4, 4, "Done"), "Done · 50 s", 96],
    ["halves round up", 2.5, P(2, 2, "Done"), "Done · 3 s", 96],
    [
      "the bar creeps to 0.9 of a step before the first one ends",
      60,
      P(0, 2),
      "Read batch · 60 s · about 20 s left",
      45,
    ],
  ])("%s", (_, t, p, line, bar) => {
    const e = estimate(t, p);
    expect(e.line).toBe(line);
    expect(e.bar).toBeCloseTo(bar, 6);
  });

  it("shows the last eight group names in their order", () => {
    const names = Array.from({ length: 12 }, (_, i) => `g${i + 1}`);
    expect(latest_groups(P(1, 2, "x", names))).toEqual(["g5", "g6", "g7", "g8", "g9", "g10", "g11", "g12"]);
    expect(latest_groups(null)).toEqual([]);
  });

  it.each([
    [{ stage: "s", done: 1, total: 2, groups: ["a"] }, true],
    [{ stage: "s", done: "1", total: 2, groups: [] }, false],
    [{ stage: "s", done: 1, total: 2, groups: [1] }, false],
    [null, false],
    ["Done", false],
  ])("payload %j is progress: %s", (payload, ok) => {
    expect(as_progress(payload) !== null).toBe(ok);
  });
});

describe("the advice's badges", () => {
  it.each([
    ["keep", "Keep", "var(--sk-answer-keep)"],
    ["archive", "Archive", "var(--sk-answer-archive)"],
    ["offload", "To disk", "var(--sk-answer-offload)"],
    ["delete", "Delete", "var(--sk-answer-delete)"],
    [undefined, "Keep", "var(--sk-answer-keep)"],
    ["", "Keep", "var(--sk-answer-keep)"],
    ["burn it", "Keep", "var(--sk-answer-keep)"],
    ["toString", "Keep", "var(--sk-answer-keep)"],
  ])("%s reads %s", (suggest, text, color) => {
    expect(advice_badge(suggest)).toEqual({ text, color });
  });
});
