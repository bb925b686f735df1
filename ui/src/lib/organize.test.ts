import { describe, expect, it } from "vitest";
import { ask_line, card_description, folder_scale, intro_text, intro_title } from "./organize";
import { analysis, move, style } from "./test-records";

describe("organize texts", () => {
  it.each([
    [
      0,
      0,
      "In Desktop, Downloads. Each card is a preview of the folders I'd make. Hidden and system files are never touched.",
    ],
    [
      2,
      0,
      "In Desktop, Downloads. Each card is a preview of the folders I'd make. Hidden and system files are never touched; 2 of your own folders stay exactly as they are (files can go into your folders, never out of them).",
    ],
    [
      1,
      3,
      "In Desktop, Downloads. Each card is a preview of the folders I'd make. Hidden and system files are never touched; 1 of your own folders and 3 code projects stay exactly as they are (files can go into your folders, never out of them).",
    ],
  ])("%d folders, %d projects", (kept_folders, kept_projects, text) => {
    expect(intro_text(analysis({ organize_roots: ["/u/Desktop", "/u/Downloads/"], kept_folders, kept_projects }))).toBe(
      text,
    );
  });
  it("counts and scales", () => {
    expect(intro_title(analysis({ organize_files: 1234 }))).toBe("How should I sort 1,234 loose files?");
    const s = style("type", [move("/a", "/b")], ["Images"]);
    expect(ask_line(s)).toBe("1 item into 1 folder.");
    // An AI style may move files under a label that has no folder entry.
    const ai = style(
      "ai",
      [move("/a", "/T/a", "Taxes"), move("/b", "/T/b", "Taxes"), move("/c", "/M/c", "Misc")],
      ["Taxes"],
    );
    expect(ask_line(ai)).toBe("3 items into 2 folders.");
    expect(folder_scale({ ...s, folders: s.folders.map((f) => ({ ...f, count: 0 })) })).toBe(1);
  });
});

describe("a style card read by a screen reader", () => {
  it("is described by its blurb and its folder list as it shows it", () => {
    const s = style("type", [move("/a", "/D/a", "Documents")], ["Documents", "Images", "A", "B", "C", "D", "E", "F"]);
    s.title = "By type";
    s.blurb = "One folder per kind of file.";
    s.folders[0].count = 7;
    s.folders[1].existing = true;
    expect(card_description(s)).toBe(
      "One folder per kind of file. Documents 7, Images (yours) 1, A 1, B 1, C 1, D 1, + 2 more folders",
    );
  });
});
