// Texts of the home view's saved scans and past clean-ups.

import { is_home_root } from "./flow.svelte";
import { base_name, format_age, format_count, format_size, short_path, split_note } from "./format";
import type { SavedScan, HistoryItem } from "./records";
import { words } from "./words";

export const SAVED_SHOWN = 4;
export const HISTORY_SHOWN = 5;

export function saved_label(head: SavedScan): string {
  return is_home_root(head.root) ? words.whole_saved : base_name(head.root);
}

export function saved_tooltip(head: SavedScan): string {
  return `${format_count(head.files)} files · ${format_size(head.bytes)} · re-check before anything changes`;
}

/** Each root of a past clean-up as shown ("~"-shortened) and in full for its tooltip. */
export function history_roots(item: HistoryItem): { shown: string; full: string }[] {
  return item.roots.map((full) => ({ shown: short_path(full), full }));
}

export function history_detail(item: HistoryItem, now?: number): string {
  return `· ${item.moved} moved, ${item.held} to Trash${split_note(item.split)} · kept ${format_age(item.kept_at, now)}`;
}

/** What stands on the right of a past clean-up: a state, or the Undo button. */
export function history_state(item: HistoryItem): { text: string; tooltip?: string } | null {
  if (item.undone) return { text: "Put back" };
  if (typeof item.blocked === "string") return { text: "Can't undo", tooltip: item.blocked };
  return null;
}

/**
 * The line after an undo answered with the items it could not move back.
 * When none of the clean-up's items came back, the answer is a failure and is
 * not told as "most files are back".
 */
export function undo_message(item: HistoryItem, failures: readonly string[]): string {
  if (failures.length === 0) return "Everything is back where it was.";
  const tail = `${failures.length} could not be moved: ${failures[0]}`;
  if (failures.length >= item.moved + item.held) return `Nothing came back. ${tail}`;
  return `Most files are back. ${tail}`;
}
