// The plan sheet's rules: destination groups, which of them are open, and
// where the hover preview goes.

import { base_name, short_path } from "./format";
import type { PlanMove } from "./records";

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

export const folder_of = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));
export const file_name = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * The number of folders a style's plan moves files into, counted as the sheet
 * groups them: each real destination folder once, so one label under two roots
 * is two folders. Every view that counts a style's folders uses this.
 */
export function plan_folder_count(style: { plan?: readonly { to: string }[] }): number {
  return new Set((style.plan ?? []).map((m) => folder_of(m.to))).size;
}

export interface MoveGroup {
  /** The real destination folder. */
  key: string;
  /** What the header shows. */
  label: string;
  moves: PlanMove[];
  existing: boolean;
}

/**
 * The moves that match the filter, grouped by their real destination folder,
 * most moves first. Two folders whose short names look alike are shown with
 * their whole path.
 */
export function group_moves(plan: PlanMove[], roots: string[], filter: string): MoveGroup[] {
  const f = filter.trim().toLowerCase();
  const groups = new Map<string, MoveGroup>();
  for (const m of plan) {
    if (f !== "" && !m.from.toLowerCase().includes(f) && !m.folder.toLowerCase().includes(f)) continue;
    const key = folder_of(m.to);
    let g = groups.get(key);
    if (!g) {
      g = { key, label: display_path(key, roots), moves: [], existing: m.into_existing };
      groups.set(key, g);
    }
    g.moves.push(m);
  }
  const list = [...groups.values()];
  const seen = new Map<string, number>();
  for (const g of list) seen.set(g.label, (seen.get(g.label) ?? 0) + 1);
  for (const g of list) if ((seen.get(g.label) ?? 0) > 1) g.label = short_path(g.key);
  // Array.prototype.sort is stable: equal groups keep their first-seen order.
  return list.sort((x, y) => y.moves.length - x.moves.length);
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
