import { describe, expect, it } from "vitest";
import { PICK_AN_AI, type Depth } from "./ai-tools";
import { QUICK_MESSAGE } from "./ai-sort";
import {
  NO_AI_TOOL,
  pick_answer_applies,
  run_ai_pick,
  pick_from_answer,
  same_pick,
  style_answer_applies,
  with_ai_style,
} from "./ai-answers";
import type { GroupPick } from "./pick";
import type { DeleteGroup } from "./records";
import { pick } from "./test-records";

describe("an AI pick's answer", () => {
  it.each([
    ["clean only", { clean: ["/a", "/b"], keep: [], summary: "All caches." }, ["/a", "/b"], []],
    ["keep only", { clean: [], keep: [["/a", "Recent project"]], summary: "" }, [], [["/a", "Recent project"]]],
    [
      "a path both to clean and to keep is kept, with the keep reason",
      { clean: ["/a", "/b"], keep: [["/b", "Looks active"]], summary: "s" },
      ["/a"],
      [["/b", "Looks active"]],
    ],
    [
      "a path kept twice shows the later reason",
      {
        clean: [],
        keep: [
          ["/a", "first"],
          ["/a", "second"],
        ],
        summary: "",
      },
      [],
      [["/a", "second"]],
    ],
  ] as const)("%s", (_, result, ticked, notes) => {
    const p = pick_from_answer({
      clean: [...result.clean],
      keep: result.keep.map(([a, b]) => [a, b]),
      summary: result.summary,
    });
    expect([...p.paths]).toEqual(ticked);
    expect([...p.notes]).toEqual(notes);
    expect(p.rest).toBe(false);
    expect(p.ai).toBe(result.summary);
  });
});

describe("late answers", () => {
  const A1 = { scan: 1 };
  const A2 = { scan: 2 };
  const held = pick(["/a", "/b"], true);

  it.each([
    ["the same analysis and the pick untouched", A1, held, A1, pick(["/a", "/b"], true), false, true],
    ["the same pick object", A1, held, A1, held, false, true],
    ["a newer analysis is shown", A1, held, A2, held, false, false],
    ["the person unticked a row since the press", A1, held, A1, pick(["/a"], true), false, false],
    ["the person switched the rest off", A1, held, A1, pick(["/a", "/b"], false), false, false],
    ["no pick then and none now", A1, undefined, A1, undefined, false, true],
    ["no pick then, one now", A1, undefined, A1, pick([]), false, false],
    ["a clean-up is being carried out", A1, held, A1, held, true, false],
  ])("%s: applied %s", (_, asked_a, asked_pick, now_a, now_pick, applying, applies) => {
    expect(
      pick_answer_applies({ analysis: asked_a, held: asked_pick }, { analysis: now_a, pick: now_pick, applying }),
    ).toBe(applies);
  });

  it.each([
    ["the analysis it was made for", A1, A1, true],
    ["a newer analysis", A1, A2, false],
    ["no analysis shown", A1, undefined, false],
  ])("an AI style for %s is taken in: %s", (_, made, shown, ok) => {
    expect(style_answer_applies(made, shown)).toBe(ok);
  });

  it("picks with other notes or summaries differ", () => {
    expect(same_pick(pick(["/a"], false, [["/x", "r"]]), pick(["/a"], false, [["/x", "r"]]))).toBe(true);
    expect(same_pick(pick(["/a"], false, [["/x", "r"]]), pick(["/a"], false, [["/x", "s"]]))).toBe(false);
    expect(same_pick(pick(["/a"], false, [], "one"), pick(["/a"], false, [], "two"))).toBe(false);
  });
});

describe("taking in the AI style", () => {
  it("puts it first and drops an earlier one", () => {
    const styles = [{ id: "smart" }, { id: "ai", n: 1 }, { id: "type" }];
    expect(with_ai_style(styles, { id: "ai", n: 2 })).toEqual([{ id: "ai", n: 2 }, { id: "smart" }, { id: "type" }]);
  });
});

describe("Let AI do it", () => {
  const group = (n: number): DeleteGroup => ({
    id: "cache",
    title: "App caches",
    optional: false,
    hint: "",
    bytes: n,
    count: n,
    items: Array.from({ length: n }, (_, i) => ({
      path: `/c/${i + 1}`,
      size: 1,
      files: 1,
      group: "cache",
      reason: "Cache",
    })),
  });

  type Call = {
    cmd: string;
    args?: Record<string, unknown>;
    resolve: (v: unknown) => void;
    reject: (e: unknown) => void;
  };

  function setup(depths: Depth[], tool: string | Error = "claude") {
    const calls: Call[] = [];
    let asked = 0;
    const page = {
      a: { scan: 1 } as unknown,
      picks: new Map<string, GroupPick>([["cache", pick(["/c/1"], true)]]),
      busy: false,
      analysis: () => page.a,
      pick: (id: string) => page.picks.get(id),
      applying: () => page.busy,
      set_pick: (id: string, p: GroupPick) => page.picks.set(id, p),
    };
    const ports = {
      invoke: (cmd: string, args?: any) =>
        new Promise<any>((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
      saved_depth: () => depths[Math.min(asked, depths.length - 1)],
      pick_provider: () => {
        asked++;
        return tool instanceof Error ? Promise.reject(tool) : Promise.resolve(tool);
      },
    };
    return { calls, page, ports, asked: () => asked };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answer = { clean: ["/c/2"], keep: [["/c/3", "Recent"]], summary: "Mostly safe." };

  it("sends the first 150 listed items and applies the answer", async () => {
    const { calls, page, ports } = setup(["smart"]);
    const done = run_ai_pick(ports, page, group(200));
    await settle();
    expect(calls.length).toBe(1);
    expect(calls[0].cmd).toBe("ai_pick");
    const args = calls[0].args as { provider: string; title: string; items: { path: string }[] };
    expect(args.provider).toBe("claude");
    expect(args.title).toBe("App caches");
    expect(args.items.length).toBe(150);
    expect(args.items[149]).toEqual({ path: "/c/150", size: 1, reason: "Cache" });
    calls[0].resolve(answer);
    expect(await done).toEqual({ kind: "applied" });
    expect([...page.picks.get("cache")!.paths]).toEqual(["/c/2"]);
    expect(page.picks.get("cache")!.notes.get("/c/3")).toBe("Recent");
  });

  it.each([
    [
      "quick saved: the quick message and no call",
      ["quick"] as Depth[],
      "claude",
      { kind: "error", text: QUICK_MESSAGE },
      0,
    ],
    ["quick chosen in the dialog", ["smart", "quick"] as Depth[], "claude", { kind: "error", text: QUICK_MESSAGE }, 1],
    [
      "the dialog closed without a tool",
      ["smart"] as Depth[],
      new Error(PICK_AN_AI),
      { kind: "error", text: NO_AI_TOOL },
      1,
    ],
  ])("%s", async (_, depths, tool, end, asked) => {
    const s = setup(depths, tool);
    let started = 0;
    expect(await run_ai_pick(s.ports, s.page, group(3), () => started++)).toEqual(end);
    expect(started).toBe(0);
    expect(s.calls).toEqual([]);
    expect(s.asked()).toBe(asked);
    expect([...s.page.picks.get("cache")!.paths]).toEqual(["/c/1"]);
  });

  it.each([
    ["a new scan was shown meanwhile", (p: ReturnType<typeof setup>["page"]) => (p.a = { scan: 2 })],
    ["the person changed the pick meanwhile", (p: ReturnType<typeof setup>["page"]) => p.picks.set("cache", pick([]))],
    ["a clean-up is being carried out", (p: ReturnType<typeof setup>["page"]) => (p.busy = true)],
  ])("a late answer is dropped when %s", async (_, change) => {
    const { calls, page, ports } = setup(["smart"]);
    const done = run_ai_pick(ports, page, group(3));
    await settle();
    change(page);
    const before = page.picks.get("cache");
    calls[0].resolve(answer);
    expect(await done).toEqual({ kind: "dropped" });
    expect(page.picks.get("cache")).toBe(before);
  });

  it("says it has started only once a tool is chosen, before the tool is asked", async () => {
    const { calls, page, ports } = setup(["smart"]);
    let choose: (id: string) => void = () => {};
    ports.pick_provider = () => new Promise<string>((resolve) => (choose = resolve));
    const seen: number[] = [];
    const done = run_ai_pick(ports, page, group(3), () => seen.push(calls.length));
    await settle();
    expect(seen).toEqual([]);
    choose("claude");
    await settle();
    expect(seen).toEqual([0]);
    calls[0].resolve(answer);
    expect(await done).toEqual({ kind: "applied" });
  });

  it("a failing tool's text is shown unchanged", async () => {
    const { calls, page, ports } = setup(["detailed"]);
    const done = run_ai_pick(ports, page, group(3));
    await settle();
    calls[0].reject("the AI reply was not valid JSON");
    expect(await done).toEqual({ kind: "error", text: "the AI reply was not valid JSON" });
  });
});
