// The pending clean-up view's two actions, keep and put back.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import { tilde_paths } from "./format";
import { back_answer, back_line } from "./home";
import { kept_line, type Running } from "./pending";
import type { HistoryItem } from "./records";

/** The texts with which keep or put back say that the clean-up has already ended. */
const GONE = ["Nothing is waiting.", "session already finished"];

export interface PendingPorts extends BackEnd {
  /**
   * The clean-up is kept or put back; `said`: what the put back has to tell, if
   * anything; `heard`: how it ended, for a screen reader.
   */
  done(said?: string, heard?: string): void;
  /** The clean-up had already ended elsewhere; show the text at home. */
  gone(text: string): void;
  /** Tells a screen reader how an action ended, whatever view shows next. */
  announce(text: string): void;
  /** Which action runs now, each time that changes. */
  running?(what: Running): void;
}

export class PendingActions {
  running: Running = $state("none");
  message = $state("");
  armed = $state(false);
  partial = $state(false);

  constructor(private ports: PendingPorts) {}

  private run(what: Running): void {
    this.running = what;
    this.ports.running?.(what);
  }

  press_keep(): void {
    if (this.running !== "none") return;
    if (!this.armed) {
      this.armed = true;
      return;
    }
    this.begin("keep");
    this.ports.invoke("keep_session").then(
      () => this.say_kept(),
      (e) => this.failed(error_text(e)),
    );
  }

  // Home opens saying the kept clean-up as the past clean-ups list now reads it.
  private say_kept(): void {
    this.ports.invoke("history").then(
      (list) => {
        const last = Array.isArray(list) ? (list[0] as HistoryItem | undefined) : undefined;
        const line = last ? kept_line(last) : "";
        this.ports.done(undefined, line);
        this.ports.announce(line);
      },
      () => this.ports.done(),
    );
  }

  put_back(): void {
    if (this.running !== "none") return;
    this.begin("put_back");
    this.ports.invoke("put_back_session").then(
      (answer) => {
        const a = back_answer(answer);
        const line = back_line(a, false);
        // Home shows only what is more than the plain line, but the plain line is still the outcome.
        this.ports.announce(line);
        if (a.finished) return this.ports.done(line === "Everything is back where it was." ? undefined : line, line);
        this.run("none");
        this.message = line;
        // What is left is a different clean-up from the one the person armed.
        this.partial = true;
        this.armed = false;
      },
      (e) => this.failed(error_text(e)),
    );
  }

  private begin(what: Running): void {
    this.run(what);
    this.message = "";
  }

  private failed(text: string): void {
    this.run("none");
    this.message = tilde_paths(text);
    if (!GONE.some((g) => text.includes(g))) return;
    // Nothing waits any more: leave the view instead of offering buttons that cannot work.
    this.ports.invoke("pending_session").then(
      (p) => {
        if (p === null || p === undefined) this.ports.gone(text);
      },
      () => {},
    );
  }
}
