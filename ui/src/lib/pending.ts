// The pending clean-up view's texts.

import { counted, format_count, plural, short_path, split_note, tilde_paths } from "./format";
import { history_detail, history_roots } from "./home";
import type { HistoryItem, Pending } from "./records";

/** The view's heading: a clean-up still being carried out, or cut short, is not called done. */
export function pending_heading(p: Pending): string {
  if (p.carrying_out === "running") return "Still moving your files";
  if (p.carrying_out === "stopped") return "The clean-up stopped part way";
  return "Done. Have a look before I finish";
}

export function moved_line(p: Pending, partial: boolean): string {
  // After a partial put back the counts of the carried-out plan no longer hold.
  if (partial) return "Some items are still in their new places. Nothing has been deleted.";
  // An undo of a kept clean-up under way after the page started again: nothing waits for an OK.
  if (p.carrying_out === "running" && p.undoing)
    return "The clean-up is still being undone. This changes by itself once it has ended.";
  // A keep or a put back under way after the page started again: no plan is being carried out.
  if (p.carrying_out === "running" && p.planned === undefined)
    return "The clean-up is still being finished or put back. Nothing has been deleted. This changes by itself once it has ended.";
  if (p.carrying_out) {
    const n = p.moved + p.held;
    const done = `${format_count(n)} of ${counted(p.planned ?? 0, "item", "items")}`;
    return p.carrying_out === "running"
      ? `${done} done so far. Nothing has been deleted. You can keep it or put it back once it has finished.`
      : `${done} ${plural(n, "was", "were")} done before the app stopped; the rest stayed where they were. Nothing has been deleted.`;
  }
  const held = p.held > 0 ? ` and ${counted(p.held, "item", "items")} set aside${split_note(p.split)}` : "";
  const moved = counted(p.moved, "file moved into its new folder", "files moved into their new folders");
  return `${moved}${held}. Nothing has been deleted.`;
}

export function errors_line(p: Pending): string | null {
  const n = p.errors?.length ?? 0;
  return n > 0
    ? `${n} ${plural(n, "item could not be moved and stayed where it was", "items could not be moved and stayed where they were")}.`
    : null;
}

/** One item that could not be carried out: its path (may be empty) and the back end's reason. */
export interface NotDone {
  path: string;
  reason: string;
}

/**
 * The back end writes each such item as its full path, ": " and the reason;
 * a text that does not start with a path is all reason.
 */
export function not_done(text: string): NotDone {
  const cut = text.indexOf(": ");
  if (!text.startsWith("/") || cut < 0) return { path: "", reason: tilde_paths(text) };
  return { path: text.slice(0, cut), reason: tilde_paths(text.slice(cut + 2)) };
}

/** The items that could not be carried out, as the list shows them: "~"-relative, with the full path. */
export function not_done_list(p: Pending): (NotDone & { shown: string })[] {
  return (p.errors ?? []).map(not_done).map((d) => ({ ...d, shown: short_path(d.path) }));
}

/** Reasons one after the other, the last after "or"; reasons that hold commas apart with ";". */
function either(why: string[]): string {
  const shown = why.length > 4 ? [...why.slice(0, 3), `${why.length - 3} other reasons`] : why;
  if (shown.length === 1) return shown[0];
  const sep = shown.some((w) => w.includes(",")) ? "; " : ", ";
  const last = shown.length === 2 && sep === ", " ? " or " : `${sep}or `;
  return shown.slice(0, -1).join(sep) + last + shown[shown.length - 1];
}

/** How many items the check skipped when the plan was carried out, and why. */
export function skipped_line(p: Pending): string | null {
  const n = p.skipped ?? 0;
  if (n === 0) return null;
  const said = `${n} ${plural(n, "item was", "items were")} skipped for safety`;
  const why = p.skipped_why ?? [];
  return why.length > 0 ? `${said} (${either(why)}).` : `${said}.`;
}

export type Running = "none" | "keep" | "put_back";

/**
 * The top bar's pill: while a clean-up is under way (carried out, kept, put
 * back or undone) nothing waits for the person, and the pill says what runs;
 * `finishing`: the pending view's own keep or put back.
 */
export function pill_text(p: Pending | null, finishing: Running): string {
  if (p === null) return "Nothing changes without your OK";
  if (finishing === "keep") return "Finishing the clean-up…";
  if (finishing === "put_back") return "Putting everything back…";
  if (p.carrying_out === "running") {
    if (p.undoing) return "Undoing the clean-up…";
    // A keep or a put back under way after the page started again: which one is not told.
    return p.planned === undefined ? "Finishing or putting back…" : "Moving your files…";
  }
  return "Waiting for your OK";
}

export function keep_label(p: Pending, armed: boolean, running: Running, partial: boolean): string {
  if (running === "keep") return "Finishing…";
  if (!armed) return partial ? "Keep what is left" : "Looks good, keep it";
  return p.held > 0 && !partial
    ? `Yes: send ${counted(p.held, "set-aside item", "set-aside items")} to the Trash`
    : "Yes, keep it";
}

/** A kept clean-up as its row of the home's past clean-ups reads. */
export function kept_line(item: HistoryItem, now?: number): string {
  return `${history_roots(item)
    .map((r) => r.shown)
    .join(", ")} ${history_detail(item, now)}`;
}
