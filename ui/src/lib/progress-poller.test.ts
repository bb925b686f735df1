import { describe, expect, it } from "vitest";
import { found_dirs } from "./test-records";
import { ProgressPoller } from "./progress-poller";
import type { ProgressSnapshot } from "./records";
import { EMPTY_SNAPSHOT } from "./scanning";

const snap = (over: Partial<ProgressSnapshot>): ProgressSnapshot => ({ ...EMPTY_SNAPSHOT, ...over });

describe("ProgressPoller", () => {
  function setup() {
    const sent: { since: number; answer: (s: ProgressSnapshot) => void; fail: () => void }[] = [];
    const got: [number, number][] = [];
    const poller = new ProgressPoller(
      (since) => new Promise((res, rej) => sent.push({ since, answer: res, fail: () => rej("x") })),
      (s, before) => got.push([s.found_total, before]),
    );
    return { poller, sent, got };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("sends no second poll while one is out, and asks from where the last answer ended", async () => {
    const { poller, sent, got } = setup();
    poller.tick();
    poller.tick();
    poller.tick();
    expect(sent.map((s) => s.since)).toEqual([0]);
    sent[0].answer(snap({ found_total: 5, found: found_dirs(0, 5) }));
    await settle();
    poller.tick();
    expect(sent.map((s) => s.since)).toEqual([0, 5]);
    expect(got).toEqual([[5, 0]]);
  });

  it("tries again after a failed poll from the same place", async () => {
    const { poller, sent } = setup();
    poller.tick();
    sent[0].fail();
    await settle();
    poller.tick();
    expect(sent.map((s) => s.since)).toEqual([0, 0]);
  });

  it("drops an answer that arrives after it was stopped", async () => {
    const { poller, sent, got } = setup();
    poller.tick();
    poller.stop();
    sent[0].answer(snap({ found: found_dirs(0, 2) }));
    await settle();
    poller.tick();
    expect(got).toEqual([]);
    expect(sent).toHaveLength(1);
  });
});
