// Which control the keyboard moves to: round a dialog's controls, along a
// radio group, and between the boxes of the treemap.

import type { Rect } from "./treemap";

/** True for the Tab key; Shift-Tab may come as another key name (GTK's left tab) with the Tab key's code. */
export function is_tab(e: { key: string; code?: string; keyCode?: number }): boolean {
  return e.key === "Tab" || e.code === "Tab" || e.keyCode === 9;
}

/**
 * The control a Tab press moves to inside a dialog, or null when the browser's
 * own move stays inside: from the last it goes round to the first, from the
 * first backwards to the last, and from outside to the first (last backwards).
 */
export function trap_next(count: number, at: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (at < 0) return backwards ? count - 1 : 0;
  if (backwards && at === 0) return count - 1;
  if (!backwards && at === count - 1) return 0;
  return null;
}

/** The option an arrow key chooses in a radio group of `count`, going round at the ends; null for other keys. */
export function radio_next(count: number, at: number, key: string): number | null {
  if (count === 0) return null;
  if (key === "ArrowRight" || key === "ArrowDown") return at < 0 ? 0 : (at + 1) % count;
  if (key === "ArrowLeft" || key === "ArrowUp") return at < 0 ? count - 1 : (at - 1 + count) % count;
  return null;
}

/**
 * The box an arrow key moves to from box `at`: among the boxes that lie wholly
 * past its edge in that direction, the one whose facing edge is nearest,
 * boxes that share some of its span across the move first; null when none.
 * Home and End go to the first and the last box.
 */
export function box_next(rects: readonly Rect[], at: number, key: string): number | null {
  if (rects.length === 0) return null;
  if (key === "Home") return 0;
  if (key === "End") return rects.length - 1;
  const from = rects[at];
  if (!from) return null;
  const EPS = 0.5;
  const horizontal = key === "ArrowLeft" || key === "ArrowRight";
  if (!horizontal && key !== "ArrowUp" && key !== "ArrowDown") return null;
  let best: number | null = null;
  let best_score: [number, number, number] = [Infinity, Infinity, Infinity];
  rects.forEach((r, i) => {
    if (i === at || r.w <= 0 || r.h <= 0) return;
    let gap: number;
    if (key === "ArrowRight") gap = r.x - (from.x + from.w);
    else if (key === "ArrowLeft") gap = from.x - (r.x + r.w);
    else if (key === "ArrowDown") gap = r.y - (from.y + from.h);
    else gap = from.y - (r.y + r.h);
    if (gap < -EPS) return;
    // How much of the span across the move the two share, and how far apart their centres lie across it.
    const [a0, a1, b0, b1] = horizontal
      ? [from.y, from.y + from.h, r.y, r.y + r.h]
      : [from.x, from.x + from.w, r.x, r.x + r.w];
    const shared = Math.min(a1, b1) - Math.max(a0, b0);
    const apart = Math.abs((a0 + a1) / 2 - (b0 + b1) / 2);
    const score: [number, number, number] = [shared > EPS ? 0 : 1, Math.max(0, gap), apart];
    if (
      score[0] < best_score[0] ||
      (score[0] === best_score[0] &&
        (score[1] < best_score[1] - EPS || (Math.abs(score[1] - best_score[1]) <= EPS && score[2] < best_score[2])))
    ) {
      best = i;
      best_score = score;
    }
  });
  return best;
}

/** A cell of a list whose rows hold up to two controls: column 0 a link (absent on some rows), column 1 a button. */
export interface Cell {
  row: number;
  col: 0 | 1;
}

/** The cell that holds the list's one Tab stop: `at` when it exists, else the nearest control of its row, else the first. */
export function list_stop(links: readonly boolean[], at: Cell): Cell | null {
  if (links.length === 0) return null;
  const row = Math.min(Math.max(at.row, 0), links.length - 1);
  return { row, col: at.col === 0 && links[row] ? 0 : 1 };
}

/**
 * The cell an arrow key moves to in such a list (`links[r]`: row r has its
 * link): Up and Down to the row before or after, in the same column where it
 * can; Left and Right between a row's link and its button; Home and End to
 * the first and last row. Null for other keys and at the ends.
 */
export function list_next(links: readonly boolean[], at: Cell, key: string): Cell | null {
  const n = links.length;
  if (n === 0) return null;
  const go = (row: number): Cell | null => (row < 0 || row >= n ? null : list_stop(links, { row, col: at.col }));
  if (key === "ArrowDown") return go(at.row + 1);
  if (key === "ArrowUp") return go(at.row - 1);
  if (key === "Home") return go(0);
  if (key === "End") return go(n - 1);
  if (key === "ArrowRight") return at.col === 0 ? { row: at.row, col: 1 } : null;
  if (key === "ArrowLeft") return at.col === 1 && links[at.row] ? { row: at.row, col: 0 } : null;
  return null;
}
