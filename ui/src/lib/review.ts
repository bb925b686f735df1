// The review's rules: the plan request, the totals it shows, and which check
// answer counts.

import { base_name, counted, format_items, format_size } from "./format";
import { rest_bytes, rest_count, selected_bytes, selected_count } from "./clean";
import { folders_text } from "./organize";
import { style_digest } from "./packed-reply";
import type { GroupPick } from "./pick";
import type { Analysis, Check, DeleteGroup, PlanCheck, PlanRequest, Problem, Question, Style } from "./records";

export function chosen_style(a: Analysis, id: string | null): Style | null {
  return id === null ? null : (a.styles.find((s) => s.id === id) ?? null);
}

/** What a removal of the request stands for: a listed item, or one of a group's unlisted items. */
export type Removal = { group: DeleteGroup; size: number | null; path: string | null };

/** A run of removals among the request's operations: one listed item, or a group's unlisted items. */
interface RemovalRun {
  /** The index of its first operation. */
  start: number;
  count: number;
  removal: Removal;
}

/**
 * The request as it is sent, and its operations as the back end numbers them:
 * the moves, then per delete group its ticked items in list order and, when its
 * rest goes, every item it did not list. A style whose plan the back end holds
 * is named, not sent, yet its moves still come first.
 */
export interface Planned {
  request: PlanRequest;
  /** How many moves come first. */
  moves: number;
  /** The source of move `k`; a held style's moves are put together only when asked. */
  source(k: number): string;
  /** The removals after the moves, in order; a group's unlisted items make one run. */
  removals: RemovalRun[];
}

export function build_request(a: Analysis, picks: Record<string, GroupPick>, style: Style | null): Planned {
  const held = style?.held_by !== undefined;
  const digest = style === null ? null : style_digest(style);
  const moves = held || digest === null ? [] : digest.request();
  const count = style === null ? 0 : held ? style.moves : digest!.length;
  const removes: string[] = [];
  const restGroups: string[] = [];
  const removals: RemovalRun[] = [];
  let next = count;
  const add = (n: number, removal: Removal) => {
    removals.push({ start: next, count: n, removal });
    next += n;
  };
  for (const g of a.delete) {
    const pick = picks[g.id];
    if (!pick) continue;
    for (const i of g.items) {
      if (!pick.paths.has(i.path)) continue;
      removes.push(i.path);
      add(1, { group: g, size: i.size, path: i.path });
    }
    if (!pick.rest) continue;
    restGroups.push(g.id);
    if (rest_count(g) > 0) add(rest_count(g), { group: g, size: null, path: null });
  }
  const request: PlanRequest =
    style && held
      ? { moves, removes, restGroups, style: style.id, analysisId: style.held_by }
      : { moves, removes, restGroups };
  return { request, moves: count, source: (k) => digest!.from(k), removals };
}

/** Whether carrying the request out could change anything at all. */
export function request_has_work(a: Analysis, planned: Planned): boolean {
  const req = planned.request;
  if (planned.moves > 0 || req.removes.length > 0) return true;
  return req.restGroups.some((id) => {
    const g = a.delete.find((x) => x.id === id);
    return g !== undefined && rest_count(g) > 0;
  });
}

/**
 * The removal the operation at `index` stands for; null for a move or past the
 * end. Found by halving, as a check may answer for thousands of operations.
 */
function removal_at(planned: Planned, index: number): Removal | null {
  const runs = planned.removals;
  let lo = 0;
  let hi = runs.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (runs[mid].start + runs[mid].count <= index) lo = mid + 1;
    else hi = mid;
  }
  return lo < runs.length && runs[lo].start <= index ? runs[lo].removal : null;
}

/** The source path the check's operation works on, when the page knows it. */
export function source_at(planned: Planned, index: number): string | null {
  if (index < 0) return null;
  if (index < planned.moves) return planned.source(index);
  return removal_at(planned, index)?.path ?? null;
}

export const is_skip = (c: Check) => c.problem !== "will_rename";

export interface PickedLine {
  group: DeleteGroup;
  bytes: number;
  count: number;
}

/**
 * The groups with something going, each with the items and bytes that will
 * really go: once the check for this request has answered, the items it skips
 * are taken out, and a group it skips whole is not listed. The sizes of a
 * group's unlisted items are not known one by one: their bytes are taken out
 * only when the check skips every one of them.
 */
export function picked_lines(
  a: Analysis,
  picks: Record<string, GroupPick>,
  planned: Planned,
  check: PlanCheck | null,
): PickedLine[] {
  const skipped = new Map<string, { count: number; bytes: number; unlisted: number }>();
  for (const c of check?.checks ?? []) {
    if (!is_skip(c)) continue;
    const r = removal_at(planned, c.index);
    if (!r) continue;
    const s = skipped.get(r.group.id) ?? { count: 0, bytes: 0, unlisted: 0 };
    s.count += 1;
    if (r.size !== null) s.bytes += r.size;
    else s.unlisted += 1;
    skipped.set(r.group.id, s);
  }
  const lines: PickedLine[] = [];
  for (const g of a.delete) {
    const pick = picks[g.id];
    const s = skipped.get(g.id) ?? { count: 0, bytes: 0, unlisted: 0 };
    const count = selected_count(g, pick) - s.count;
    if (count <= 0) continue;
    const unlisted = pick?.rest && s.unlisted >= rest_count(g) ? rest_bytes(g) : 0;
    lines.push({ group: g, count, bytes: Math.max(0, selected_bytes(g, pick) - s.bytes - unlisted) });
  }
  return lines;
}

/** What the plan's first card says when no group has anything going. */
export function nothing_going(a: Analysis, picks: Record<string, GroupPick>): string {
  return a.delete.some((g) => selected_count(g, picks[g.id]) > 0)
    ? "Nothing left to clean: the safety check skips every picked item."
    : "Nothing selected to clean.";
}

/** A group's line in the plan; a group of empty files names its count, as its size says nothing. */
export function line_text(l: PickedLine): string {
  const size = `${l.group.title} · ${format_size(l.bytes)}`;
  return l.bytes === 0 ? `${size} · ${format_items(l.count)}` : size;
}

/** Nothing on disk follows an answer, so only the picked groups free space. */
export function free_total(lines: PickedLine[]): number {
  return lines.reduce((s, l) => s + l.bytes, 0);
}

/**
 * Nothing is done with an answer, but an answered file is a loose file like any
 * other: a chosen sort moves it with the rest, and the note must not say it stays.
 */
export function answers_note(chosen: Style | null): string {
  return chosen
    ? "Answers aren't carried out yet; the sort moves those files like any other loose file."
    : "Answers aren't carried out yet; those files stay where they are.";
}

export function answered(a: Analysis, answers: Record<string, string>): Question[] {
  return a.questions.filter((q) => answers[q.id] !== undefined && answers[q.id] !== "keep");
}

export const PROBLEM_LABELS: Partial<Record<Problem, string>> = {
  git_work: "Git work would be lost",
  protected: "Protected (keys, mail, photos, browsers, cloud)",
  outside_allowed_roots: "Outside the scanned folder",
  source_missing: "Already gone",
  duplicate_source: "Listed twice",
  not_possible: "Cannot be done as planned",
};

export const problem_label = (p: string) => PROBLEM_LABELS[p as Problem] ?? p;

/**
 * A git-work or not-possible detail reads "{source}: {reason}"; the list shows
 * the file's name and the reason. Other details are paths and stay whole, also
 * when a folder name holds ":".
 */
export function short_detail(c: Check, source: string | null): string {
  if (c.problem !== "git_work" && c.problem !== "not_possible") return c.detail;
  if (source !== null && c.detail.startsWith(source + ": ")) return base_name(source) + c.detail.slice(source.length);
  const cut = c.detail.match(/^.*\/(?=[^/]+:)/);
  return cut ? c.detail.slice(cut[0].length) : c.detail;
}

// What a skip is, as a line about the items skipped names it.
const SKIP_WORDS: Partial<Record<Problem, string>> = {
  protected: "protected",
  git_work: "git work",
  source_missing: "missing",
  duplicate_source: "listed twice",
  outside_allowed_roots: "outside the scanned folder",
};

/** The reason a not-possible detail gives, without the path it names first. */
function check_reason(c: Check, source: string | null): string {
  if (source !== null && c.detail.startsWith(source + ": ")) return c.detail.slice(source.length + 2);
  const d = short_detail(c, null);
  const cut = d.indexOf(": ");
  return cut < 0 ? d : d.slice(cut + 2);
}

/**
 * Why the check skips some operations, each reason once in the order first
 * met: its kind in a word or two, and for one that cannot be done as planned
 * the reason the check gives, as the review's list of skips names it.
 * `source`: the source path of the operation at an index, when the page knows it.
 */
export function skip_reasons(checks: Check[], source: (index: number) => string | null): string[] {
  const why = new Set<string>();
  for (const c of checks) {
    if (!is_skip(c)) continue;
    if (c.problem === "not_possible") why.add(`cannot be done as planned: ${check_reason(c, source(c.index))}`);
    else why.add(SKIP_WORDS[c.problem] ?? problem_label(c.problem).toLowerCase());
  }
  return [...why];
}

export function safety_title(check: PlanCheck): string {
  const skips = check.checks.filter(is_skip).length;
  if (skips === 0) return "Safety check passed";
  return `Safety check: ${format_items(skips)} will be skipped`;
}

export function safety_line(check: PlanCheck): string {
  const renames = check.checks.length - check.checks.filter(is_skip).length;
  const base = `Checked ${format_items(check.ops)}: git repos (tracked, uncommitted or unpushed work), protected places, and name clashes.`;
  const get = counted(renames, "file gets", "files get");
  return renames > 0 ? `${base} ${get} a “(2)” name so nothing is overwritten.` : base;
}

/** Whether the check says that every operation will be skipped. */
export const nothing_left = (check: PlanCheck) => check.moves + check.removes === 0;

export function sort_title(s: Style): string {
  return s.id === "ai"
    ? `Sort ${counted(s.moves, "file", "files")} by meaning (AI)`
    : `Sort ${counted(s.moves, "file", "files")} “${s.title}”`;
}

export function sort_line(s: Style): string {
  return `into ${folders_text(s)}: ${s.folders
    .slice(0, 4)
    .map((f) => f.name)
    .join(", ")}…`;
}

export type CheckState = { state: "checking" } | { state: "failed" } | { state: "done"; result: PlanCheck };

/** "Do it" is usable when there is work, the current check has answered or failed, and it left something to do. */
export function can_apply(has_work: boolean, check: CheckState, working: boolean): boolean {
  if (!has_work || working || check.state === "checking") return false;
  return check.state === "failed" || !nothing_left(check.result);
}
