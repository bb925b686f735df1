// AI answers as the page takes them in: an AI tool may answer long after the
// press, when the person has scanned again or changed the pick by hand, so
// every answer is checked against what was shown when it was asked for.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import type { GroupPick } from "./pick";
import { is_no_tool, type Depth } from "./ai-tools";
import { QUICK_MESSAGE } from "./ai-sort";
import type { DeleteGroup, PickResult } from "./records";

export type { PickResult };

/**
 * The group's pick after an AI pick: the paths to clean are ticked, each path to
 * keep carries its reason (the later one when named twice), and a path named
 * both to clean and to keep is kept, so that "AI keeps it" is true.
 */
export function pick_from_answer(r: PickResult): GroupPick {
  const notes = new Map<string, string>();
  for (const [path, why] of r.keep) notes.set(path, why);
  return { paths: new Set(r.clean.filter((p) => !notes.has(p))), rest: false, notes, ai: r.summary };
}

/** Whether two picks select the same and carry the same notes. */
export function same_pick(a: GroupPick | undefined, b: GroupPick | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  if (a.rest !== b.rest || a.ai !== b.ai || a.paths.size !== b.paths.size || a.notes.size !== b.notes.size)
    return false;
  for (const p of a.paths) if (!b.paths.has(p)) return false;
  for (const [p, why] of a.notes) if (b.notes.get(p) !== why) return false;
  return true;
}

/** What an AI pick held when its button was pressed. */
export interface PickAsked {
  /** The analysis shown then. */
  analysis: unknown;
  /** The group's pick then (undefined when it had none). */
  held: GroupPick | undefined;
}

/** What the page holds when the answer arrives. */
export interface PickNow {
  analysis: unknown;
  pick: GroupPick | undefined;
  /** Whether a clean-up is being carried out from the picks. */
  applying: boolean;
}

/**
 * An AI pick's answer replaces the group's pick only for the analysis it was
 * asked for, while the person has not changed that pick since the press, and
 * never while a clean-up is being carried out.
 */
export function pick_answer_applies(asked: PickAsked, now: PickNow): boolean {
  return asked.analysis === now.analysis && !now.applying && same_pick(asked.held, now.pick);
}

/** An AI style is taken in only for the analysis it was made for. */
export function style_answer_applies(made_for: unknown, shown: unknown): boolean {
  return made_for !== undefined && made_for === shown;
}

/** The styles with the AI style first, any earlier AI style dropped. */
export function with_ai_style<S extends { id: string }>(styles: readonly S[], ai: S): S[] {
  return [ai, ...styles.filter((s) => s.id !== "ai")];
}

/** At most this many listed items go to the AI tool. */
export const PICK_LIMIT = 150;

export interface AiPickPorts extends BackEnd {
  saved_depth(): Depth;
  pick_provider(): Promise<string>;
}

/** The page's side of one group's AI pick. */
export interface AiPickPage {
  analysis(): unknown;
  pick(group: string): GroupPick | undefined;
  applying(): boolean;
  set_pick(group: string, pick: GroupPick): void;
}

/** How an AI pick ended: applied, dropped as out of date, or with a text to show. */
export type AiPickEnd = { kind: "applied" } | { kind: "dropped" } | { kind: "error"; text: string };

/** Said when the person closed the AI settings without choosing a tool. */
export const NO_AI_TOOL = "No AI tool is connected — pick one in AI settings to let AI choose.";

/**
 * "Let AI do it" on one group: rules-only depth says so and calls nothing;
 * otherwise the tool comes from the settings and its answer replaces the
 * group's pick, if the page still shows what the press was made on.
 * `started` is called once a tool is chosen, just before it is asked: until
 * then nothing is at work, and the card must not say so.
 */
export async function run_ai_pick(
  ports: AiPickPorts,
  page: AiPickPage,
  group: DeleteGroup,
  started: () => void = () => {},
): Promise<AiPickEnd> {
  const asked: PickAsked = { analysis: page.analysis(), held: page.pick(group.id) };
  if (ports.saved_depth() === "quick") return { kind: "error", text: QUICK_MESSAGE };
  let result: PickResult;
  try {
    const provider = await ports.pick_provider();
    if (ports.saved_depth() === "quick") return { kind: "error", text: QUICK_MESSAGE };
    const items = group.items.slice(0, PICK_LIMIT).map((i) => ({ path: i.path, size: i.size, reason: i.reason }));
    started();
    result = await ports.invoke("ai_pick", { provider, title: group.title, items });
  } catch (e) {
    return { kind: "error", text: is_no_tool(e) ? NO_AI_TOOL : error_text(e) };
  }
  const now: PickNow = { analysis: page.analysis(), pick: page.pick(group.id), applying: page.applying() };
  if (!pick_answer_applies(asked, now)) return { kind: "dropped" };
  page.set_pick(group.id, pick_from_answer(result));
  return { kind: "applied" };
}
