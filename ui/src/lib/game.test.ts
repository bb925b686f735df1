import { describe, expect, it } from "vitest";
import { new_game, read_best, restart, spawn_interval, spawn_kind, step, type Game, type Item } from "./game";

// Holds the spawn timer off so that only the placed items move.
function quiet(over: Partial<Game> = {}): Game {
  return { ...new_game(0), spawn: 1e9, last: 0, ...over };
}

function item(kind: Item["kind"], x = 190, y = 210): Item {
  return { id: 1, x, y, v: 0, kind, icon: 0, spin: 0 };
}

const never = () => 0.5;

describe("spawning", () => {
  it.each([
    [1, 0, 0.49],
    [1, 0.999999, 0.91],
    [10, 0, 0.175],
    [10, 0.999999, 0.325],
    [40, 0.5, 0.25],
  ])("at level %d with r %d the next item waits %d s", (level, r, seconds) => {
    expect(spawn_interval(level, r)).toBeCloseTo(seconds, 5);
  });

  it.each([
    [1, 0.039, "gold"],
    [1, 0.04, "keep"],
    [1, 0.3199, "keep"],
    [1, 0.32, "junk"],
    [8, 0.4499, "keep"],
    [8, 0.45, "junk"],
    [20, 0.45, "junk"],
  ])("at level %d, r %d gives %s", (level, r, kind) => {
    expect(spawn_kind(level, r)).toBe(kind);
  });

  it("drops the first item at the very first frame", () => {
    const g = new_game(0);
    step(g, 1000, never, () => {});
    expect(g.items).toHaveLength(1);
    expect(g.items[0].y).toBe(-20);
  });
});

describe("catching", () => {
  it.each([
    ["the first junk", "junk", 0, 1, "+1", 1],
    ["the fifth junk in a row", "junk", 4, 2, "+2 x2", 5],
    ["a star at combo 4", "gold", 4, 10, "+10 slow-mo!", 5],
    ["a star", "gold", 0, 5, "+5 slow-mo!", 1],
  ] as const)("%s", (_, kind, combo, points, text, combo_after) => {
    const g = quiet({ combo, items: [item(kind)] });
    step(g, 16, never, () => {});
    expect(g.score).toBe(points);
    expect(g.combo).toBe(combo_after);
    expect(g.floaters.map((f) => [f.text, f.good])).toEqual([[text, true]]);
    expect(g.items).toEqual([]);
    expect(g.slow).toBe(kind === "gold" ? 3 : 0);
  });

  it("costs a life and the combo for a keeper, also in slow motion", () => {
    const g = quiet({ combo: 7, slow: 2, items: [item("keep")] });
    step(g, 16, never, () => {});
    expect(g.lives).toBe(2);
    expect(g.combo).toBe(0);
    expect(g.shake).toBe(0.3);
    expect(g.floaters[0]).toMatchObject({ text: "Oops! keep that", good: false });
  });

  it("misses an item beside the bin", () => {
    const g = quiet({ items: [item("junk", 190 + 38)] });
    step(g, 16, never, () => {});
    expect(g.score).toBe(0);
    expect(g.items).toHaveLength(1);
  });

  it.each([
    ["junk", 0],
    ["keep", 3],
    ["gold", 3],
  ] as const)("a %s item falling past leaves the combo at %d", (kind, combo) => {
    const g = quiet({ combo: 3, items: [item(kind, 20, 259)] });
    g.items[0].v = 100;
    step(g, 16, never, () => {});
    expect(g.items).toEqual([]);
    expect(g.combo).toBe(combo);
  });
});

describe("time", () => {
  it("caps a long gap between frames and slows down during slow motion", () => {
    const g = quiet({ items: [{ ...item("junk", 20, 0), v: 100 }] });
    step(g, 5000, never, () => {});
    expect(g.items[0].y).toBeCloseTo(5, 9);
    g.slow = 3;
    step(g, 5050, never, () => {});
    expect(g.items[0].y).toBeCloseTo(5 + 100 * 0.05 * 0.45, 9);
    expect(g.slow).toBeCloseTo(3 - 0.05 * 0.45, 9);
  });

  it("moves the bin by the held keys within its limits", () => {
    const g = quiet({ left: true });
    step(g, 50, never, () => {});
    expect(g.bin).toBeCloseTo(190 - 18, 9);
    g.bin = 40;
    step(g, 100, never, () => {});
    expect(g.bin).toBe(30);
    g.left = false;
    g.right = true;
    g.bin = 345;
    step(g, 150, never, () => {});
    expect(g.bin).toBe(350);
  });
});

describe("game over", () => {
  it.each([
    ["a new best", 12, 9, true, 12],
    ["a score equal to the best", 9, 9, false, 9],
    ["a score of 0", 0, 9, false, 9],
  ])("%s", (_, score, best, saved, best_after) => {
    const g = quiet({ lives: 1, score, best, items: [item("keep")] });
    const writes: number[] = [];
    step(g, 16, never, (b) => writes.push(b));
    expect(g.over).toBe(true);
    expect(writes).toEqual(saved ? [best_after] : []);
    expect(g.best).toBe(best_after);
  });

  it("stands still while over and restarts with three lives, keeping bin and best", () => {
    const g = quiet({
      over: true,
      lives: 0,
      score: 4,
      bin: 77,
      best: 20,
      counter: 9,
      items: [{ ...item("junk", 20, 50), v: 100 }],
    });
    step(g, 40, never, () => {});
    expect(g.items[0].y).toBe(50);
    restart(g);
    expect(g).toMatchObject({
      over: false,
      lives: 3,
      score: 0,
      combo: 0,
      level: 1,
      bin: 77,
      best: 20,
      counter: 9,
      items: [],
    });
  });
});

describe("read_best", () => {
  it.each([
    [null, 0],
    ["", 0],
    ["17", 17],
    ["junk", 0],
    ["-3", 0],
  ])("%j reads %d", (text, best) => {
    expect(read_best(text)).toBe(best);
  });
});
