import { describe, expect, it } from "vitest";
import { CountUp, type Frames } from "./count-up";

// Frames that run only when the test says so.
class TestFrames implements Frames {
  t = 0;
  private queue = new Map<number, (t: number) => void>();
  private next = 1;
  now = () => this.t;
  request = (fn: (t: number) => void) => {
    this.queue.set(this.next, fn);
    return this.next++;
  };
  cancel = (h: number) => {
    this.queue.delete(h);
  };
  get waiting() {
    return this.queue.size;
  }
  at(t: number) {
    this.t = t;
    const fns = [...this.queue.values()];
    this.queue.clear();
    for (const fn of fns) fn(t);
  }
}

describe("CountUp", () => {
  it("eases out towards its target and stops there", () => {
    const frames = new TestFrames();
    const shown: number[] = [];
    const c = new CountUp((v) => shown.push(v), frames);
    c.set(100, 1000);
    frames.at(500);
    expect(c.value).toBeCloseTo(87.5, 9);
    frames.at(1000);
    expect(c.value).toBe(100);
    expect(frames.waiting).toBe(0);
  });

  it("turns back from the value reached, without a jump, when the target changes mid-run", () => {
    const frames = new TestFrames();
    const c = new CountUp(() => {}, frames);
    c.set(0, 1000);
    frames.at(0);
    c.set(100, 1000);
    frames.at(500);
    const reached = c.value;
    expect(reached).toBeCloseTo(87.5, 9);
    c.set(50, 1000);
    frames.at(500);
    expect(c.value).toBeCloseTo(reached, 9);
    frames.at(1000);
    expect(c.value).toBeCloseTo(reached + (50 - reached) * 0.875, 9);
    expect(c.value).toBeLessThan(reached);
    frames.at(1500);
    expect(c.value).toBe(50);
  });

  it("leaves the number still when the target equals the shown value", () => {
    const frames = new TestFrames();
    const shown: number[] = [];
    const c = new CountUp((v) => shown.push(v), frames);
    c.set(40, 100);
    frames.at(100);
    shown.length = 0;
    c.set(40, 100);
    frames.at(150);
    expect(shown.every((v) => v === 40)).toBe(true);
  });

  it("asks for no more frames once destroyed", () => {
    const frames = new TestFrames();
    const c = new CountUp(() => {}, frames);
    c.set(10, 1000);
    c.destroy();
    expect(frames.waiting).toBe(0);
  });
});
