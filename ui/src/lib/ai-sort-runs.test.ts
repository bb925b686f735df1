import { describe, expect, it } from "vitest";
import { PICK_AN_AI, type Depth } from "./ai-tools";
import { card_state, QUICK_MESSAGE, type AiProgress } from "./ai-sort";
import { AiSortRuns, press_sort, type AiRunPorts } from "./ai-sort-runs.svelte";

const P = (done: number, total: number, stage = "Read batch", groups: string[] = []): AiProgress => ({
  stage,
  done,
  total,
  groups,
});

type Call = {
  cmd: string;
  args?: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
};

// A window whose listen replays what was sent while nobody listened, before it
// answers, as the real one does.
class FakeWindow implements AiRunPorts {
  calls: Call[] = [];
  queued: unknown[] = [];
  handler: ((p: unknown) => void) | null = null;
  clock = 1000;
  invoke(cmd: string, args?: any): Promise<any> {
    return new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  }
  listen(_event: string, handler: (p: unknown) => void): Promise<unknown> {
    this.handler = handler;
    for (const p of this.queued.splice(0)) handler(p);
    return Promise.resolve(() => {});
  }
  send(p: unknown) {
    if (this.handler) this.handler(p);
    else this.queued.push(p);
  }
  now() {
    return this.clock;
  }
  last(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).at(-1)!;
  }
  named(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function sorter(w = new FakeWindow()) {
  const runs = new AiSortRuns(w);
  const done: [unknown, unknown][] = [];
  const start = (tag: unknown = "a1") =>
    runs.sort({ tag, provider: "claude", depth: "smart", label: "Claude", on_done: (s, t) => done.push([s, t]) });
  return { w, runs, done, start };
}

describe("the page's AI sort run", () => {
  it("takes the run's events, answers the style with its analysis and ends", async () => {
    const { w, runs, done, start } = sorter();
    const ended = start("a1");
    expect(runs.run).toMatchObject({ provider: "claude", label: "Claude", start: 1000, progress: null });
    await settle();
    expect(w.last("ai_categorize").args).toEqual({ provider: "claude", depth: "smart" });
    w.send(P(1, 3, "Read batch 1 of 2", ["Taxes"]));
    expect(runs.run?.progress).toEqual(P(1, 3, "Read batch 1 of 2", ["Taxes"]));
    w.send({ nonsense: true });
    expect(runs.run?.progress?.stage).toBe("Read batch 1 of 2");
    w.last("ai_categorize").resolve({ id: "ai" });
    await ended;
    expect(done).toEqual([[{ id: "ai", plan: [] }, "a1"]]);
    expect(runs.run).toBeNull();
  });

  it("one run at a time: a second start while one is out does nothing", async () => {
    const { w, runs, start } = sorter();
    start();
    await settle();
    const first = runs.run;
    await start();
    await settle();
    expect(w.named("ai_categorize").length).toBe(1);
    expect(runs.run).toBe(first);
  });

  it("never takes an earlier run's events: not replayed ones, not late ones", async () => {
    const { w, runs, start } = sorter();
    // Sent while this page did not listen yet, e.g. by a run of a page before it.
    w.queued.push(P(3, 3, "Done", ["Old"]));
    await runs.attach();
    // Between runs.
    w.send(P(2, 2, "Done", ["Old"]));
    expect(runs.run).toBeNull();
    const ended = start();
    await settle();
    expect(runs.run?.progress).toBeNull();
    w.last("ai_categorize").resolve({ id: "ai" });
    await ended;
    // The first run is over: its late "Done" is not the second run's.
    w.send(P(2, 2, "Done", ["First"]));
    start();
    await settle();
    expect(runs.run?.progress).toBeNull();
    w.send(P(0, 2, "Asking Claude about 4 files"));
    expect(runs.run?.progress?.stage).toBe("Asking Claude about 4 files");
  });

  it("drops what the window replays when the first run starts the listening", async () => {
    const { w, runs, start } = sorter();
    w.queued.push(P(3, 3, "Done", ["Old"]));
    start();
    await settle();
    expect(runs.run?.progress).toBeNull();
    w.send(P(0, 2, "Asking Claude about 4 files"));
    expect(runs.run?.progress?.done).toBe(0);
  });

  it("listens once for the page's whole life", async () => {
    const w = new FakeWindow();
    let listens = 0;
    const listen = w.listen.bind(w);
    w.listen = (e, h) => {
      listens++;
      return listen(e, h);
    };
    const { runs, start } = sorter(w);
    for (let i = 0; i < 2; i++) {
      const ended = start();
      await settle();
      w.last("ai_categorize").resolve({});
      await ended;
    }
    await runs.attach();
    expect(listens).toBe(1);
  });

  it("a failure is kept for its analysis; the no-tool text shows nothing", async () => {
    const { w, runs, start } = sorter();
    const ended = start("a1");
    await settle();
    w.last("ai_categorize").reject("Claude failed: Not logged in");
    await ended;
    expect(runs.error_for("a1")).toBe("Claude failed: Not logged in");
    expect(runs.error_for("a2")).toBe("");
    const again = start("a1");
    expect(runs.error_for("a1")).toBe("");
    await settle();
    w.last("ai_categorize").reject(new Error(PICK_AN_AI));
    await again;
    expect(runs.error_for("a1")).toBe("");
    expect(runs.busy()).toBe(false);
  });

  it("the card of another analysis shows neither the run that is out nor its failure, but starts none", async () => {
    const { w, runs, start } = sorter();
    const ended = start("a1");
    await settle();
    w.send(P(1, 3, "Read batch 1 of 2"));
    expect(card_state(runs, "a1")).toMatchObject({ run: { tag: "a1" }, locked: true, error: "" });
    expect(card_state(runs, "a2")).toEqual({ run: null, locked: true, error: "" });
    w.last("ai_categorize").reject("Claude failed: Not logged in");
    await ended;
    expect(card_state(runs, "a2")).toEqual({ run: null, locked: false, error: "" });
    expect(card_state(runs, "a1").error).toBe("Claude failed: Not logged in");
    // Another analysis's card going away keeps the failure; its own card's leaving drops it.
    runs.drop_error("a2");
    expect(runs.error_for("a1")).toBe("Claude failed: Not logged in");
    runs.drop_error("a1");
    expect(card_state(runs, "a1")).toEqual({ run: null, locked: false, error: "" });
  });
});

describe("the sort button", () => {
  // Settings whose dialog answers as the test says.
  function settings(depths: Depth[], answer: string | Error) {
    let asked = 0;
    return {
      asked: () => asked,
      saved_depth: () => depths[Math.min(asked, depths.length - 1)],
      pick_provider: () => {
        asked++;
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
      },
    };
  }

  const press = (s: ReturnType<typeof settings>, runs: AiSortRuns) =>
    press_sort(s, runs, { tag: "a1", label_of: (id) => (id === "codex" ? "ChatGPT (Codex)" : ""), on_done: () => {} });

  it.each([
    ["quick saved: the quick message, no dialog, no call", ["quick"] as Depth[], "claude", QUICK_MESSAGE, 0, null],
    [
      "quick chosen in the dialog: the quick message, no call",
      ["smart", "quick"] as Depth[],
      "claude",
      QUICK_MESSAGE,
      1,
      null,
    ],
    ["the dialog closed without a tool: nothing shown", ["smart"] as Depth[], new Error(PICK_AN_AI), "", 1, null],
    ["smart", ["smart"] as Depth[], "codex", "", 1, { provider: "codex", depth: "smart" }],
    [
      "detailed chosen in the dialog",
      ["smart", "detailed"] as Depth[],
      "codex",
      "",
      1,
      { provider: "codex", depth: "detailed" },
    ],
  ])("%s", async (_, depths, answer, error, asked, sent) => {
    const w = new FakeWindow();
    const runs = new AiSortRuns(w);
    const s = settings(depths, answer);
    void press(s, runs);
    await settle();
    expect(runs.error_for("a1")).toBe(error);
    expect(s.asked()).toBe(asked);
    const calls = w.named("ai_categorize");
    expect(calls.map((c) => c.args)).toEqual(sent ? [sent] : []);
    if (sent) expect(runs.run?.label).toBe("ChatGPT (Codex)");
  });

  it("hands back what the page held at the press with the style", async () => {
    const w = new FakeWindow();
    const runs = new AiSortRuns(w);
    const got: unknown[][] = [];
    const req = { tag: "a1", held: 4, label_of: () => "", on_done: (...a: unknown[]) => got.push(a) };
    void press_sort(settings(["smart"], "claude"), runs, req);
    await settle();
    w.last("ai_categorize").resolve({ id: "ai" });
    await settle();
    expect(got).toEqual([[{ id: "ai", plan: [] }, "a1", 4]]);
  });

  it("a press while a run is out starts nothing", async () => {
    const w = new FakeWindow();
    const runs = new AiSortRuns(w);
    const s = settings(["smart"], "claude");
    void press(s, runs);
    await settle();
    void press(s, runs);
    await settle();
    expect(w.named("ai_categorize").length).toBe(1);
    expect(s.asked()).toBe(1);
  });
});
