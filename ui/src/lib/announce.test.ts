import { describe, expect, it } from "vitest";
import { Announcer, sentences } from "./announce.svelte";

describe("the page's voice", () => {
  it("counts every saying, so that the same words twice are drawn and heard twice; says nothing for blank text", () => {
    const a = new Announcer();
    a.say("Everything is back where it was.");
    a.say("Everything is back where it was.");
    expect([a.text, a.said]).toEqual(["Everything is back where it was.", 2]);
    a.say("  ");
    expect(a.said).toBe(2);
  });

  it("joins the view's texts as sentences, leaving out the absent ones", () => {
    expect(sentences(["Done. Have a look before I finish", "3 files moved. Nothing has been deleted.", null, ""])).toBe(
      "Done. Have a look before I finish. 3 files moved. Nothing has been deleted.",
    );
    expect(sentences(["Scanning…", "Files checked: 3"])).toBe("Scanning… Files checked: 3.");
  });
});
