import { afterEach, describe, expect, it } from "vitest";
import {
  after_ask,
  after_clean,
  back_from_organize,
  back_from_review,
  saved_scan_mode,
  rescan_mode,
  step_index,
} from "./flow";
import { set_home_prefix } from "./format";
import { analysis, question } from "./test-records";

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
