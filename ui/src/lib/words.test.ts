import { describe, expect, it } from "vitest";
import { words_for, type Words } from "./words";

// Every text of the table, the functions filled in with a sample.
function texts(w: Words): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(w))
    out[key] = typeof value === "function" ? (value as (x: string) => string)("X") : value;
  return out;
}

describe("platform words", () => {
  it.each([
    [
      "macos",
      {
        scan_whole: "Scan my whole Mac",
        home_title: "Let the sweepkin tidy up your Mac",
        fda_title: "Let the sweepkin see your whole Mac",
        whole_place: "Your whole Mac (home folder)",
        whole_saved: "Whole Mac",
        show_in_files: "Show in Finder",
        show_item_in_files: "Show X in Finder",
        files_link: "Finder",
        open_in_files: "Open X in Finder",
        review_note:
          "Files move into place so you can check them in Finder. Nothing is deleted: removals wait in a holding folder until you say Keep. “Put everything back” undoes it all.",
        sign_in_tooltip: "Opens Terminal with: X",
        preview_tooltip: "Preview (Quick Look)",
      },
    ],
    [
      "linux",
      {
        scan_whole: "Scan my whole computer",
        home_title: "Let the sweepkin tidy up your computer",
        fda_title: "Let the sweepkin see your whole computer",
        whole_place: "Your whole computer (home folder)",
        whole_saved: "Whole computer",
        show_in_files: "Show in Files",
        show_item_in_files: "Show X in Files",
        files_link: "Files",
        open_in_files: "Open X in Files",
        review_note:
          "Files move into place so you can check them in the file manager. Nothing is deleted: removals wait in a holding folder until you say Keep. “Put everything back” undoes it all.",
        sign_in_tooltip: "Opens a terminal with: X",
        preview_tooltip: "Open in its usual app",
      },
    ],
  ])("%s says its own texts", (platform, expected) => {
    expect(texts(words_for(platform))).toEqual(expected);
  });

  it("names no Mac program on Linux", () => {
    for (const text of Object.values(texts(words_for("linux"))))
      expect(text).not.toMatch(/\bMac\b|Finder|Terminal|Quick Look/);
  });

  it.each([undefined, "", "windows"])("keeps the Mac's texts for an unknown system %j", (platform) => {
    expect(texts(words_for(platform))).toEqual(texts(words_for("macos")));
  });
});
