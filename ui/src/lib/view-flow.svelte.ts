// The page's view flow: which view fills the stage on the way from home
// through a scan to a clean-up, the scan being run, and everything that
// outlives one view. In this order: its ports and what it shows
// (`ViewFlowPorts`, `ViewFlowData`); then `ViewFlow`: a start or a start
// again (`start`), the saved scans and the waiting clean-up, the scan, the
// steps from view to view, carrying a plan out (`apply`), an AI style taken
// in, and the landings (`done`, `gone`).

import { style_answer_applies, with_ai_style } from "./ai-answers";
import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import {
  after_ask,
  after_clean,
  back_from_organize,
  back_from_review,
  rescan_mode,
  saved_scan_mode,
  SCAN_REPLACED,
  type QuickFolder,
  type ScanMode,
  type ViewName,
  type ViewState,
} from "./flow";
import { set_home_prefix, tilde_paths } from "./format";
import { read_analysis, read_in_slices } from "./packed-reply";
import { all_pick, empty_pick, type GroupPick } from "./pick";
import { READING_MS } from "./reply-text";
import type { Analysis, AnalysisReply, Pending, PlanRequest, RunningScan, SavedScan, Style } from "./records";
import type { Running } from "./pending";
import { skip_reasons } from "./review";

/** What the view flow needs of the window's bridge. */
export interface ViewFlowPorts extends BackEnd {
  home_dir(): Promise<string>;
  desktop_dir(): Promise<string>;
  download_dir(): Promise<string>;
  document_dir(): Promise<string>;
  pick_folder(options: { directory: boolean; multiple: boolean; title: string }): Promise<unknown>;
  /** Resolves in a later task of the page; without it, at once. */
  next_task?(): Promise<void>;
  /** Resolves once the page has painted; without it, at once. */
  next_frame?(): Promise<void>;
  /** Why this page started again after its process ended ("crashed", "memory"), or nothing at a first start. */
  restarted?(): string | undefined;
  /** Resolves after `ms` milliseconds: the wait between two looks at a clean-up still carried out. */
  after?(ms: number): Promise<void>;
}

/** How long the page waits between two looks at a clean-up still being carried out. */
export const CARRYING_OUT_POLL_MS = 1000;

/**
 * What the page says when it started again after its process ended; that the
 * files are as they were only when no clean-up is still working on them.
 */
export function restart_line(why: string, under_way = false): string {
  const what = why === "memory" ? "ran out of memory" : "stopped working";
  return `This window ${what} and started again.${under_way ? "" : " Your files are as they were."}`;
}

/** What the view flow holds for the views. */
export interface ViewFlowData {
  view: ViewState;
  quick: QuickFolder[];
  picks: Record<string, GroupPick>;
  style: string | null;
  answers: Record<string, string>;
  pending: Pending | null;
  /** The pending view's keep or put back while it runs. */
  finishing: Running;
  saved: SavedScan[];
  /** A text shown at home once a clean-up turned out to have ended elsewhere. */
  notice: string;
  /** What a put back that ended had to tell, shown at home. */
  said: string;
  /** How the clean-up that just ended ended, in the words a screen reader hears on arriving home. */
  heard: string;
  /** Said after the page started again, until the person moves on. */
  restarted: string;
  /** The number of the scan whose analysis is shown (0 before any); AI answers carry it. */
  analysis: number;
  /**
   * How many times the person has chosen a style or gone on from the organize
   * view; an AI style that answers later is chosen only while this is unchanged.
   */
  choice: number;
}

export class ViewFlow implements ViewFlowData {
  // Each of these is replaced whole on a change, and the analysis in the view
  // can carry tens of thousands of planned moves: no deep proxies over them.
  view: ViewState = $state.raw({ name: "home" });
  quick: QuickFolder[] = $state.raw([]);
  picks: Record<string, GroupPick> = $state.raw({});
  style: string | null = $state(null);
  answers: Record<string, string> = $state.raw({});
  pending: Pending | null = $state.raw(null);
  finishing: Running = $state("none");
  saved: SavedScan[] = $state.raw([]);
  notice = $state("");
  said = $state("");
  heard = $state("");
  restarted = $state("");
  analysis = $state(0);
  choice = $state(0);

  // Each scan gets a number, so that an answer older than the analysis shown is
  // never applied over it.
  private scans = 0;
  // How many plans are being carried out; AI picks wait their turn.
  private carrying_out = 0;

  constructor(private ports: ViewFlowPorts) {}

  private task(): Promise<void> {
    return this.ports.next_task?.() ?? Promise.resolve();
  }

  private frame(): Promise<void> {
    return this.ports.next_frame?.() ?? Promise.resolve();
  }

  private show(view: ViewState): void {
    const was = this.view.name;
    this.view = view;
    this.notice = "";
    this.said = "";
    this.heard = "";
    this.restarted = "";
    if (view.name === "home" && was !== "home") this.refresh_saved();
  }

  /**
   * At a first start, home (or the clean-up that waits). After the page's
   * process ended and the page started again, it says so and lands where the
   * back end's state says the person was: the clean-up waiting or under way,
   * the scan still running, else the last analysis, opened from its saved scan.
   */
  async start(): Promise<void> {
    const why = this.ports.restarted?.();
    if (why) this.restarted = restart_line(why);
    // Asked at every start: a page loaded again is not told why.
    const scanning = this.ports.invoke("running_scan").then(
      (r) => (r ? this.attach(r) : false),
      () => false,
    );
    const pending = this.ports.invoke("pending_session").then(
      (p) => {
        if (p) this.set_pending(p);
        if (why && p?.carrying_out === "running" && this.restarted) this.restarted = restart_line(why, true);
        return p ?? null;
      },
      () => undefined,
    );
    await this.resolve_folders();
    this.refresh_saved();
    if (why && (await pending) === null && !(await scanning)) await this.reopen_last();
  }

  /**
   * Shows the scan still running, as started by the page before this one,
   * and its answer once it ends; only while the person has not gone anywhere.
   */
  private attach(r: RunningScan): boolean {
    if (this.view.name !== "home" || this.scans > 0) return false;
    const mode: ScanMode = r.kind === "system" ? { kind: "system" } : { kind: "folder", path: r.path };
    if (r.cached) mode.cached = true;
    const said = this.restarted;
    this.follow(mode, this.ports.invoke("attach_scan", { scan: r.scan }));
    this.restarted = said;
    return true;
  }

  private async reopen_last(): Promise<void> {
    let list: SavedScan[] | undefined;
    try {
      list = await this.ports.invoke("cached_scans");
    } catch {
      return;
    }
    const last = Array.isArray(list) ? list.find((h) => h.last === true) : undefined;
    // Only while the person has not gone anywhere meanwhile.
    if (!last || this.view.name !== "home" || this.pending || this.scans > 0) return;
    const said = this.restarted;
    this.open_saved(last);
    this.restarted = said;
  }

  private async resolve_folders(): Promise<void> {
    try {
      set_home_prefix(await this.ports.home_dir());
      const desktop = await this.ports.desktop_dir();
      const downloads = await this.ports.download_dir();
      const documents = await this.ports.document_dir();
      this.quick = [
        { label: "Desktop", path: desktop },
        { label: "Downloads", path: downloads },
        { label: "Documents", path: documents },
      ];
    } catch {
      // The quick folders stay empty; the home view still offers "Choose…".
    }
  }

  refresh_saved(): void {
    this.ports.invoke("cached_scans").then(
      (list) => {
        if (Array.isArray(list)) this.saved = list;
      },
      () => {},
    );
  }

  set_pending(p: Pending | null): void {
    this.pending = p;
    if (this.view.name === "home") this.refresh_saved();
    if (p?.carrying_out === "running") void this.watch_carrying_out();
  }

  private watching = false;

  /** While the clean-up is still being carried out, looks again now and then, until it has ended. */
  private async watch_carrying_out(): Promise<void> {
    if (this.watching) return;
    this.watching = true;
    try {
      while (this.pending?.carrying_out === "running") {
        await (this.ports.after?.(CARRYING_OUT_POLL_MS) ?? this.task());
        let p: Pending | null;
        try {
          p = await this.ports.invoke("pending_session");
        } catch {
          continue;
        }
        if (this.pending === null) return;
        // Nothing waits any more: carrying it out ended without a clean-up to keep.
        if (p === null) return this.done();
        this.pending = p;
      }
    } finally {
      this.watching = false;
    }
  }

  scan(mode: ScanMode): void {
    const cached = mode.cached === true;
    this.follow(
      mode,
      mode.kind === "system"
        ? this.ports.invoke("analyze_system", { cached })
        : this.ports.invoke("analyze_folder", { path: mode.path, cached }),
    );
  }

  /** The scanning view of `mode`, until `call`, the scan's answer, comes. */
  private follow(mode: ScanMode, call: Promise<AnalysisReply>): void {
    const seq = ++this.scans;
    this.show({ name: "scanning", mode });
    // A newer request refused before it started leaves the back end on this
    // scan, so this answer is dropped only when the back end says it gave way
    // or a newer scan's answer is already shown.
    const outdated = () => seq < this.analysis;
    // A large answer's arrival and parse hold the page by themselves: the
    // overview is built in a later task, and the styles are read once it has
    // been painted, a slice at a time, while the person looks at it.
    call.then(
      async (answer) => {
        if (outdated()) return;
        await this.task();
        if (outdated()) return;
        const a = read_analysis(answer);
        const picks: Record<string, GroupPick> = {};
        for (const g of a.delete) picks[g.id] = g.optional ? empty_pick() : all_pick(g);
        const answers: Record<string, string> = {};
        for (const q of a.questions) answers[q.id] = q.suggested;
        this.picks = picks;
        this.answers = answers;
        this.style = null;
        this.view = { name: "overview", a };
        this.analysis = seq;
        await this.frame();
        await read_in_slices(
          a,
          async () => {
            await this.task();
            return !outdated();
          },
          READING_MS,
        );
      },
      (e) => {
        const text = error_text(e);
        if (outdated() || text === SCAN_REPLACED) return;
        this.show({ name: "error", message: tilde_paths(text) });
      },
    );
  }

  home_view(): void {
    this.show({ name: "home" });
  }

  scan_system(): void {
    this.scan({ kind: "system" });
  }

  scan_folder(path: string): void {
    this.scan({ kind: "folder", path });
  }

  open_saved(head: SavedScan): void {
    this.scan(saved_scan_mode(head));
  }

  rescan(): void {
    const a = this.view.a;
    if (a) this.scan(rescan_mode(a));
  }

  choose_folder(): void {
    this.ports.pick_folder({ directory: true, multiple: false, title: "Pick a folder for the sweepkin" }).then(
      (path) => {
        if (typeof path === "string" && path !== "") this.scan_folder(path);
      },
      () => {},
    );
  }

  /** Moves to a later view of the same analysis. */
  private later(name: ViewName): void {
    const a = this.view.a;
    if (a) this.show({ name, a });
  }

  private with_analysis(fn: (a: Analysis) => ViewName): void {
    const a = this.view.a;
    if (a) this.later(fn(a));
  }

  next_from_overview(): void {
    this.later("clean");
  }

  set_pick(id: string, pick: GroupPick): void {
    this.picks = { ...this.picks, [id]: pick };
  }

  set_answers(answers: Record<string, string>): void {
    this.answers = { ...answers };
  }

  pick_style(id: string | null): void {
    this.style = id;
    this.choice += 1;
  }

  clean_next(): void {
    this.with_analysis(after_clean);
  }

  ask_back(): void {
    this.later("clean");
  }

  ask_next(): void {
    this.with_analysis(after_ask);
  }

  organize_back(): void {
    this.with_analysis(back_from_organize);
  }

  /** "Yes, this one", or "Skip sorting" with `skip`, which first drops the chosen style. */
  organize_next(skip = false): void {
    if (skip) this.style = null;
    this.choice += 1;
    this.later("review");
  }

  review_back(): void {
    this.with_analysis(back_from_review);
  }

  restart(): void {
    this.home_view();
  }

  /**
   * Carries the plan out. The answer is applied whatever view shows by then:
   * once files have moved, the pending clean-up must come up. `source`: the
   * source path of the request's operation at an index, where the page knows
   * it, so that the reasons of the skips are said without it.
   */
  apply(request: PlanRequest, source: (index: number) => string | null = () => null): Promise<void> {
    this.carrying_out++;
    return this.ports
      .invoke("try_plan", request)
      .then(
        (out) => {
          this.set_pending({
            ...out.pending,
            errors: out.errors,
            skipped: out.skipped.length,
            skipped_why: skip_reasons(out.skipped, source),
          });
        },
        (e) => Promise.reject(tilde_paths(error_text(e))),
      )
      .finally(() => this.carrying_out--);
  }

  /** Whether a plan is being carried out right now. */
  applying(): boolean {
    return this.carrying_out > 0;
  }

  /**
   * Takes in the AI style made for the analysis numbered `made_for`: first among
   * the styles (an earlier AI style dropped), and chosen only when the person
   * has made no choice since the sort was pressed (`held`, the `choice` then).
   * One made for an analysis no longer shown is dropped.
   */
  take_ai_style(style: Style, made_for: number, held: number): void {
    const a = this.view.a;
    if (!a || !style_answer_applies(made_for, this.analysis)) return;
    if (held === this.choice) this.style = "ai";
    this.view = { ...this.view, a: { ...a, styles: with_ai_style(a.styles, style) } };
  }

  /**
   * The clean-up was kept or put back; `said`: what the put back had to tell;
   * `heard`: the outcome in full.
   */
  done(said = "", heard = ""): void {
    this.pending = null;
    this.finishing = "none";
    this.restarted = "";
    if (this.view.name === "home") this.refresh_saved();
    else this.show({ name: "home" });
    this.said = said;
    this.heard = heard;
  }

  /** The clean-up had already ended elsewhere: home, with the text that said so. */
  gone(text: string): void {
    this.done();
    this.notice = text;
  }
}
