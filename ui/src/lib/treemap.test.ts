import { describe, expect, it } from "vitest";
import { squarify, type Rect } from "./treemap";

const near = (r: Rect, x: number, y: number, w: number, h: number) => {
  expect(r.x).toBeCloseTo(x, 6);
  expect(r.y).toBeCloseTo(y, 6);
  expect(r.w).toBeCloseTo(w, 6);
  expect(r.h).toBeCloseTo(h, 6);
};

describe("squarify", () => {
  it("lays two equal values out as two columns", () => {
    const [a, b] = squarify([7, 7], 0, 0, 900, 380);
    near(a, 0, 0, 450, 380);
    near(b, 450, 0, 450, 380);
  });

  it("places a falling list in columns and strips", () => {
    const rects = squarify([60, 20, 10, 5, 3, 2], 0, 0, 900, 380);
    const expected = [
      [0, 0, 540, 380],
      [540, 0, 360, 190],
      [540, 190, 180, 190],
      [720, 190, 180, 95],
      [720, 285, 108, 95],
      [828, 285, 72, 95],
    ];
    expect(rects).toHaveLength(expected.length);
    rects.forEach((r, k) => near(r, ...(expected[k] as [number, number, number, number])));
  });

  it.each([
    ["all values zero", [0, 0], 0, 0, 900, 380],
    ["no width", [5, 3], 10, 20, 0, 380],
    ["no height", [5, 3], 10, 20, 900, -1],
  ])("gives empty boxes at the corner for %s", (_, values, x, y, w, h) => {
    for (const r of squarify(values as number[], x as number, y as number, w as number, h as number)) {
      expect(r).toEqual({ x, y, w: 0, h: 0 });
    }
  });

  it("gives trailing zeros an empty box at the free corner without using room", () => {
    const rects = squarify([5, 5, 0], 0, 0, 900, 380);
    expect(rects[2].w).toBe(0);
    expect(rects[2].h).toBe(0);
    expect(rects[0].w * rects[0].h + rects[1].w * rects[1].h).toBeCloseTo(900 * 380, 6);
  });

  // A simple generator so that the lists are the same on every run.
  function lists(): number[][] {
    let seed = 42;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const out: number[][] = [[1], [1000, 1], [9, 9, 9, 9, 9, 9, 9]];
    for (let n = 2; n < 45; n += 3) {
      out.push(Array.from({ length: n }, () => Math.floor(rnd() ** 3 * 1e9) + 1).sort((a, b) => b - a));
    }
    return out;
  }

  it.each(lists().map((l) => [l.length, l]))(
    "keeps areas proportional, inside the box and apart (%d values)",
    (_, values) => {
      const list = values as number[];
      const [X, Y, W, H] = [3, 7, 900, 380];
      const rects = squarify(list, X, Y, W, H);
      expect(rects).toHaveLength(list.length);
      const sum = list.reduce((a, v) => a + v, 0);
      rects.forEach((r, k) => {
        expect((r.w * r.h) / (W * H)).toBeCloseTo(list[k] / sum, 9);
        expect(r.x).toBeGreaterThanOrEqual(X - 1e-6);
        expect(r.y).toBeGreaterThanOrEqual(Y - 1e-6);
        expect(r.x + r.w).toBeLessThanOrEqual(X + W + 1e-6);
        expect(r.y + r.h).toBeLessThanOrEqual(Y + H + 1e-6);
      });
      for (let a = 0; a < rects.length; a++) {
        for (let b = a + 1; b < rects.length; b++) {
          const p = rects[a];
          const q = rects[b];
          const ox = Math.min(p.x + p.w, q.x + q.w) - Math.max(p.x, q.x);
          const oy = Math.min(p.y + p.h, q.y + q.h) - Math.max(p.y, q.y);
          expect(ox <= 1e-6 || oy <= 1e-6).toBe(true);
        }
      }
    },
  );
});
