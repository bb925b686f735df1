import { describe, expect, it } from "vitest";
import type { Check, PlanCheck, PlanRequest } from "./records";
import {
  answered,
  answers_note,
  build_request,
  can_apply,
  free_total,
  line_text,
  nothing_going,
  nothing_left,
  picked_lines,
  request_has_work,
  safety_line,
  safety_title,
  short_detail,
  sort_line,
  sort_title,
  source_at,
  type CheckState,
} from "./review";
import { analysis, group, move, pick, question, style } from "./test-records";
import golden_request from "../../../tests/golden/plan/request.json?raw";
import golden_sources from "../../../tests/golden/plan/sources.txt?raw";

const cache = group("cache", [30, 20, 10], { count: 5, bytes: 100 });
const dup = group("duplicate", [7, 6]);
const junk = group("junk", [0]);
const a = analysis({
  delete: [cache, dup, junk],
  questions: [
    question("installers", 1000, "delete"),
    question("old_archives", 500, "archive"),
    question("old_builds", 9, "keep"),
  ],
  styles: [style("type", [move("/h/a.png", "/h/Images/a.png"), move("/h/b.txt", "/h/Documents/b.txt")])],
});

const check = (checks: Check[], over: Partial<PlanCheck> = {}): PlanCheck => ({
  ops: 9,
  moves: 2,
  removes: 4,
  bytes_to_free: 0,
  checks,
  ...over,
});

describe("the plan request", () => {
  it("sends the style's moves, each group's ticked items in list order, then the groups whose rest goes", () => {
    const picks = {
      cache: pick(["/h/cache/2", "/h/cache/0", "/elsewhere"], true),
      duplicate: pick(["/h/duplicate/1"]),
      junk: pick([], true),
    };
    expect(build_request(a, picks, a.styles[0]).request).toEqual({
      moves: [
        { from: "/h/a.png", to: "/h/Images/a.png" },
        { from: "/h/b.txt", to: "/h/Documents/b.txt" },
      ],
      removes: ["/h/cache/0", "/h/cache/2", "/h/duplicate/1"],
      restGroups: ["cache", "junk"],
    });
    expect(Object.keys(build_request(a, picks, null).request)).toEqual(["moves", "removes", "restGroups"]);
  });

  it("names a style whose plan the back end holds, and still numbers its moves first", () => {
    const held = { ...a.styles[0], held_by: 7 };
    const picks = { junk: pick(["/h/junk/0"]) };
    const planned = build_request(a, picks, held);
    expect(planned.request).toEqual({
      moves: [],
      removes: ["/h/junk/0"],
      restGroups: [],
      style: "type",
      analysisId: 7,
    });
    expect(Object.keys(planned.request)).toEqual(["moves", "removes", "restGroups", "style", "analysisId"]);
    expect(request_has_work(a, planned)).toBe(true);
    expect([0, 1, 2, 3].map((i) => source_at(planned, i))).toEqual(["/h/a.png", "/h/b.txt", "/h/junk/0", null]);
  });

  it.each([
    ["nothing at all", {}, null, false],
    ["an empty file ticked", { junk: pick(["/h/junk/0"]) }, null, true],
    ["a rest that holds items", { cache: pick([], true) }, null, true],
    ["a rest with no items beyond the list", { duplicate: pick([], true) }, null, false],
    ["a style with an empty plan", {}, style("smart", []), false],
    ["a style with moves", {}, a.styles[0], true],
  ])("work to do: %s", (_, picks, s, work) => {
    expect(request_has_work(a, build_request(a, picks, s))).toBe(work);
  });
});

describe("the free total", () => {
  const picks = {
    cache: pick(["/h/cache/0", "/h/cache/1"], true),
    duplicate: pick(["/h/duplicate/0"]),
    junk: pick(["/h/junk/0"]),
  };
  const req = build_request(a, picks, a.styles[0]);

  it("counts the picked groups only, never the answers, and lists an empty-file group", () => {
    const lines = picked_lines(a, picks, req, null);
    expect(lines.map((l) => [l.group.id, l.bytes, l.count])).toEqual([
      ["cache", 90, 4],
      ["duplicate", 7, 1],
      ["junk", 0, 1],
    ]);
    expect(free_total(lines)).toBe(97);
    expect(lines.map(line_text)).toEqual(["cache · 90 B", "duplicate · 7 B", "junk · 0 B · 1 item"]);
  });

  it("takes out the listed removals the check skips, and nothing for a rename or a move", () => {
    // 0,1 moves; 2 cache/0; 3 cache/1; 4,5 cache rest; 6 duplicate/0; 7 junk/0
    const c = check([
      { index: 0, problem: "will_rename", detail: "/h/Images/a.png" },
      { index: 1, problem: "source_missing", detail: "/h/b.txt" },
      { index: 3, problem: "git_work", detail: "/h/cache/1: tracked by git in cache" },
      { index: 6, problem: "protected", detail: "/h/duplicate/0" },
      { index: 4, problem: "outside_allowed_roots", detail: "x" },
    ]);
    const lines = picked_lines(a, picks, req, c);
    // The duplicate's one item is skipped: nothing of it goes, so it is not listed.
    expect(lines.map((l) => [l.group.id, l.bytes, l.count])).toEqual([
      ["cache", 70, 2],
      ["junk", 0, 1],
    ]);
    expect(free_total(lines)).toBe(70);
    expect(source_at(req, 3)).toBe("/h/cache/1");
    expect(source_at(req, 1)).toBe("/h/b.txt");
    expect(source_at(req, 5)).toBeNull();
    expect(source_at(req, 7)).toBe("/h/junk/0");
  });

  // On another disk than the home nothing can be set aside: the check skips
  // every removal, and the plan must not list any of them as going.
  it("lists nothing as going when the check skips every removal, the unlisted ones too", () => {
    const why = "it lies on another disk than the holding folder in your home folder, so it cannot be set aside";
    const skipped = [2, 3, 4, 5, 6, 7].map((index) => ({
      index,
      problem: "not_possible" as const,
      detail: `${source_at(req, index) ?? "/h/cache/r"}: ${why}`,
    }));
    const c = check(skipped, { removes: 0 });
    expect(picked_lines(a, picks, req, c)).toEqual([]);
    expect(nothing_going(a, picks)).toBe("Nothing left to clean: the safety check skips every picked item.");
    // Before the check answers, and with nothing picked, the card says what is picked.
    expect(picked_lines(a, picks, req, null).map((l) => l.group.id)).toEqual(["cache", "duplicate", "junk"]);
    expect(nothing_going(a, {})).toBe("Nothing selected to clean.");
    // Only the unlisted items skipped: their bytes, known as a whole, are taken out too.
    const rest = picked_lines(a, picks, req, check(skipped.filter((k) => k.index === 4 || k.index === 5)));
    expect(rest.map((l) => [l.group.id, l.bytes, l.count])).toEqual([
      ["cache", 50, 2],
      ["duplicate", 7, 1],
      ["junk", 0, 1],
    ]);
  });

  // A sort moves loose files, the answered ones among them: the note says so.
  it.each([
    [false, "Answers aren't carried out yet; those files stay where they are."],
    [true, "Answers aren't carried out yet; the sort moves those files like any other loose file."],
  ])("says what becomes of answered files when a sort is chosen: %s", (sorted, note) => {
    const s = style("type", [move("/h/a.dmg", "/h/Installers/a.dmg", "Installers")], ["Installers"]);
    expect(answers_note(sorted ? s : null)).toBe(note);
  });

  it("lists every answer other than keep", () => {
    expect(answered(a, { installers: "delete", old_archives: "archive", old_builds: "keep" }).map((q) => q.id)).toEqual(
      ["installers", "old_archives"],
    );
  });
});

describe("the safety card", () => {
  it.each([
    [
      [],
      "Safety check passed",
      "Checked 9 items: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes.",
    ],
    [
      [1, 2, 3].map((index) => ({ index, problem: "will_rename" as const, detail: "d" })),
      "Safety check passed",
      "Checked 9 items: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes. 3 files get a “(2)” name so nothing is overwritten.",
    ],
    [[{ index: 1, problem: "protected" as const, detail: "d" }], "Safety check: 1 item will be skipped", undefined],
  ])("%#", (checks, title, line) => {
    expect(safety_title(check(checks))).toBe(title);
    if (line) expect(safety_line(check(checks))).toBe(line);
  });

  it.each([
    [
      "git_work",
      "/Users/me/code/app/notes.md: tracked by git in app",
      "/Users/me/code/app/notes.md",
      "notes.md: tracked by git in app",
    ],
    [
      "git_work",
      "/Users/me/a: b/notes.md: tracked by git in /Users/me/a: b",
      "/Users/me/a: b/notes.md",
      "notes.md: tracked by git in /Users/me/a: b",
    ],
    ["git_work", "/Users/me/code/app/notes.md: tracked by git in app", null, "notes.md: tracked by git in app"],
    ["protected", "/Users/me/.ssh/config", "/Users/me/.ssh/config", "/Users/me/.ssh/config"],
    ["source_missing", "/Users/me/Talk: 2024/x.mov", "/Users/me/Talk: 2024/x.mov", "/Users/me/Talk: 2024/x.mov"],
    [
      "not_possible",
      "/Users/me/Docs/a.txt: it lies in /Users/me/Docs, which this clean-up moves before it",
      "/Users/me/Docs/a.txt",
      "a.txt: it lies in /Users/me/Docs, which this clean-up moves before it",
    ],
  ] as const)("%s %s", (problem, detail, source, shown) => {
    expect(short_detail({ index: 0, problem, detail }, source)).toBe(shown);
  });

  it("knows when the check leaves nothing to do", () => {
    expect(nothing_left(check([], { moves: 0, removes: 0 }))).toBe(true);
    expect(nothing_left(check([], { moves: 0, removes: 1 }))).toBe(false);
  });
});

describe("the sort card", () => {
  it("names a style by its title and the AI style by meaning", () => {
    const s = style("type", [move("/a", "/I/a", "Images"), move("/b", "/D/b", "Documents")], ["Images", "Documents"]);
    expect(sort_title(s)).toBe("Sort 2 files “type”");
    expect(sort_line(s)).toBe("into 2 folders: Images, Documents…");
    expect(sort_title({ ...s, id: "ai", title: "Whatever" })).toBe("Sort 2 files by meaning (AI)");
  });
});

describe("Do it", () => {
  it.each([
    ["waiting for the check", true, { state: "checking" }, false, false],
    ["the check failed", true, { state: "failed" }, false, true],
    ["the check passed", true, { state: "done", result: check([]) }, false, true],
    ["every operation skipped", true, { state: "done", result: check([], { moves: 0, removes: 0 }) }, false, false],
    ["nothing to do", false, { state: "failed" }, false, false],
    ["already working", true, { state: "failed" }, true, false],
  ] as const)("Do it: %s", (_, work, state, working, enabled) => {
    expect(can_apply(work, state as CheckState, working)).toBe(enabled);
  });
});

// The back end's test (tests/unit/plan_numbering_test.cpp) builds the plan of
// the same request and compares it with the same list.
describe("the numbering shared with the back end", () => {
  type GoldenGroup = { id: string; listed: string[]; unlisted: string[] };
  const golden = JSON.parse(golden_request) as { delete: GoldenGroup[]; request: PlanRequest };
  const { moves, removes, restGroups } = golden.request;
  const sizes = (g: GoldenGroup) => Array<number>(g.listed.length).fill(0);
  const count = (g: GoldenGroup) => g.listed.length + g.unlisted.length;
  const ticked = (g: GoldenGroup) => g.listed.filter((p) => removes.includes(p));
  const ga = analysis({
    delete: golden.delete.map((g) => group(g.id, sizes(g), { paths: g.listed, count: count(g) })),
  });
  const picks = Object.fromEntries(golden.delete.map((g) => [g.id, pick(ticked(g), restGroups.includes(g.id))]));
  const plan = moves.map((m) => move(m.from, m.to));
  const planned = build_request(ga, picks, style("ai", plan));

  it("sends the golden request", () => {
    expect(planned.request).toEqual(golden.request);
  });

  it("gives each index the source the back end gives it, and an unlisted item none", () => {
    const expected = golden_sources
      .trimEnd()
      .split("\n")
      .map((line) => (line.startsWith("unlisted ") ? null : line.slice(line.indexOf(" ") + 1)));
    expect(expected.map((_, i) => source_at(planned, i))).toEqual(expected);
    expect(source_at(planned, expected.length)).toBeNull();
  });
});
