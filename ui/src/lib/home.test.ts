import { afterEach, describe, expect, it } from "vitest";
import { set_home_prefix } from "./format";
import { history_detail, history_roots, history_state, saved_label, saved_tooltip, undo_message } from "./home";
import type { HistoryItem } from "./records";

afterEach(() => set_home_prefix(""));

const item = (over: Partial<HistoryItem> = {}): HistoryItem => ({
  started: 100,
  kept_at: 0,
  moved: 2,
  held: 3,
  roots: ["/home/me/Desktop", "/srv/x"],
  undone: false,
  blocked: null,
  ...over,
});

describe("saved scans", () => {
  it.each([
    ["/home/me", "/home/me", "Whole Mac"],
    ["/home/me", "/home/me/Downloads", "Downloads"],
    ["", "/home/me", "me"],
  ])("with home %j the root %s reads %s", (home, root, label) => {
    set_home_prefix(home);
    expect(saved_label({ root, finished: 0, files: 0, bytes: 0 })).toBe(label);
  });

  it("tells count and size in the tooltip", () => {
    expect(saved_tooltip({ root: "/x", finished: 0, files: 12345, bytes: 1_500_000 })).toBe(
      "12,345 files · 1.5 MB · re-check before anything changes",
    );
  });
});

describe("past clean-ups", () => {
  it("writes the roots home-shortened and the counts plain", () => {
    set_home_prefix("/home/me");
    const it = item({ moved: 1234, held: 5, kept_at: 1000 });
    expect(history_roots(it)).toEqual([
      { shown: "~/Desktop", full: "/home/me/Desktop" },
      { shown: "/srv/x", full: "/srv/x" },
    ]);
    expect(history_detail(it, 1000_000 + 30_000)).toBe("· 1234 moved, 5 to Trash · kept just now");
    // One chosen item the app set aside in parts is still one, and said once.
    expect(history_detail({ ...it, split: 1 }, 1000_000 + 30_000)).toBe(
      "· 1234 moved, 5 to Trash (1 in parts, around the app's own folder) · kept just now",
    );
  });

  it.each([
    ["undone, although blocked too", { undone: true, blocked: "Already put back" }, { text: "Put back" }],
    [
      "blocked",
      { blocked: "The Trash was emptied, so the deleted items are gone" },
      { text: "Can't undo", tooltip: "The Trash was emptied, so the deleted items are gone" },
    ],
    ["undoable", {}, null],
  ])("%s", (_, over, state) => {
    expect(history_state(item(over))).toEqual(state);
  });

  it.each([
    ["everything back", [], "Everything is back where it was."],
    ["three left behind", ["/a: gone", "/b: x", "/c: y"], "Most files are back. 3 could not be moved: /a: gone"],
    ["nothing back", ["/a: x", "/b: x", "/c: x", "/d: x", "/e: x"], "Nothing came back. 5 could not be moved: /a: x"],
  ])("after an undo with %s", (_, failures, text) => {
    expect(undo_message(item(), failures)).toBe(text);
  });
});
