// What the scanning view computes from the progress snapshots it polls.

import { sentences } from "./announce.svelte";
import { base_name, format_count, format_size, plural } from "./format";
import { ScanPhase, type FoundDir, type ProgressSnapshot } from "./records";

export const QUIPS = [
  "Digging through folders…",
  "Sniffing out caches…",
  "Peeking under node_modules…",
  "Counting crumbs…",
  "Politely ignoring your secrets…",
  "Checking the bins…",
] as const;

export const EMPTY_SNAPSHOT: ProgressSnapshot = {
  files: 0,
  bytes: 0,
  cache_bytes: 0,
  build_bytes: 0,
  phase: ScanPhase.walking,
  dup_done: 0,
  dup_total: 0,
  expected_bytes: 0,
  found_total: 0,
  found: [],
};

export function quip(snap: ProgressSnapshot, index: number): string {
  return snap.phase >= ScanPhase.analysing ? "Comparing look-alike files…" : QUIPS[index % QUIPS.length];
}

/** The bar's target percent, or null while the size of the job is unknown. */
export function percent_target(snap: ProgressSnapshot): number | null {
  if (snap.phase >= ScanPhase.analysing) return 99;
  if (snap.expected_bytes > 0) return Math.min(97, (snap.bytes / snap.expected_bytes) * 100);
  return null;
}

/** The line under the percentage, or null; `elapsed` in seconds since the view was shown. */
export function time_left(snap: ProgressSnapshot, elapsed: number): string | null {
  if (snap.phase >= ScanPhase.analysing) {
    return snap.dup_total > 0
      ? `Compared ${format_count(snap.dup_done)} of ${format_count(snap.dup_total)} look-alike ${plural(snap.dup_total, "file", "files")}`
      : "Finishing up…";
  }
  if (!(elapsed > 2)) return null;
  const rate = snap.bytes / elapsed;
  if (!(rate > 0) || !(snap.expected_bytes > snap.bytes)) return null;
  const s = (snap.expected_bytes - snap.bytes) / rate;
  if (s < 10) return "A few seconds left";
  if (s < 60) return `About ${Math.ceil(s / 5) * 5} s left`;
  return `About ${Math.ceil(s / 60)} min left`;
}

export interface FeedEntry extends FoundDir {
  key: number;
}

export const FEED_LENGTH = 7;

/**
 * Adds the found folders of one answer to the feed, newest first. `received`
 * is how many found folders had arrived before this answer.
 */
export function add_found(feed: readonly FeedEntry[], received: number, found: readonly FoundDir[]): FeedEntry[] {
  const fresh = found.map((f, k) => ({ ...f, key: received + k })).reverse();
  return [...fresh, ...feed].slice(0, FEED_LENGTH);
}

export type TossKind = "paper" | "cache" | "build";

export interface Toss {
  id: number;
  kind: TossKind;
  label: string;
  dx: number;
  rot: number;
  delay: number;
}

export interface ThrowItem {
  kind: TossKind;
  label: string;
}

export const MAX_TOSSES = 12;

/** The items thrown for found folders: the last three of an answer. */
export function found_throws(found: readonly FoundDir[]): ThrowItem[] {
  return found.slice(-3).map((f) => ({
    kind: f.kind === "cache" ? "cache" : "build",
    label: `${base_name(f.path)} · ${format_size(f.size)}`,
  }));
}

/** New tosses for the first three items, numbered from `next_id`. */
export function make_tosses(items: readonly ThrowItem[], next_id: number, random: () => number = Math.random): Toss[] {
  return items.slice(0, 3).map((item, k) => ({
    id: next_id + k,
    kind: item.kind,
    label: item.label,
    dx: 60 + random() * 170,
    rot: (random() - 0.5) * 540,
    delay: 160 * k,
  }));
}

/** How often a running scan says how far it is, in milliseconds: a calm pace for a screen reader. */
export const SPEAK_EVERY = 10000;

/** The percentage as the view writes it: "{n}%", or "Scanning…" while there is nothing to measure by. */
export function percent_text(target: number | null, shown: number): string {
  return target === null ? "Scanning…" : `${Math.round(shown)}%`;
}

/** What a running scan says at that pace: the percentage, the time left and the files checked, as the view shows them. */
export function progress_words(snap: ProgressSnapshot, percent: string, eta: string | null): string {
  return sentences([percent, eta, `Files checked: ${format_count(snap.files)}`]);
}
