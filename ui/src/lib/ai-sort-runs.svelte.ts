// The page's AI sort runs: the one run out at a time with its progress
// events, and the press of the sort button that starts it.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import { is_no_tool, type Depth } from "./ai-tools";
import { as_progress, QUICK_MESSAGE, run_error, type AiRun, type RunsData } from "./ai-sort";
import { read_style_reply } from "./packed-reply";
import type { Style } from "./records";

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
