import { describe, expect, it } from "vitest";
import { answer_label, changed_count, reset_label, samples_line, suggested_answers } from "./ask";
import { analysis, question } from "./test-records";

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
});
