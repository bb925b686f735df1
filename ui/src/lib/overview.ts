// What the overview derives from an analysis: the disk bar and the boxes.

import { base_name, format_count, format_size } from "./format";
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

export function scanned_line(a: Analysis): { counts: string; took: string } {
  return {
    counts: `${format_count(a.scanned_files)} files, ${format_size(a.scanned_bytes)}`,
    took: a.millis !== 0 ? ` in ${(Math.round(a.millis / 100) / 10).toFixed(1)} s` : " (saved scan)",
  };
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

/** Height of a box's label strip: only a box wider than 60 and higher than 50 has one. */
export function label_strip(r: Rect): number {
  return r.w > 60 && r.h > 50 ? 18 : 0;
}

/** The box's name cut to a seventh of its width in characters, then its size. */
export function box_label(entry: FolderSize, r: Rect): string {
  return `${[...base_name(entry.path)].slice(0, Math.floor(r.w / 7)).join("")} · ${format_size(entry.size)}`;
}

/** The boxes of one level with their inner boxes, laid out in the map's units. */
export function boxes(entries: readonly FolderSize[], inner_of: (e: FolderSize) => FolderSize[]): Box[] {
  const rects = squarify(
    entries.map((e) => e.size),
    0,
    0,
    MAP_W,
    MAP_H,
  );
  return entries.map((entry, k) => {
    const r = rects[k];
    const label_h = label_strip(r);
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
      label: label_h ? box_label(entry, r) : "",
      inner: kids.map((e, i) => ({ entry: e, rect: inner_rects[i] })).filter((b) => b.rect.w > 4 && b.rect.h > 4),
    };
  });
}

/** At the top level: the second-level folders of one first-level folder. */
export function inner_tops(tops: readonly FolderSize[], outer: FolderSize): FolderSize[] {
  return tops.filter((t) => t.depth === 2 && t.path.startsWith(outer.path + "/"));
}
