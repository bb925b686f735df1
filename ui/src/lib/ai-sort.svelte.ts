// Sorting the loose files by meaning with an AI tool: the run's time estimate,
// the one run the page may have out at a time with its progress events, the
// press of the sort button, and the poll of the chosen tool's label.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import { is_no_tool, type Depth, type ProviderStatus } from "./ai-settings.svelte";
import { answer_labels } from "./ask";
import { read_style_reply } from "./plan-sheet";
import type { AnswerId, Style } from "./records";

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

export interface AiRunPorts extends BackEnd {
  /** Listens to a back-end event for the page's whole life. */
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  now(): number;
}

export interface SortRequest {
  tag: unknown;
  /** What the page held at the press, handed back with the style. */
  held?: unknown;
  provider: string;
  depth: Exclude<Depth, "quick">;
  label: string;
  /** Called with the AI style, the analysis it was made for and `held`. */
  on_done(style: Style, tag: unknown, held: unknown): void;
}

/**
 * The page's AI sort runs: at most one out at a time, whichever view is shown.
 * It listens to "ai-progress" once and for good, so that the window never
 * queues a run's events for a later listener; events that arrive while no run
 * is out (or that the window replays when this starts listening) are dropped.
 */
export class AiSortRuns implements RunsData {
  // Replaced whole on each change.
  run: AiRun | null = $state.raw(null);
  error: { tag: unknown; text: string } | null = $state.raw(null);

  private attached: Promise<void> | null = null;
  private listening = false;
  private runs = 0;

  constructor(private ports: AiRunPorts) {}

  /** Starts listening, once; resolves when the window has taken the listener. */
  attach(): Promise<void> {
    this.attached ??= this.ports
      .listen("ai-progress", (payload) => this.on_event(payload))
      .then(
        () => {
          this.listening = true;
        },
        () => {
          // Without events the run still answers; the card shows time only.
          this.attached = null;
        },
      );
    return this.attached;
  }

  private on_event(payload: unknown): void {
    const run = this.run;
    if (!this.listening || run === null) return;
    const progress = as_progress(payload);
    if (progress) this.run = { ...run, progress };
  }

  busy(): boolean {
    return this.run !== null;
  }

  /** The failure to show on the card of analysis `tag`, or "". */
  error_for(tag: unknown): string {
    return run_error(this, tag);
  }

  set_error(tag: unknown, text: string): void {
    this.error = text ? { tag, text } : null;
  }

  /** Forgets the failure of analysis `tag` once its card has shown it and gone. */
  drop_error(tag: unknown): void {
    if (this.error && this.error.tag === tag) this.error = null;
  }

  /** Runs `ai_categorize` unless a run is already out (then does nothing). */
  async sort(req: SortRequest): Promise<void> {
    if (this.run) return;
    const id = ++this.runs;
    this.error = null;
    this.run = { id, tag: req.tag, provider: req.provider, label: req.label, start: this.ports.now(), progress: null };
    await this.attach();
    try {
      const reply = await this.ports.invoke("ai_categorize", { provider: req.provider, depth: req.depth });
      this.run = null;
      const style = read_style_reply(reply);
      req.on_done(style, req.tag, req.held);
    } catch (e) {
      this.run = null;
      this.error = is_no_tool(e) ? null : { tag: req.tag, text: error_text(e) };
    }
  }
}

/** What a press of the sort button needs of the AI settings. */
export interface SortSettings {
  saved_depth(): Depth;
  pick_provider(): Promise<string>;
}

/**
 * The sort button: rules-only depth says so and calls nothing; otherwise the
 * tool comes from the settings (the dialog opens when none is saved) and the
 * run starts with the depth saved by then.
 */
export async function press_sort(
  settings: SortSettings,
  runs: AiSortRuns,
  req: {
    tag: unknown;
    held?: unknown;
    label_of(id: string): string;
    on_done(style: Style, tag: unknown, held: unknown): void;
  },
): Promise<void> {
  if (runs.busy()) return;
  runs.set_error(req.tag, "");
  if (settings.saved_depth() === "quick") return runs.set_error(req.tag, QUICK_MESSAGE);
  let provider: string;
  try {
    provider = await settings.pick_provider();
  } catch (e) {
    if (!is_no_tool(e)) runs.set_error(req.tag, error_text(e));
    return;
  }
  const depth = settings.saved_depth();
  if (depth === "quick") return runs.set_error(req.tag, QUICK_MESSAGE);
  await runs.sort({
    tag: req.tag,
    held: req.held,
    provider,
    depth,
    label: req.label_of(provider),
    on_done: req.on_done,
  });
}

export interface PollPorts extends BackEnd {
  set_timer(fn: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
}

export const LABEL_POLL_MS = 2000;

/**
 * The chosen tool's label, asked for while the card is shown: one call at a
 * time, the next 2 s after the last answer, none while a run is out (and an
 * answer that comes back during a run changes nothing).
 */
export class LabelPoll {
  private timer: unknown = null;
  private stopped = true;
  private asking = false;
  private list: ProviderStatus[] = [];

  constructor(
    private ports: PollPorts,
    private saved_provider: () => string,
    private idle: () => boolean,
    private on_label: (label: string) => void,
  ) {}

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.tick();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.ports.clear_timer(this.timer);
    this.timer = null;
  }

  /** The label of tool `id` in the last answer, or "". */
  label_of(id: string): string {
    return this.list.find((p) => p.id === id)?.label ?? "";
  }

  private later(): void {
    if (this.stopped) return;
    this.timer = this.ports.set_timer(() => {
      this.timer = null;
      this.tick();
    }, LABEL_POLL_MS);
  }

  private tick(): void {
    if (this.stopped || this.asking) return;
    if (!this.idle()) return this.later();
    this.asking = true;
    this.ports
      .invoke("ai_providers")
      .then(
        (answer) => {
          if (this.stopped || !this.idle() || !Array.isArray(answer)) return;
          this.list = answer;
          this.on_label(this.label_of(this.saved_provider()));
        },
        () => {},
      )
      .finally(() => {
        this.asking = false;
        this.later();
      });
  }
}

/** The advice's badge for a folder's recommendation: an answer's label and colour, "keep" for any other. */
export function advice_badge(suggest: unknown): { text: string; color: string } {
  const id = (Object.keys(answer_labels) as AnswerId[]).find((a) => a === suggest) ?? "keep";
  return { text: answer_labels[id].label, color: answer_labels[id].color };
}
