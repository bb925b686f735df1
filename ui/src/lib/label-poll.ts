// The poll of the chosen AI tool's label while the sort card is shown.

import type { BackEnd } from "./bridge/commands";
import type { ProviderStatus } from "./ai-tools";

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
