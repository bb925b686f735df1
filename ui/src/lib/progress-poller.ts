// Polls the running scan's progress for the scanning view.

import type { ProgressSnapshot } from "./records";

/**
 * Polls one request at a time: a tick while the last poll is still out sends
 * nothing, so two answers never carry the same found folders.
 */
export class ProgressPoller {
  private received = 0;
  private busy = false;
  private stopped = false;

  constructor(
    private poll: (since: number) => Promise<ProgressSnapshot>,
    private on_answer: (snap: ProgressSnapshot, received_before: number) => void,
  ) {}

  get count(): number {
    return this.received;
  }

  tick(): void {
    if (this.busy || this.stopped) return;
    this.busy = true;
    const since = this.received;
    this.poll(since).then(
      (snap) => {
        this.busy = false;
        if (this.stopped) return;
        this.received = since + snap.found.length;
        this.on_answer(snap, since);
      },
      () => {
        this.busy = false;
      },
    );
  }

  stop(): void {
    this.stopped = true;
  }
}
