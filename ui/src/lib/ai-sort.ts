// Sorting the loose files by meaning with an AI tool: the rules the sort card
// reads: the run's progress events, its time estimate, what each card shows,
// and the advice's badges.

import { answer_labels } from "./ask";
import { counted } from "./format";
import type { AnswerId } from "./records";

/** The payload of the back end's "ai-progress" event. */
export interface AiProgress {
  stage: string;
  done: number;
  total: number;
  groups: string[];
}

export const QUICK_MESSAGE = "Quick mode uses rules only — pick Smart or Detailed in AI settings to sort by meaning.";

/** How many of the latest group names the card shows. */
export const SHOWN_GROUPS = 8;

/** The event's payload when it has the expected shape, else null. */
/** The AI sort card's button when no run is under way. */
export function sort_label(files: number): string {
  return `Sort ${counted(files, "file", "files")} with AI`;
}

export function as_progress(payload: unknown): AiProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.stage !== "string" || typeof p.done !== "number" || typeof p.total !== "number") return null;
  if (!Array.isArray(p.groups) || !p.groups.every((g) => typeof g === "string")) return null;
  return { stage: p.stage, done: p.done, total: p.total, groups: p.groups as string[] };
}

/**
 * The card's status line and bar (percent) at `t` seconds into a run, from the
 * last progress of that run (null before its first event).
 */
export function estimate(t: number, p: AiProgress | null): { line: string; bar: number } {
  const per_step = p && p.done > 0 ? t / p.done : 40;
  const left = p ? Math.max(0, (p.total - p.done) * per_step - (p.done === 0 ? t : 0)) : 45 - t;
  let line = `${p ? p.stage : "Starting…"} · ${Math.floor(t + 0.5)} s`;
  if (left > 3) line += ` · about ${5 * Math.ceil(left / 5)} s left`;
  const bar = p && p.total > 0 ? Math.min(96, ((p.done + Math.min(0.9, t / per_step - p.done)) / p.total) * 100) : 5;
  return { line, bar };
}

/** The latest group names, as many as the card shows, in their order. */
export function latest_groups(p: AiProgress | null): string[] {
  return p ? p.groups.slice(-SHOWN_GROUPS) : [];
}

/** One `ai_categorize` call and what it has told so far. */
export interface AiRun {
  id: number;
  /** The analysis the run was started for. */
  tag: unknown;
  provider: string;
  /** The tool's label as the card showed it at the press. */
  label: string;
  /** The page's monotonic clock at the call, in ms. */
  start: number;
  progress: AiProgress | null;
}

export interface RunsData {
  run: AiRun | null;
  /** The failure text of the last run, for the analysis it was made for. */
  error: { tag: unknown; text: string } | null;
}

/** The failure to show on the card of analysis `tag`, or "". */
export function run_error(d: RunsData, tag: unknown): string {
  return d.error && d.error.tag === tag ? d.error.text : "";
}

/**
 * What the card of analysis `tag` shows: only its own run and its own failure;
 * `locked` while any run is out, since the page runs one at a time.
 */
export function card_state(d: RunsData, tag: unknown): { run: AiRun | null; locked: boolean; error: string } {
  const own = d.run !== null && d.run.tag === tag ? d.run : null;
  return { run: own, locked: d.run !== null, error: run_error(d, tag) };
}

/** The advice's badge for a folder's recommendation: an answer's label and colour, "keep" for any other. */
export function advice_badge(suggest: unknown): { text: string; color: string } {
  const id = (Object.keys(answer_labels) as AnswerId[]).find((a) => a === suggest) ?? "keep";
  return { text: answer_labels[id].label, color: answer_labels[id].color };
}
