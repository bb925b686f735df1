// "Sweepkin Rush": the rules of the catching game, apart from its drawing.

export const FIELD_W = 380;
export const FIELD_H = 240;
export const BIN_MIN = 30;
export const BIN_MAX = 350;
const BIN_SPEED = 360;

export type ItemKind = "gold" | "keep" | "junk";

export const ICON_COUNT: Record<ItemKind, number> = { junk: 4, keep: 2, gold: 1 };

export interface Item {
  id: number;
  x: number;
  y: number;
  v: number;
  kind: ItemKind;
  icon: number;
  spin: number;
}

export interface Floater {
  item: number;
  x: number;
  y: number;
  text: string;
  good: boolean;
  made: number;
}

export interface Game {
  items: Item[];
  floaters: Floater[];
  bin: number;
  score: number;
  combo: number;
  lives: number;
  level: number;
  slow: number;
  shake: number;
  over: boolean;
  counter: number;
  spawn: number;
  best: number;
  left: boolean;
  right: boolean;
  last: number | null;
}

export function new_game(best: number): Game {
  return {
    items: [],
    floaters: [],
    bin: 190,
    score: 0,
    combo: 0,
    lives: 3,
    level: 1,
    slow: 0,
    shake: 0,
    over: false,
    counter: 0,
    spawn: 0,
    best,
    left: false,
    right: false,
    last: null,
  };
}

/** A fresh round after game over; the bin, the item counter and the best score carry over. */
export function restart(g: Game): void {
  g.items = [];
  g.floaters = [];
  g.score = 0;
  g.combo = 0;
  g.lives = 3;
  g.level = 1;
  g.slow = 0;
  g.shake = 0;
  g.over = false;
}

export function clamp_bin(x: number): number {
  return Math.min(BIN_MAX, Math.max(BIN_MIN, x));
}

export function multiplier(combo: number): number {
  return 1 + Math.floor(combo / 5);
}

export function spawn_interval(level: number, r: number): number {
  return Math.max(0.25, 0.75 - 0.05 * level) * (0.7 + 0.6 * r);
}

export function spawn_kind(level: number, r: number): ItemKind {
  if (r < 0.04) return "gold";
  if (r < 0.3 + Math.min(0.15, 0.02 * level)) return "keep";
  return "junk";
}

/**
 * One display frame at time `now` (milliseconds). `save_best` is told a new
 * best score when a game ends above the old one.
 */
export function step(g: Game, now: number, random: () => number, save_best: (best: number) => void): void {
  let dt = g.last === null ? 0 : Math.min(0.05, (now - g.last) / 1000);
  g.last = now;
  if (dt < 0) dt = 0;
  if (g.slow > 0) dt *= 0.45;
  if (g.over) return;

  g.slow = Math.max(0, g.slow - dt);
  g.shake = Math.max(0, g.shake - dt);
  g.level = 1 + Math.floor(g.score / 15);

  g.spawn -= dt;
  if (g.spawn <= 0) {
    g.spawn = spawn_interval(g.level, random());
    const kind = spawn_kind(g.level, random());
    g.counter += 1;
    g.items.push({
      id: g.counter,
      kind,
      x: 16 + 348 * random(),
      y: -20,
      v: 80 + 18 * g.level + 50 * random(),
      icon: Math.floor(random() * ICON_COUNT[kind]),
      spin: (random() - 0.5) * 6,
    });
  }

  if (g.left) g.bin = Math.max(BIN_MIN, g.bin - BIN_SPEED * dt);
  if (g.right) g.bin = Math.min(BIN_MAX, g.bin + BIN_SPEED * dt);

  const kept: Item[] = [];
  for (const it of g.items) {
    it.y += it.v * dt;
    if (it.y > 202 && it.y < 228 && Math.abs(it.x - g.bin) < 38) {
      catch_item(g, it, now, save_best);
      continue;
    }
    if (it.y >= 260) {
      if (it.kind === "junk") g.combo = 0;
      continue;
    }
    kept.push(it);
  }
  g.items = kept;

  g.floaters = g.floaters.filter((f) => now - f.made < 700);
}

function catch_item(g: Game, it: Item, now: number, save_best: (best: number) => void): void {
  if (it.kind === "keep") {
    g.lives -= 1;
    g.combo = 0;
    g.shake = 0.3;
    g.floaters.push({ item: it.id, x: it.x, y: it.y, text: "Oops! keep that", good: false, made: now });
    if (g.lives <= 0) {
      g.over = true;
      if (g.score > g.best) {
        g.best = g.score;
        save_best(g.best);
      }
    }
    return;
  }
  g.combo += 1;
  const m = multiplier(g.combo);
  const points = (it.kind === "gold" ? 5 : 1) * m;
  g.score += points;
  let text = `+${points}`;
  if (it.kind === "gold") {
    g.slow = 3;
    text = `+${points} slow-mo!`;
  } else if (m > 1) {
    text = `+${points} x${m}`;
  }
  g.floaters.push({ item: it.id, x: it.x, y: it.y, text, good: true, made: now });
}

/** The best score kept in local storage; 0 when absent, empty or unreadable. */
export function read_best(text: string | null): number {
  if (text === null || text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}
