import { describe, expect, it } from "vitest";
import { SETTLE_MS, SettledWords } from "./settled-words";
import { HandTimers } from "./test-records";

// Each step: "type" words (the words as they stand after that key), "pause", or "refuse" (the next say fails).
type Step = ["type", string] | ["pause"] | ["refuse"];

describe("words handed on once typing settles", () => {
  it.each<[string, Step[], string[]]>([
    [
      "nothing while the keys come",
      [
        ["type", "250 matching"],
        ["type", "31 matching"],
        ["type", "7 matching"],
      ],
      [],
    ],
    [
      "the words as they stand at the pause",
      [["type", "250 matching"], ["type", "7 matching"], ["pause"]],
      ["7 matching"],
    ],
    [
      "new words at each pause",
      [["type", "31 matching"], ["pause"], ["type", "7 matching"], ["pause"], ["type", "31 matching"], ["pause"]],
      ["31 matching", "7 matching", "31 matching"],
    ],
    [
      "the same words twice are handed on once",
      [["type", "7 matching"], ["pause"], ["type", "7 matching"], ["pause"]],
      ["7 matching"],
    ],
    ["empty words are never handed on", [["type", ""], ["pause"]], []],
    [
      "words after empty ones are new again",
      [["type", "7 matching"], ["pause"], ["type", ""], ["pause"], ["type", "7 matching"], ["pause"]],
      ["7 matching", "7 matching"],
    ],
    [
      "words refused stay unsaid until the next pause",
      [["type", "7 matching"], ["refuse"], ["pause"], ["type", "7 matching"], ["pause"]],
      ["7 matching"],
    ],
  ])("%s", (_, steps, heard) => {
    const c = new HandTimers();
    const said: string[] = [];
    let refuse = false;
    let now = "";
    const words = new SettledWords(c, (w) => {
      if (refuse) return (refuse = false);
      said.push(w);
      return true;
    });
    for (const step of steps) {
      if (step[0] === "type") {
        now = step[1];
        words.typed(() => now);
      } else if (step[0] === "refuse") refuse = true;
      else c.fire();
    }
    expect(said).toEqual(heard);
    // Only the last key's timer is ever waiting, for the settling time.
    expect(c.timers.size).toBeLessThanOrEqual(1);
    expect(new Set(c.waits)).toEqual(new Set(c.waits.length ? [SETTLE_MS] : []));
  });

  it("hands nothing on once stopped", () => {
    const c = new HandTimers();
    const said: string[] = [];
    const words = new SettledWords(c, (w) => (said.push(w), true));
    words.typed(() => "7 matching");
    words.stop();
    c.fire();
    expect(said).toEqual([]);
  });
});
