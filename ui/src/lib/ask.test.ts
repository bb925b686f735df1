import { describe, expect, it } from "vitest";
import {
  answer_color,
  answer_label,
  answer_labels,
  changed_count,
  reset_label,
  samples_line,
  suggested_answers,
} from "./ask";
import { analysis, question } from "./test-records";
import tokens from "../styles/tokens.css?raw";

describe("ask", () => {
  const a = analysis({ questions: [question("installers", 1, "delete"), question("old_archives", 1, "archive")] });
  it.each([
    [{ installers: "delete", old_archives: "archive" }, 0, "All on my picks"],
    [{ installers: "keep", old_archives: "archive" }, 1, "Reset to my picks (1 changed)"],
    [{ installers: "keep", old_archives: "keep" }, 2, "Reset to my picks (2 changed)"],
  ])("%j", (answers, n, label) => {
    expect(changed_count(a, answers)).toBe(n);
    expect(reset_label(n)).toBe(label);
  });
  it("resets to the suggestions and labels answers", () => {
    expect(suggested_answers(a)).toEqual({ installers: "delete", old_archives: "archive" });
    expect(["keep", "offload", "delete"].map(answer_label)).toEqual(["Keep", "To disk", "Delete"]);
  });
  it.each([
    [["a", "b"], 2, "a · b"],
    [["a", "b", "c", "d"], 57, "a · b · c · d · +53"],
  ])("samples %j of %d", (samples, count, line) => {
    expect(samples_line({ ...question("q", 1), samples, count })).toBe(line);
  });
  // The style sheet holds the colours; an answer only names one.
  it.each(Object.keys(answer_labels))("%s takes a colour the theme defines", (id) => {
    const name = /^var\((--sk-[a-z-]+)\)$/.exec(answer_color(id))?.[1];
    expect(tokens).toMatch(new RegExp(`^\\s*${name}: #[0-9a-f]{6};$`, "m"));
  });
  it("colours an answer it does not know as kept", () => {
    expect(answer_color("maybe")).toBe(answer_color("keep"));
  });
});
