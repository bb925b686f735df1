import { afterEach, describe, expect, it } from "vitest";
import { set_home_prefix } from "./format";
import {
  back_answer,
  back_line,
  history_detail,
  history_roots,
  history_state,
  saved_label,
  saved_tooltip,
} from "./home";
import type { HistoryItem } from "./records";
import { back } from "./test-records";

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
    // An undo that left items out says where they are, until one brings them back.
    expect(history_detail({ ...it, left: 2 }, 1000_000 + 30_000)).toBe(
      "· 1234 moved, 5 to Trash · kept just now · 2 items are not back yet, still where the clean-up put them or in ~/Sweepkin Holding",
    );
    expect(history_detail({ ...it, left: 2, undone: true }, 1000_000 + 30_000)).toBe(
      "· 1234 moved, 5 to Trash · kept just now",
    );
  });

  it.each([
    ["undone, although blocked too", { undone: true, blocked: "Already put back" }, { text: "Put back" }],
    ["undone, one item left out", { undone: true, left: 1 }, { text: "Undone, 1 item left where it was" }],
    ["undone, items left out", { undone: true, left: 1200 }, { text: "Undone, 1,200 items left where they were" }],
    [
      "blocked",
      { blocked: "The Trash was emptied, so the deleted items are gone" },
      { text: "Can't undo", tooltip: "The Trash was emptied, so the deleted items are gone" },
    ],
    ["undoable", {}, null],
  ])("%s", (_, over, state) => {
    expect(history_state(item(over))).toEqual(state);
  });

  // Counts are of the person's items; a failure names one entry, however many an item had.
  it.each([
    ["everything back", back(), true, "Everything is back where it was."],
    [
      "only files made again",
      back({ made_again: 70 }),
      true,
      "70 files had been made again; the older copies went to the Trash. Everything else is back where it was.",
    ],
    [
      "one made again",
      back({ made_again: 1 }),
      false,
      "1 file had been made again; the older copy went to the Trash. Everything else is back where it was.",
    ],
    [
      "made again while others keep the put back waiting",
      back({ back: 4, not_back: 1, made_again: 3, finished: false, failures: ["/home/me/a: busy"] }),
      false,
      "4 of 5 items are back where they were. Could not go back: ~/a: busy.",
    ],
    [
      "items whose own texts say they could not go back",
      back({
        back: 1,
        not_back: 2,
        finished: false,
        failures: [
          "/home/me/a: could not go back, something else now stands at /home/me/a",
          "/home/me/b: could not go back",
        ],
      }),
      false,
      "1 of 3 items is back where it was. Could not go back: ~/a: something else now stands at ~/a; ~/b.",
    ],
    [
      "nearly everything back, many entries of one item left",
      back({ back: 16, not_back: 1, failures: ["/a: x", "/b: x", "/c: x", "/d: x", "/e: x"] }),
      true,
      "16 of 17 items are back where they were. These stay where the clean-up left them: /a: x; /b: x; /c: x; and 2 more.",
    ],
    [
      "nothing back",
      back({ back: 0, not_back: 2, failures: ["/a: x"] }),
      true,
      "Nothing came back. It stays where the clean-up left it: /a: x.",
    ],
    [
      "words of the back end",
      back({
        back: 1,
        not_back: 1,
        notes: [
          "~/Docs/notes.txt was changed after the clean-up moved it, so it stays there",
          "some files inside ~/appcache had been deleted from the Trash",
        ],
      }),
      true,
      "1 of 2 items is back where it was. ~/Docs/notes.txt was changed after the clean-up moved it, so it stays there. Some files inside ~/appcache had been deleted from the Trash.",
    ],
  ])("after %s", (_, answer, undo, text) => {
    set_home_prefix("/home/me");
    expect(back_line(answer, undo)).toBe(text);
  });

  it("reads an answer of another shape as nothing said", () => {
    expect(back_answer(["/a: x"])).toEqual(back({ back: 0, finished: false }));
    expect(back_answer(back({ failures: ["/a: x"] }))).toEqual(back({ failures: ["/a: x"] }));
  });
});
