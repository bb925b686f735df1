// The review's safety check of the plan, asked again whenever the plan changes.

import type { PlanCheck, PlanRequest } from "./records";
import type { CheckState } from "./review";

/**
 * Numbers each check and keeps only the answer to the newest request: an
 * older request's late answer never stands beside a newer plan.
 */
export class PlanChecker {
  // Raw: a check answers for every operation of the plan, and is replaced whole.
  current: CheckState = $state.raw({ state: "checking" });
  private seq = 0;
  private closed = false;

  constructor(private call: (req: PlanRequest) => Promise<PlanCheck>) {}

  check(req: PlanRequest): void {
    const mine = ++this.seq;
    this.current = { state: "checking" };
    this.call(req).then(
      (r) => {
        if (mine === this.seq && !this.closed) this.current = { state: "done", result: r };
      },
      () => {
        if (mine === this.seq && !this.closed) this.current = { state: "failed" };
      },
    );
  }

  /** Drops every answer still to come, once the view has gone. */
  close(): void {
    this.closed = true;
  }
}
