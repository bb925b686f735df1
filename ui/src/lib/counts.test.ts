// Every sentence of the page that counts something says its words in the
// singular when the count is 1, and in the plural for any other count.
import { describe, expect, it } from "vitest";
import { sort_label } from "./ai-sort";
import { groups_line } from "./ask";
import { ai_busy_label, checked_line, more_label, next_label, rest_label } from "./clean";
import { counted, format_age, format_items } from "./format";
import { back_line, saved_tooltip } from "./home";
import { ask_line, card_description, folders_text, intro_text, intro_title, more_folders } from "./organize";
import { errors_line, keep_label, moved_line, skipped_line } from "./pending";
import { ScanPhase, type PlanCheck, type ProgressSnapshot } from "./records";
import { safety_line, safety_title, sort_line, sort_title } from "./review";
import { scanned_line } from "./overview";
import { time_left } from "./scanning";
import { analysis, back, group, move, pending, question, style } from "./test-records";

const DAY = 86_400;
const check = (ops: number, renames: number, skips = 0): PlanCheck => ({
  ops,
  moves: ops,
  removes: 0,
  bytes_to_free: 0,
  checks: [
    ...Array.from({ length: renames }, (_, i) => ({ index: i, problem: "will_rename" as const, detail: "" })),
    ...Array.from({ length: skips }, (_, i) => ({ index: i, problem: "protected" as const, detail: "" })),
  ],
});
const moves = (n: number) => Array.from({ length: n }, (_, i) => move(`/u/D/${i}`, `/u/D/F${i}/${i}`, `F${i}`));
const folders = (n: number) => Array.from({ length: n }, (_, i) => `F${i}`);
const comparing = (total: number): ProgressSnapshot => ({
  files: 0,
  bytes: 0,
  cache_bytes: 0,
  build_bytes: 0,
  phase: ScanPhase.analysing,
  dup_done: 0,
  dup_total: total,
  expected_bytes: 0,
  found_total: 0,
  found: [],
});
const STOPPED = " before the app stopped; the rest stayed where they were. Nothing has been deleted.";
const SKIPPED = " skipped for safety (protected).";
const KEPT = " (files can go into your folders, never out of them).";

// Each row: what counts, the text for a count of 1, the text for a larger count.
describe.each<[string, () => string | null, string, () => string | null, string]>([
  ["a counted noun", () => counted(1, "file", "files"), "1 file", () => counted(2_400, "file", "files"), "2,400 files"],
  ["items", () => format_items(1), "1 item", () => format_items(0), "0 items"],
  ["an age in days", () => format_age(0, DAY * 1000), "1 day ago", () => format_age(0, 2 * DAY * 1000), "2 days ago"],
  [
    "the clean view's next button, questions",
    () => next_label(analysis({ questions: [question("a", 1)] })),
    "Next: 1 quick question",
    () => next_label(analysis({ questions: [question("a", 1), question("b", 1)] })),
    "Next: 2 quick questions",
  ],
  [
    "the clean view's next button, loose files",
    () => next_label(analysis({ organize_files: 1 })),
    "Next: sort 1 file",
    () => next_label(analysis({ organize_files: 1_234 })),
    "Next: sort 1,234 files",
  ],
  [
    "the clean view's checked line",
    () => checked_line(analysis({ scanned_files: 1 })),
    "Checked 1 file (0 B) in 0.0 s",
    () => checked_line(analysis({ scanned_files: 3 })),
    "Checked 3 files (0 B) in 0.0 s",
  ],
  [
    "a card's item count",
    () => more_label(group("g", [5]), undefined),
    "1 item",
    () => more_label(group("g", [5, 6]), undefined),
    "2 items",
  ],
  [
    "a card's smaller items",
    () => rest_label(group("g", [5], { count: 2 })),
    "1 smaller item",
    () => rest_label(group("g", [5], { count: 41 })),
    "40 smaller items",
  ],
  [
    "a card's busy AI button",
    () => ai_busy_label(group("g", [5]), 3),
    "AI is checking 1 item… 3 s (usually ~10 s)",
    () => ai_busy_label(group("g", [5, 6]), 3),
    "AI is checking 2 items… 3 s (usually ~10 s)",
  ],
  [
    "the ask view's row",
    () => groups_line(analysis({ questions: [question("a", 2_000)] })),
    "1 group · 2 KB",
    () => groups_line(analysis({ questions: [question("a", 2_000), question("b", 0)] })),
    "2 groups · 2 KB",
  ],
  ["the AI sort button", () => sort_label(1), "Sort 1 file with AI", () => sort_label(12), "Sort 12 files with AI"],
  [
    "the organize heading",
    () => intro_title(analysis({ organize_files: 1 })),
    "How should I sort 1 loose file?",
    () => intro_title(analysis({ organize_files: 2 })),
    "How should I sort 2 loose files?",
  ],
  [
    "the organize intro, one of the person's folders",
    () => intro_text(analysis({ kept_folders: 1 })).split("touched")[1],
    `; 1 of your own folders stays exactly as it is${KEPT}`,
    () => intro_text(analysis({ kept_folders: 2 })).split("touched")[1],
    `; 2 of your own folders stay exactly as they are${KEPT}`,
  ],
  [
    "the organize intro, code projects",
    () => intro_text(analysis({ kept_projects: 1 })).split("touched")[1],
    `; 1 code project stays exactly as it is${KEPT}`,
    () => intro_text(analysis({ kept_folders: 1, kept_projects: 1 })).split("touched")[1],
    `; 1 of your own folders and 1 code project stay exactly as they are${KEPT}`,
  ],
  [
    "a chosen style's line",
    () => ask_line(style("type", moves(1), folders(1))),
    "1 item into 1 folder.",
    () => ask_line(style("type", moves(3), folders(3))),
    "3 items into 3 folders.",
  ],
  [
    "a style card's folders",
    () => folders_text(style("type", moves(1))),
    "1 folder",
    () => folders_text(style("type", moves(2))),
    "2 folders",
  ],
  [
    "a style card's last folder row",
    () => more_folders(style("type", [], folders(7))),
    "+ 1 more folder",
    () => more_folders(style("type", [], folders(9))),
    "+ 3 more folders",
  ],
  [
    "a style card's description",
    () =>
      card_description(style("type", [], folders(7)))
        .split(", ")
        .at(-1)!,
    "+ 1 more folder",
    () =>
      card_description(style("type", [], folders(8)))
        .split(", ")
        .at(-1)!,
    "+ 2 more folders",
  ],
  [
    "the review's sort",
    () => sort_title(style("type", moves(1))),
    "Sort 1 file “type”",
    () => sort_title(style("ai", moves(2))),
    "Sort 2 files by meaning (AI)",
  ],
  [
    "the review's sort folders",
    () => sort_line(style("type", moves(1), ["A"])),
    "into 1 folder: A…",
    () => sort_line(style("type", moves(2), ["A"])),
    "into 2 folders: A…",
  ],
  [
    "the safety check's skips",
    () => safety_title(check(4, 0, 1)),
    "Safety check: 1 item will be skipped",
    () => safety_title(check(4, 0, 2)),
    "Safety check: 2 items will be skipped",
  ],
  [
    "the safety check's line",
    () => safety_line(check(1, 1)),
    "Checked 1 item: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes. 1 file gets a “(2)” name so nothing is overwritten.",
    () => safety_line(check(5, 2)),
    "Checked 5 items: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes. 2 files get a “(2)” name so nothing is overwritten.",
  ],
  [
    "the pending view's moved line",
    () => moved_line(pending({ moved: 1, held: 1 }), false),
    "1 file moved into its new folder and 1 item set aside. Nothing has been deleted.",
    () => moved_line(pending({ moved: 2, held: 2 }), false),
    "2 files moved into their new folders and 2 items set aside. Nothing has been deleted.",
  ],
  [
    "the pending view's line for a clean-up cut short",
    () => moved_line(pending({ moved: 1, held: 0, carrying_out: "stopped", planned: 1 }), false),
    `1 of 1 item was done${STOPPED}`,
    () => moved_line(pending({ moved: 2, held: 0, carrying_out: "stopped", planned: 5 }), false),
    `2 of 5 items were done${STOPPED}`,
  ],
  [
    "the pending view's errors",
    () => errors_line(pending({ errors: ["/a: x"] })),
    "1 item could not be moved and stayed where it was.",
    () => errors_line(pending({ errors: ["/a: x", "/b: x"] })),
    "2 items could not be moved and stayed where they were.",
  ],
  [
    "the pending view's skips",
    () => skipped_line(pending({ skipped: 1, skipped_why: ["protected"] })),
    `1 item was${SKIPPED}`,
    () => skipped_line(pending({ skipped: 2, skipped_why: ["protected"] })),
    `2 items were${SKIPPED}`,
  ],
  [
    "the armed keep button",
    () => keep_label(pending({ held: 1 }), true, "none", false),
    "Yes: send 1 set-aside item to the Trash",
    () => keep_label(pending({ held: 2 }), true, "none", false),
    "Yes: send 2 set-aside items to the Trash",
  ],
  [
    "a saved scan's tooltip",
    () => saved_tooltip({ root: "/h", finished: 0, files: 1, bytes: 0 }),
    "1 file · 0 B · re-check before anything changes",
    () => saved_tooltip({ root: "/h", finished: 0, files: 2, bytes: 0 }),
    "2 files · 0 B · re-check before anything changes",
  ],
  [
    "a put back's line",
    () => back_line(back({ back: 1, not_back: 2 }), false),
    "1 of 3 items is back where it was.",
    () => back_line(back({ back: 2, not_back: 1 }), false),
    "2 of 3 items are back where they were.",
  ],
  [
    "the overview's counts",
    () => scanned_line(analysis({ scanned_files: 1 })).counts,
    "1 file, 0 B",
    () => scanned_line(analysis({ scanned_files: 2 })).counts,
    "2 files, 0 B",
  ],
  [
    "the scan's comparing line",
    () => time_left(comparing(1), 5),
    "Compared 0 of 1 look-alike file",
    () => time_left(comparing(2), 5),
    "Compared 0 of 2 look-alike files",
  ],
])("%s", (_, one, one_text, many, many_text) => {
  it("is singular for 1", () => expect(one()).toBe(one_text));
  it("is plural otherwise", () => expect(many()).toBe(many_text));
});
