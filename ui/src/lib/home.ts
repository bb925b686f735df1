// Texts of the home view's saved scans and past clean-ups.

import { is_home_root } from "./flow";
import {
  base_name,
  counted,
  format_age,
  format_count,
  format_size,
  plural,
  short_path,
  split_note,
  tilde_paths,
} from "./format";
import type { BackAnswer, SavedScan, HistoryItem } from "./records";
import { words } from "./words";

export const SAVED_SHOWN = 4;
export const HISTORY_SHOWN = 5;

export function saved_label(head: SavedScan): string {
  return is_home_root(head.root) ? words.whole_saved : base_name(head.root);
}

export function saved_tooltip(head: SavedScan): string {
  return `${counted(head.files, "file", "files")} · ${format_size(head.bytes)} · re-check before anything changes`;
}

/** Each root of a past clean-up as shown ("~"-shortened) and in full for its tooltip. */
export function history_roots(item: HistoryItem): { shown: string; full: string }[] {
  return item.roots.map((full) => ({ shown: short_path(full), full }));
}

export function history_detail(item: HistoryItem, now?: number): string {
  const detail = `· ${item.moved} moved, ${item.held} to Trash${split_note(item.split)} · kept ${format_age(item.kept_at, now)}`;
  // An undo that could not bring everything back: another may.
  const left = item.undone ? 0 : (item.left ?? 0);
  if (left === 0) return detail;
  const them = left === 1 ? "1 item is" : `${format_count(left)} items are`;
  return `${detail} · ${them} not back yet, still where the clean-up put ${left === 1 ? "it" : "them"} or in ~/Sweepkin Holding`;
}

/** What stands on the right of a past clean-up: a state, or the Undo button. */
export function history_state(item: HistoryItem): { text: string; tooltip?: string } | null {
  const left = item.left ?? 0;
  if (item.undone && left > 0)
    return {
      text: `Undone, ${format_count(left)} ${left === 1 ? "item left where it was" : "items left where they were"}`,
    };
  if (item.undone) return { text: "Put back" };
  if (typeof item.blocked === "string") return { text: "Can't undo", tooltip: item.blocked };
  return null;
}

/** A back end's words as a sentence of the line. */
function sentence(text: string): string {
  const t = tilde_paths(text.trim());
  return `${t.charAt(0).toUpperCase()}${t.slice(1)}${/[.!?]$/.test(t) ? "" : "."}`;
}

/**
 * The line after a put back (`undo` false) or an undo, worded by what really
 * happened: how many of the person's items came back, what was made again in
 * their place meanwhile, what stays out and why.
 */
/** How the back end's text for an item that did not go back says so. */
const NOT_BACK = /: could not go back(, |$)/;

export function back_line(a: BackAnswer, undo: boolean): string {
  const parts: string[] = [];
  // The older copies leave only when the clean-up ends; until then they wait with the rest.
  const made_again = a.finished ? a.made_again : 0;
  if (made_again === 1) parts.push("1 file had been made again; the older copy went to the Trash.");
  if (made_again > 1)
    parts.push(`${format_count(made_again)} files had been made again; the older copies went to the Trash.`);
  if (a.not_back === 0)
    parts.push(made_again > 0 ? "Everything else is back where it was." : "Everything is back where it was.");
  else if (a.back === 0) parts.push("Nothing came back.");
  else {
    const back = plural(a.back, "is back where it was", "are back where they were");
    parts.push(`${format_count(a.back)} of ${format_count(a.back + a.not_back)} items ${back}.`);
  }
  for (const note of a.notes) parts.push(sentence(note));
  const n = a.failures.length;
  if (n > 0) {
    // Under "Could not go back:" an item's own text need not say it again.
    const listed = a.failures.slice(0, 3).map((f) => (undo ? f : f.replace(NOT_BACK, ": ").replace(/: $/, "")));
    const shown = listed.map(tilde_paths).join("; ") + (n > 3 ? `; and ${n - 3} more` : "");
    if (!undo) parts.push(`Could not go back: ${shown}.`);
    else
      parts.push(
        `${n === 1 ? "It stays" : "These stay"} where the clean-up left ${n === 1 ? "it" : "them"}: ${shown}.`,
      );
  }
  return parts.join(" ");
}

/** An answer as the page reads it; anything else reads as nothing back and nothing said. */
export function back_answer(value: unknown): BackAnswer {
  const a = (typeof value === "object" && value !== null ? value : {}) as Partial<BackAnswer>;
  const count = (n: unknown) => (typeof n === "number" && n >= 0 ? n : 0);
  const texts = (l: unknown) => (Array.isArray(l) ? l.map(String) : []);
  return {
    back: count(a.back),
    not_back: count(a.not_back),
    made_again: count(a.made_again),
    finished: a.finished === true,
    failures: texts(a.failures),
    notes: texts(a.notes),
  };
}
