// The organize view's texts.

import { plan_folder_count } from "./packed-reply";
import { base_name, format_count } from "./format";
import type { Analysis, Style } from "./records";

export function intro_title(a: Analysis): string {
  return `How should I sort ${format_count(a.organize_files)} loose files?`;
}

export function intro_text(a: Analysis): string {
  const roots = a.organize_roots.map(base_name).join(", ");
  const kept = [
    a.kept_folders > 0 ? `${format_count(a.kept_folders)} of your own folders` : "",
    a.kept_projects > 0 ? `${format_count(a.kept_projects)} code projects` : "",
  ]
    .filter(Boolean)
    .join(" and ");
  const stay = kept ? `; ${kept} stay exactly as they are (files can go into your folders, never out of them)` : "";
  return `In ${roots}. Each card is a preview of the folders I'd make. Hidden and system files are never touched${stay}.`;
}

export function folder_scale(s: Style): number {
  return Math.max(1, ...s.folders.map((f) => f.count));
}

export function ask_line(s: Style): string {
  return `${format_count(s.moves)} items into ${plan_folder_count(s)} folders.`;
}

/** A style card's description: its blurb, then its folder list as the card shows it, one folder a phrase. */
export function card_description(s: Style): string {
  const rows = s.folders.slice(0, 6).map((f) => `${f.name}${f.existing ? " (yours)" : ""} ${format_count(f.count)}`);
  if (s.folders.length > 6) rows.push(`+ ${s.folders.length - 6} more folders`);
  return `${s.blurb} ${rows.join(", ")}`.trim();
}
