// The organize view's texts.

import { plan_folder_count } from "./packed-reply";
import { base_name, counted, format_count, plural } from "./format";
import type { Analysis, Style } from "./records";

export function intro_title(a: Analysis): string {
  return `How should I sort ${counted(a.organize_files, "loose file", "loose files")}?`;
}

export function intro_text(a: Analysis): string {
  const roots = a.organize_roots.map(base_name).join(", ");
  const parts = [
    a.kept_folders > 0 ? `${format_count(a.kept_folders)} of your own folders` : "",
    a.kept_projects > 0 ? counted(a.kept_projects, "code project", "code projects") : "",
  ].filter(Boolean);
  // One folder or one project alone stays as it is; any more stay as they are.
  const one = parts.length === 1 && a.kept_folders + a.kept_projects === 1;
  const as = one ? "stays exactly as it is" : "stay exactly as they are";
  const stay =
    parts.length > 0 ? `; ${parts.join(" and ")} ${as} (files can go into your folders, never out of them)` : "";
  return `In ${roots}. Each card is a preview of the folders I'd make. Hidden and system files are never touched${stay}.`;
}

export function folder_scale(s: Style): number {
  return Math.max(1, ...s.folders.map((f) => f.count));
}

/** How many folders a style's plan moves files into, with its noun: "1 folder", "4 folders". */
export function folders_text(s: Style): string {
  const n = plan_folder_count(s);
  return `${n} ${plural(n, "folder", "folders")}`;
}

export function ask_line(s: Style): string {
  return `${counted(s.moves, "item", "items")} into ${folders_text(s)}.`;
}

/** The last line of a style card's folder list, for the folders past the first 6. */
export function more_folders(s: Style): string {
  const n = s.folders.length - 6;
  return `+ ${n} more ${plural(n, "folder", "folders")}`;
}

/** A style card's description: its blurb, then its folder list as the card shows it, one folder a phrase. */
export function card_description(s: Style): string {
  const rows = s.folders.slice(0, 6).map((f) => `${f.name}${f.existing ? " (yours)" : ""} ${format_count(f.count)}`);
  if (s.folders.length > 6) rows.push(more_folders(s));
  return `${s.blurb} ${rows.join(", ")}`.trim();
}
