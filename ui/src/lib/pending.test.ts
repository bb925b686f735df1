import { afterEach, describe, expect, it } from "vitest";
import { set_home_prefix } from "./format";
import { pending } from "./test-records";
import {
  errors_line,
  keep_label,
  moved_line,
  not_done_list,
  pending_heading,
  pill_text,
  skipped_line,
} from "./pending";

afterEach(() => set_home_prefix(""));

describe("texts", () => {
  it.each([
    [pending(), false, "1,234 files moved into their new folders and 3 items set aside. Nothing has been deleted."],
    [pending({ held: 0 }), false, "1,234 files moved into their new folders. Nothing has been deleted."],
    [
      pending({ held: 3, split: 1 }),
      false,
      "1,234 files moved into their new folders and 3 items set aside (1 in parts, around the app's own folder). Nothing has been deleted.",
    ],
    [pending(), true, "Some items are still in their new places. Nothing has been deleted."],
  ])("moved line %#", (p, partial, line) => expect(moved_line(p, partial)).toBe(line));

  // A clean-up still carried out, or cut short, is never called done.
  it.each([
    [
      pending({ moved: 700, held: 50, carrying_out: "running", planned: 1551 }),
      "Still moving your files",
      "750 of 1,551 items done so far. Nothing has been deleted. You can keep it or put it back once it has finished.",
    ],
    [
      // A keep or a put back under way: no plan counted.
      pending({ carrying_out: "running" }),
      "Still moving your files",
      "The clean-up is still being finished or put back. Nothing has been deleted. This changes by itself once it has ended.",
    ],
    [
      // An undo of a kept clean-up under way.
      pending({ carrying_out: "running", undoing: true }),
      "Still moving your files",
      "The clean-up is still being undone. This changes by itself once it has ended.",
    ],
    [
      pending({ moved: 200, held: 12, carrying_out: "stopped", planned: 1551 }),
      "The clean-up stopped part way",
      "212 of 1,551 items were done before the app stopped; the rest stayed where they were. Nothing has been deleted.",
    ],
    [
      pending(),
      "Done. Have a look before I finish",
      "1,234 files moved into their new folders and 3 items set aside. Nothing has been deleted.",
    ],
  ] as const)("heading and counts while under way %#", (p, heading, line) => {
    expect(pending_heading(p)).toBe(heading);
    expect(moved_line(p, false)).toBe(line);
  });

  const AWAY =
    "cannot be done as planned: it lies on another disk than the holding folder in your home folder, so it cannot be set aside";
  // The line says why the items were skipped, each reason the check gave once, as the review's list of skips does.
  it.each([
    [["protected"], "2 items were skipped for safety (protected)."],
    [["protected", "listed twice"], "2 items were skipped for safety (protected or listed twice)."],
    [
      ["missing", "git work", "outside the scanned folder"],
      "2 items were skipped for safety (missing, git work, or outside the scanned folder).",
    ],
    [[AWAY], `2 items were skipped for safety (${AWAY}).`],
    [["protected", AWAY], `2 items were skipped for safety (protected; or ${AWAY}).`],
    [["a", "b", "c", "d", "e"], "2 items were skipped for safety (a, b, c, or 2 other reasons)."],
    [[], "2 items were skipped for safety."],
  ])("skipped line %#", (why, line) => expect(skipped_line(pending({ skipped: 2, skipped_why: why }))).toBe(line));

  it("says nothing of skips or errors after a restart", () => {
    expect(errors_line(pending({ errors: ["/a: busy", "/b: busy"] }))).toBe(
      "2 items could not be moved and stayed where they were.",
    );
    expect(skipped_line(pending())).toBeNull();
    expect(errors_line(pending())).toBeNull();
  });

  // Nothing waits for the person while a clean-up is under way: the pill says what runs.
  it.each([
    [null, "none", "Nothing changes without your OK"],
    [pending(), "none", "Waiting for your OK"],
    [pending({ carrying_out: "stopped", planned: 9 }), "none", "Waiting for your OK"],
    [pending({ carrying_out: "running", planned: 9 }), "none", "Moving your files…"],
    [pending({ carrying_out: "running" }), "none", "Finishing or putting back…"],
    [pending({ carrying_out: "running", undoing: true }), "none", "Undoing the clean-up…"],
    [pending(), "keep", "Finishing the clean-up…"],
    [pending(), "put_back", "Putting everything back…"],
  ] as const)("top pill %#", (p, finishing, text) => expect(pill_text(p, finishing)).toBe(text));

  it.each([
    [pending(), false, "none", false, "Looks good, keep it"],
    [pending(), true, "none", false, "Yes: send 3 set-aside items to the Trash"],
    [pending({ held: 1 }), true, "none", false, "Yes: send 1 set-aside item to the Trash"],
    [pending({ held: 0 }), true, "none", false, "Yes, keep it"],
    [pending(), true, "keep", false, "Finishing…"],
    [pending(), false, "none", true, "Keep what is left"],
    [pending(), true, "none", true, "Yes, keep it"],
  ] as const)("keep button %#", (p, armed, running, partial, label) => {
    expect(keep_label(p, armed, running, partial)).toBe(label);
  });
});

describe("the items that could not be carried out", () => {
  it("lists each item from the home folder with the reason the back end gave", () => {
    set_home_prefix("/home/me");
    const p = pending({
      errors: [
        "/home/me/Documents/Backup/trip1.jpg: not carried out, because it or the copy that stays changed since the scan",
        "/home/me/Desktop/x.png: “/home/me/Desktop/Images” is not a folder",
        "/srv/x.bin: busy",
        "the journal could not be written",
      ],
    });
    expect(not_done_list(p)).toEqual([
      {
        path: "/home/me/Documents/Backup/trip1.jpg",
        shown: "~/Documents/Backup/trip1.jpg",
        reason: "not carried out, because it or the copy that stays changed since the scan",
      },
      { path: "/home/me/Desktop/x.png", shown: "~/Desktop/x.png", reason: "“~/Desktop/Images” is not a folder" },
      { path: "/srv/x.bin", shown: "/srv/x.bin", reason: "busy" },
      { path: "", shown: "", reason: "the journal could not be written" },
    ]);
    expect(not_done_list(pending())).toEqual([]);
  });
});
