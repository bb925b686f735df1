// The clean view's rules: how much of a delete group is picked, and how each
// control changes a group's pick.

import { all_pick, empty_pick, type GroupPick } from "./pick";
import { counted, format_count, format_items, format_size, plural } from "./format";
import type { Analysis, DeleteGroup } from "./records";

export type GroupState = "off" | "some" | "on";

const listed_bytes = (g: DeleteGroup) => g.items.reduce((s, i) => s + i.size, 0);

export function rest_bytes(g: DeleteGroup): number {
  return Math.max(0, g.bytes - listed_bytes(g));
}

export function rest_count(g: DeleteGroup): number {
  return Math.max(0, g.count - g.items.length);
}

/** The card's last row, for the items past the listed ones: "1 smaller item", "40 smaller items". */
export function rest_label(g: DeleteGroup): string {
  return counted(rest_count(g), "smaller item", "smaller items");
}

/** The AI button while the AI looks at the group's listed items (at most 150 of them). */
export function ai_busy_label(g: DeleteGroup, seconds: number): string {
  return `AI is checking ${counted(Math.min(150, g.items.length), "item", "items")}… ${seconds} s (usually ~10 s)`;
}

export function selected_bytes(g: DeleteGroup, pick: GroupPick | undefined): number {
  if (!pick) return 0;
  let sum = 0;
  for (const i of g.items) if (pick.paths.has(i.path)) sum += i.size;
  return pick.rest ? sum + rest_bytes(g) : sum;
}

export function selected_count(g: DeleteGroup, pick: GroupPick | undefined): number {
  if (!pick) return 0;
  let n = 0;
  for (const i of g.items) if (pick.paths.has(i.path)) n += 1;
  return pick.rest ? n + rest_count(g) : n;
}

// Counted in items, not bytes, so that a group of empty files can be picked.
export function group_state(g: DeleteGroup, pick: GroupPick | undefined): GroupState {
  const n = selected_count(g, pick);
  return n === 0 ? "off" : n >= g.count ? "on" : "some";
}

export function total_selected(groups: DeleteGroup[], picks: Record<string, GroupPick>): number {
  return groups.reduce((s, g) => s + selected_bytes(g, picks[g.id]), 0);
}

const keeping_notes = (next: GroupPick, old: GroupPick): GroupPick => ({ ...next, notes: old.notes, ai: old.ai });

export function switch_pick(g: DeleteGroup, pick: GroupPick): GroupPick {
  return group_state(g, pick) === "on" ? none_pick(pick) : every_pick(g, pick);
}

export function every_pick(g: DeleteGroup, pick: GroupPick): GroupPick {
  return keeping_notes(all_pick(g), pick);
}

export function none_pick(pick: GroupPick): GroupPick {
  return keeping_notes(empty_pick(), pick);
}

export const GB = 1_000_000_000;

export function big_only_pick(g: DeleteGroup, pick: GroupPick): GroupPick {
  return { ...pick, paths: new Set(g.items.filter((i) => i.size >= GB).map((i) => i.path)) };
}

export function rest_flipped(pick: GroupPick): GroupPick {
  return { ...pick, rest: !pick.rest };
}

/**
 * A press on row `index`: the pressed row's opposite state goes to that row,
 * or with Shift and an anchor to every row between the two. The pressed row
 * becomes the anchor.
 */
export function row_pressed(
  g: DeleteGroup,
  pick: GroupPick,
  index: number,
  shift: boolean,
  anchor: number | null,
): { pick: GroupPick; anchor: number } {
  const on = !pick.paths.has(g.items[index].path);
  const [lo, hi] = shift && anchor !== null ? [Math.min(anchor, index), Math.max(anchor, index)] : [index, index];
  const paths = new Set(pick.paths);
  for (let k = lo; k <= hi && k < g.items.length; k++) {
    if (on) paths.add(g.items[k].path);
    else paths.delete(g.items[k].path);
  }
  return { pick: { ...pick, paths }, anchor: index };
}

/** One segment of the stacked bar: its share of the width and how much of it is filled. */
export interface Segment {
  id: string;
  share: number;
  fill: number;
  state: GroupState;
}

export function bar_segments(groups: DeleteGroup[], picks: Record<string, GroupPick>): Segment[] {
  const sum = groups.reduce((s, g) => s + g.bytes, 0);
  if (sum <= 0) return [];
  return groups.map((g) => {
    const pick = picks[g.id];
    // A group of empty files fills by its count, so picking it shows.
    const fill = g.bytes > 0 ? selected_bytes(g, pick) / g.bytes : g.count > 0 ? selected_count(g, pick) / g.count : 0;
    return { id: g.id, share: Math.max(g.bytes / sum, 0.015), fill: Math.min(1, fill), state: group_state(g, pick) };
  });
}

export function seconds_text(millis: number): string {
  return millis < 10_000 ? (millis / 1000).toFixed(1) : String(Math.round(millis / 1000));
}

export function checked_line(a: Analysis): string {
  const files = counted(a.scanned_files, "file", "files");
  return `Checked ${files} (${format_size(a.scanned_bytes)}) in ${seconds_text(a.millis)} s`;
}

export function next_label(a: Analysis): string {
  const n = a.questions.length;
  if (n > 0) return `Next: ${n} quick ${plural(n, "question", "questions")}`;
  if (a.organize_files > 0) return `Next: sort ${counted(a.organize_files, "file", "files")}`;
  return "Next: review";
}

export function more_label(g: DeleteGroup, pick: GroupPick | undefined): string {
  return group_state(g, pick) === "some"
    ? `${format_count(selected_count(g, pick))} of ${format_items(g.count)}`
    : format_items(g.count);
}

/** The clean view's action row: how much is selected. */
export function selected_line(total: number): string {
  return `${format_size(total)} selected · nothing is deleted until the last step`;
}
