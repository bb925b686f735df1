import { describe, expect, it } from "vitest";
import { PlanChecker } from "./plan-checker.svelte";
import type { Check, PlanCheck, PlanRequest } from "./records";

const check = (checks: Check[], over: Partial<PlanCheck> = {}): PlanCheck => ({
  ops: 9,
  moves: 2,
  removes: 4,
  bytes_to_free: 0,
  checks,
  ...over,
});

describe("check numbering", () => {
  type Call = { req: PlanRequest; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  function checker() {
    const calls: Call[] = [];
    const c = new PlanChecker((req) => new Promise<any>((resolve, reject) => calls.push({ req, resolve, reject })));
    return { c, calls };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const req = (n: number): PlanRequest => ({ moves: [], removes: [`/r${n}`], restGroups: [] });

  it("ignores a late answer to an older request and goes back to checking on a new one", async () => {
    const { c, calls } = checker();
    c.check(req(1));
    calls[0].resolve(check([]));
    await settle();
    expect(c.current.state).toBe("done");
    c.check(req(2));
    expect(c.current).toEqual({ state: "checking" });
    c.check(req(3));
    calls[2].resolve(check([], { ops: 3 }));
    calls[1].resolve(check([], { ops: 2 }));
    await settle();
    expect(c.current).toEqual({ state: "done", result: check([], { ops: 3 }) });
    calls[1].reject("late failure");
    await settle();
    expect(c.current.state).toBe("done");
  });

  it("a failure of the newest check lets the plan go ahead; answers after closing are dropped", async () => {
    const { c, calls } = checker();
    c.check(req(1));
    calls[0].reject("Run a scan first.");
    await settle();
    expect(c.current).toEqual({ state: "failed" });
    c.check(req(2));
    c.close();
    calls[1].resolve(check([]));
    await settle();
    expect(c.current).toEqual({ state: "checking" });
  });
});
