// What the overview derives from an analysis: the disk bar and the boxes.

import { sentences } from "./announce.svelte";
import { base_name, counted, format_size, short_path } from "./format";
import type { Analysis, FolderSize } from "./records";
import { squarify, type Rect } from "./treemap";

export const PALETTE = ["#E8A13A", "#5B8DEF", "#4FB286", "#D9705B", "#9B7BD9", "#3FB0C9", "#C9A23F", "#D46FA8"];

export const MAP_W = 900;
export const MAP_H = 380;

export interface Disk {
  used: number;
  freeable: number;
  /** Percent of the volume: the used part that stays, and the part that can be freed. */
  used_share: number;
  freeable_share: number;
}

export function disk(a: Analysis): Disk {
  const used = Math.max(0, a.volume_total - a.volume_free);
  const freeable = Math.min(a.delete_bytes, used);
  const share = (n: number) => (a.volume_total > 0 ? (n / a.volume_total) * 100 : 0);
  return { used, freeable, used_share: share(used - freeable), freeable_share: share(freeable) };
}

export function relative_path(root: string, path: string): string {
  if (!path.startsWith(root)) return path;
  const rest = path.slice(root.length);
  return rest.startsWith("/") ? rest.slice(1) : rest;
}

/** A count of files: "1 file", "1,234 files". */
export const files_text = (n: number) => counted(n, "file", "files");

export function scanned_line(a: Analysis): { counts: string; took: string; partial: string } {
  // A walk that took under 50 ms still took some time: it never reads 0.0 s.
  const seconds = Math.max(1, Math.round(a.millis / 100)) / 10;
  return {
    counts: `${files_text(a.scanned_files)}, ${format_size(a.scanned_bytes)}`,
    took: a.saved_scan === true ? " (saved scan)" : ` in ${seconds.toFixed(1)} s`,
    partial: a.partial === true ? " · partial scan, stopped early" : "",
  };
}

/** The line of the overview's action row: what the scan found that can go. */
export function found_line(a: Analysis): string {
  return a.delete_bytes > 0 ? `I found ${format_size(a.delete_bytes)} that can go.` : "Nothing obvious to clean.";
}

/** What is said when a scan's overview opens: its heading, its first line and what can go. */
export function scan_outcome(a: Analysis, age: string): string {
  const l = scanned_line(a);
  return sentences([
    `${short_path(a.root)} at a glance`,
    `${l.counts} · scanned ${age}${l.took}${l.partial}`,
    found_line(a),
  ]);
}

export interface Inner {
  entry: FolderSize;
  rect: Rect;
}

export interface Box {
  entry: FolderSize;
  rect: Rect;
  color: string;
  label_h: number;
  label: string;
  inner: Inner[];
}

/** The smallest size of a box label on screen, in pixels. */
export const LABEL_PX = 11;

/**
 * How labels are fitted to the map as drawn: map units per screen pixel, and
 * the width in pixels of a text set as a label.
 */
export interface LabelFit {
  units_per_px: number;
  measure: (text: string) => number;
}

/** A stand-in until the map's drawn width and the page's font are known. */
export const ROUGH_FIT: LabelFit = { units_per_px: 1, measure: (t) => [...t].length * 7 };

/** Map units per screen pixel when the map is drawn `width` pixels wide; at least 1, so the map's own sizes are the least. */
export function units_per_px(width: number): number {
  return width > 0 ? Math.max(1, MAP_W / width) : 1;
}

/** Height of a box's label strip: only a box wider than 60 and higher than 50 screen units has one. */
export function label_strip(r: Rect, u = 1): number {
  return r.w > 60 * u && r.h > 50 * u ? 18 * u : 0;
}

/**
 * The longest of "name · size", the name alone, or the name's first whole
 * words and "…" that fits in `room` pixels; empty when none does. A word is
 * never cut.
 */
export function fit_label(name: string, size: string, room: number, measure: (t: string) => number): string {
  for (const text of [`${name} · ${size}`, name]) if (measure(text) <= room) return text;
  const words = name.split(" ");
  for (let n = words.length - 1; n > 0; n--) {
    const head = words.slice(0, n).join(" ").trimEnd();
    if (head && measure(`${head}…`) <= room) return `${head}…`;
  }
  return "";
}

/** The label of a box with a label strip: 6 screen pixels in from both sides. */
export function box_label(entry: FolderSize, r: Rect, fit: LabelFit = ROUGH_FIT): string {
  return fit_label(base_name(entry.path), format_size(entry.size), r.w / fit.units_per_px - 12, fit.measure);
}

/** Whether an entry can be opened: every top is a folder; a drill-down row says. */
export function is_folder(entry: FolderSize): boolean {
  return entry.folder !== false;
}

/** The boxes of one level with their inner boxes, laid out in the map's units. */
export function boxes(
  entries: readonly FolderSize[],
  inner_of: (e: FolderSize) => FolderSize[],
  fit: LabelFit = ROUGH_FIT,
): Box[] {
  const rects = squarify(
    entries.map((e) => e.size),
    0,
    0,
    MAP_W,
    MAP_H,
  );
  return entries.map((entry, k) => {
    const r = rects[k];
    const label_h = label_strip(r, fit.units_per_px);
    const kids = inner_of(entry);
    const inner_rects = squarify(
      kids.map((e) => e.size),
      r.x + 2,
      r.y + label_h,
      r.w - 4,
      r.h - label_h - 2,
    );
    return {
      entry,
      rect: r,
      color: PALETTE[k % PALETTE.length],
      label_h,
      label: label_h ? box_label(entry, r, fit) : "",
      inner: kids.map((e, i) => ({ entry: e, rect: inner_rects[i] })).filter((b) => b.rect.w > 4 && b.rect.h > 4),
    };
  });
}

/** At the top level: the second-level folders of one first-level folder. */
export function inner_tops(tops: readonly FolderSize[], outer: FolderSize): FolderSize[] {
  return tops.filter((t) => t.depth === 2 && t.path.startsWith(outer.path + "/"));
}
