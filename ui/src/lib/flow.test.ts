import { afterEach, describe, expect, it } from "vitest";
import {
  after_ask,
  after_clean,
  analysis_of,
  back_from_organize,
  read_in_slices,
  back_from_review,
  saved_scan_mode,
  rescan_mode,
  step_index,
} from "./flow";
import { set_home_prefix } from "./format";
import { plan_folder_count, read_analysis, SLICE } from "./plan-sheet";
import type { AnalysisReply, Style } from "./records";
import { analysis, group, move, question, style } from "./test-records";

afterEach(() => set_home_prefix(""));

describe("steps", () => {
  it.each([
    ["home", -1],
    ["error", -1],
    ["scanning", 0],
    ["overview", 1],
    ["clean", 2],
    ["ask", 3],
    ["organize", 4],
    ["review", 5],
  ] as const)("%s is step %d", (name, index) => {
    expect(step_index(name)).toBe(index);
  });
});

describe("moves between the later views", () => {
  const q = [question("installers", 1, "delete")];
  it.each([
    ["no questions, nothing to sort", [], 0, "review", "review", "clean", "clean"],
    ["questions, nothing to sort", q, 0, "ask", "review", "ask", "clean"],
    ["no questions, files to sort", [], 4, "organize", "organize", "clean", "organize"],
    ["questions and files to sort", q, 4, "ask", "organize", "ask", "organize"],
  ] as const)("%s", (_, questions, organize_files, clean_next, ask_next, organize_back, review_back) => {
    const a = analysis({ questions: [...questions], organize_files });
    expect(after_clean(a)).toBe(clean_next);
    expect(after_ask(a)).toBe(ask_next);
    expect(back_from_organize(a)).toBe(organize_back);
    expect(back_from_review(a)).toBe(review_back);
  });
});

describe("scan modes", () => {
  it.each([
    ["/home/me", "/home/me", { kind: "system" }],
    ["/home/me", "/home/me/Desktop", { kind: "folder", path: "/home/me/Desktop" }],
    ["", "/home/me", { kind: "folder", path: "/home/me" }],
  ])("with home %j, root %s scans again as %j", (home, root, mode) => {
    set_home_prefix(home);
    expect(rescan_mode(analysis({ root }))).toEqual(mode);
    expect(saved_scan_mode({ root, finished: 1, files: 1, bytes: 1 })).toEqual({ ...mode, cached: true });
  });
});

describe("the analysis the views read", () => {
  const packed = (): AnalysisReply["styles"][number] => {
    const { plan: _plan, ...head } = style("smart", [], ["Photos", "Notes"]);
    return {
      ...head,
      moves: 3,
      packed_plan: {
        targets: [
          { dir: "/h/Desktop/Photos", folder: "Photos", into_existing: false },
          { dir: "/h/Documents/Notes", folder: "Notes", into_existing: true },
        ],
        moves: "0 0 1 1 2 0",
        names: [[2, "a (2).jpg"]],
      },
    };
  };
  const files = { dirs: ["/h/Desktop", "/h/Downloads"], dir_of: "0 1 1", names: ["a.jpg", "b.txt", "a.jpg"] };
  const whole = style("ai", [move("/h/e", "/h/Documents/Notes/e"), move("/h/f", "/h/Documents/f")]);
  const reply = (styles: AnalysisReply["styles"]): AnalysisReply => ({
    ...analysis({ delete: [group("junk", [1, 2])], organize_files: 3 }),
    styles,
    plan_files: files,
    analysis_id: 7,
  });

  it.each([
    ["packed and whole styles", () => reply([packed(), whole])],
    ["only a whole style", () => reply([whole])],
    ["no styles", () => reply([])],
  ])("with %s, reads as the whole reply read at once", (_, made) => {
    const a = analysis_of(made());
    const at_once = read_analysis(made());
    expect("plan_files" in a).toBe(false);
    expect(a).toEqual(at_once);
    expect(a.styles.map((s) => [s.id, s.held_by, plan_folder_count(s), s.plan])).toEqual(
      at_once.styles.map((s) => [s.id, s.held_by, plan_folder_count(s), s.plan]),
    );
    // Read once: every view sees the same styles.
    expect(a.styles).toBe(a.styles);
  });

  // Three packed styles over many loose files, each moving every file.
  const large = (): AnalysisReply => {
    const n = SLICE + 5;
    const numbers = (f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i)).join(" ");
    const one = (id: string, targets: number): AnalysisReply["styles"][number] => ({
      ...packed(),
      id,
      moves: n,
      packed_plan: {
        targets: Array.from({ length: targets }, (_, t) => ({
          dir: `/h/${id}/${t}`,
          folder: `${t}`,
          into_existing: false,
        })),
        moves: Array.from({ length: n }, (_, i) => `${i} ${i % targets}`).join(" "),
        names: [],
      },
    });
    return {
      ...reply([one("type", 3), one("date", 7), one("smart", 2)]),
      plan_files: {
        dirs: ["/h/Desktop", "/h/Downloads"],
        dir_of: numbers((i) => i % 2),
        names: numbers((i) => i).split(" "),
      },
    };
  };

  // Large enough for many slices, which takes seconds on a loaded machine.
  const LARGE_MS = 60_000;

  it(
    "reads in slices between which the page answers, to the same styles as at once",
    async () => {
      const a = analysis_of(large());
      let pauses = 0;
      await read_in_slices(a, async () => (pauses++, true));
      // Each style's numbers and folders, and the files' paths, take several slices each.
      expect(pauses).toBeGreaterThan(3 * 3);
      const at_once = read_analysis(large());
      expect(a.styles.map((s) => [s.id, plan_folder_count(s)])).toEqual(
        at_once.styles.map((s) => [s.id, plan_folder_count(s)]),
      );
      // Compared as text: a deep comparison of so many moves is slow.
      expect(JSON.stringify(a.styles.map((s) => s.plan))).toBe(JSON.stringify(at_once.styles.map((s) => s.plan)));
    },
    LARGE_MS,
  );

  it(
    "gives a view that asks before the slices are done the styles whole, read once",
    async () => {
      const a = analysis_of(large());
      let pauses = 0;
      let asked: Style[] = [];
      await read_in_slices(a, async () => {
        if (++pauses === 2) asked = a.styles;
        return true;
      });
      expect(asked.map((s) => plan_folder_count(s))).toEqual([3, 7, 2]);
      expect(a.styles).toBe(asked);
      expect(JSON.stringify(a.styles.map((s) => s.plan))).toBe(
        JSON.stringify(read_analysis(large()).styles.map((s) => s.plan)),
      );
    },
    LARGE_MS,
  );
});
