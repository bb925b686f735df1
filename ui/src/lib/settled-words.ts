// Words that follow what a person types, such as a filter's "7 matching",
// handed to the screen reader once the typing has paused rather than at
// every key: a reader that spoke them at each key would talk over the echo
// of the keys themselves.

export interface SettlePorts {
  set_timer(fn: () => void, ms: number): unknown;
  clear_timer(handle: unknown): void;
}

/** How long the typing must pause before the words are handed on. */
export const SETTLE_MS = 800;

/**
 * Hands `say` the words as they stand once typing has paused for SETTLE_MS,
 * when they differ from the words it last took. Empty words are never handed
 * on, and make any words after them new again. `say` answers false when it
 * could not take them now (the person has moved on): they stay unsaid, and
 * the next pause hands them on.
 */
export class SettledWords {
  private timer: unknown = null;
  private said = "";

  constructor(
    private ports: SettlePorts,
    private say: (words: string) => boolean,
  ) {}

  /** At each change of what is typed; `words` reads the words as they will stand when the typing pauses. */
  typed(words: () => string): void {
    this.stop();
    this.timer = this.ports.set_timer(() => {
      this.timer = null;
      const w = words();
      if (w === "") this.said = "";
      else if (w !== this.said && this.say(w)) this.said = w;
    }, SETTLE_MS);
  }

  stop(): void {
    if (this.timer !== null) this.ports.clear_timer(this.timer);
    this.timer = null;
  }
}
