// The plan sheet's rules: destination groups, which of them are open, and
// where the hover preview goes. The plans it shows are read by `packed-reply.ts`.

import { base_name, short_path } from "./format";
import { file_name, plan_digest, style_digest } from "./packed-reply";
import type { PlanMove, Style } from "./records";

export { file_name };

/** The deepest organize root that holds the path, or null. */
function root_of(path: string, roots: string[]): string | null {
  let best: string | null = null;
  for (const r of roots) if (path.startsWith(r + "/") && (best === null || r.length > best.length)) best = r;
  return best;
}

export function display_path(path: string, roots: string[]): string {
  const r = root_of(path, roots);
  return r === null ? path : `${base_name(r)}/${path.slice(r.length + 1)}`;
}

export interface MoveGroup {
  /** The real destination folder. */
  key: string;
  /** What the header shows. */
  label: string;
  /** The positions of its moves in the plan, in plan order: a move's record is made only when drawn. */
  at: Int32Array;
  existing: boolean;
}

/**
 * The moves that match the filter, grouped by their real destination folder,
 * most moves first. Two folders whose short names look alike are shown with
 * their whole path. A style is grouped from its digest, so that a packed plan
 * of a million moves is counted and grouped without a record per move.
 */
export function group_moves(plan: readonly PlanMove[] | Style, roots: string[], filter: string): MoveGroup[] {
  const f = filter.trim().toLowerCase();
  const digest = Array.isArray(plan) ? plan_digest(plan as readonly PlanMove[]) : style_digest(plan as Style);
  const search = f === "" ? null : digest.search();
  const n = digest.length;
  const of_move = digest.folder_of_move;
  // Two walks over the numbers: how many moves each folder gets, in the order
  // folders are first met, then each move's position into its group.
  const counts = new Int32Array(digest.folders.length);
  const met: number[] = [];
  const kept = search ? new Uint8Array(n) : null;
  for (let k = 0; k < n; k++) {
    if (kept) {
      if (!search!.from[k].includes(f) && !search!.folder[k].includes(f)) continue;
      kept[k] = 1;
    }
    if (counts[of_move[k]]++ === 0) met.push(of_move[k]);
  }
  const group_of = new Int32Array(digest.folders.length);
  const list: MoveGroup[] = met.map((at, g) => {
    group_of[at] = g;
    return { key: digest.folders[at], label: "", at: new Int32Array(counts[at]), existing: false };
  });
  const filled = new Int32Array(list.length);
  for (let k = 0; k < n; k++) {
    if (kept && kept[k] === 0) continue;
    const g = group_of[of_move[k]];
    if (filled[g] === 0) list[g].existing = digest.into_existing(k);
    list[g].at[filled[g]++] = k;
  }
  const seen = new Map<string, number>();
  for (const g of list) {
    g.label = display_path(g.key, roots);
    seen.set(g.label, (seen.get(g.label) ?? 0) + 1);
  }
  for (const g of list) if ((seen.get(g.label) ?? 0) > 1) g.label = short_path(g.key);
  // Array.prototype.sort is stable: equal groups keep their first-seen order.
  return list.sort((x, y) => y.at.length - x.at.length);
}

export function is_open(
  group_count: number,
  filter: string,
  explicit: ReadonlyMap<string, boolean>,
  key: string,
): boolean {
  const set = explicit.get(key);
  if (set !== undefined) return set;
  return group_count <= 3 || filter !== "";
}

export const TILE_LIMIT = 300;
export const ROW_LIMIT = 500;

export function tile_title(m: PlanMove, roots: string[]): string {
  return `${display_path(m.from, roots)}\n→ ${display_path(m.to, roots)}\nClick to preview`;
}

/** The letters a box shows when a file has no picture. */
export function extension_text(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return path.slice(0, 4).toUpperCase();
  return path
    .slice(dot + 1)
    .slice(0, 4)
    .toUpperCase();
}

export function preview_position(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(x + 24, width - 340), top: Math.max(12, Math.min(y - 140, height - 340)) };
}
