import { describe, expect, it } from "vitest";
import { PICK_AN_AI, type Depth } from "./ai-settings.svelte";
import {
  advice_badge,
  AiSortRuns,
  as_progress,
  card_state,
  estimate,
  LabelPoll,
  latest_groups,
  press_sort,
  QUICK_MESSAGE,
  type AiProgress,
  type AiRunPorts,
  type PollPorts,
} from "./ai-sort.svelte";

const P = (done: number, total: number, stage = "Read batch", groups: string[] = []): AiProgress => ({
  stage,
  done,
  total,
  groups,
});

describe("estimate", () => {
  it.each([
    ["3 s with no event", 3, null, "Starting… · 3 s · about 45 s left", 5],
    ["41 s with no event", 41, null, "Starting… · 41 s · about 5 s left", 5],
    ["42 s with no event: no estimate", 42, null, "Starting… · 42 s", 5],
    [
      "done 0 of 3 at 2 s",
      2,
      P(0, 3, "Asking Claude about 9 files"),
      "Asking Claude about 9 files · 2 s · about 120 s left",
      (0.05 / 3) * 100,
    ],
    ["done 1 of 3 at 30 s", 30, P(1, 3), "Read batch · 30 s · about 60 s left", 100 / 3],
    ["done equal to total", 50, P(4, 4, "Done"), "Done · 50 s", 96],
    ["halves round up", 2.5, P(2, 2, "Done"), "Done · 3 s", 96],
    [
      "the bar creeps to 0.9 of a step before the first one ends",
      60,
      P(0, 2),
      "Read batch · 60 s · about 20 s left",
      45,
    ],
  ])("%s", (_, t, p, line, bar) => {
    const e = estimate(t, p);
    expect(e.line).toBe(line);
    expect(e.bar).toBeCloseTo(bar, 6);
  });

  it("shows the last eight group names in their order", () => {
    const names = Array.from({ length: 12 }, (_, i) => `g${i + 1}`);
    expect(latest_groups(P(1, 2, "x", names))).toEqual(["g5", "g6", "g7", "g8", "g9", "g10", "g11", "g12"]);
    expect(latest_groups(null)).toEqual([]);
  });

  it.each([
    [{ stage: "s", done: 1, total: 2, groups: ["a"] }, true],
    [{ stage: "s", done: "1", total: 2, groups: [] }, false],
    [{ stage: "s", done: 1, total: 2, groups: [1] }, false],
    [null, false],
    ["Done", false],
  ])("payload %j is progress: %s", (payload, ok) => {
    expect(as_progress(payload) !== null).toBe(ok);
  });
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

describe("the tool label poll", () => {
  class Clock implements PollPorts {
    calls: Call[] = [];
    timers = new Map<number, () => void>();
    next = 1;
    invoke(cmd: string): Promise<any> {
      return new Promise((resolve, reject) => this.calls.push({ cmd, resolve, reject }));
    }
    set_timer(fn: () => void) {
      this.timers.set(this.next, fn);
      return this.next++;
    }
    clear_timer(h: unknown) {
      this.timers.delete(h as number);
    }
    fire() {
      const all = [...this.timers.values()];
      this.timers.clear();
      for (const fn of all) fn();
    }
  }
  const list = [
    { id: "claude", label: "Claude", path: "/c", installed: true, login: "claude", install_url: "" },
    { id: "gemini", label: "Gemini", path: "/g", installed: true, login: "gemini", install_url: "" },
  ];

  it("asks once at a time, again 2 s after each answer, and not while a run is out", async () => {
    const c = new Clock();
    let idle = true;
    let saved = "gemini";
    const labels: string[] = [];
    const poll = new LabelPoll(
      c,
      () => saved,
      () => idle,
      (l) => labels.push(l),
    );
    poll.start();
    expect(c.calls.length).toBe(1);
    expect(c.timers.size).toBe(0); // nothing more until the answer
    c.calls[0].resolve(list);
    await settle();
    expect(labels).toEqual(["Gemini"]);
    expect(c.timers.size).toBe(1);
    c.fire();
    expect(c.calls.length).toBe(2);
    // A run starts while the call is out: its answer changes nothing.
    idle = false;
    saved = "claude";
    c.calls[1].resolve(list);
    await settle();
    expect(labels).toEqual(["Gemini"]);
    c.fire();
    expect(c.calls.length).toBe(2);
    idle = true;
    c.fire();
    expect(c.calls.length).toBe(3);
    c.calls[2].reject("boom");
    await settle();
    expect(labels).toEqual(["Gemini"]);
    expect(poll.label_of("claude")).toBe("Claude");
    poll.stop();
    expect(c.timers.size).toBe(0);
    c.fire();
    expect(c.calls.length).toBe(3);
  });

  it("a saved tool that is not listed gives no label", async () => {
    const c = new Clock();
    const labels: string[] = [];
    const poll = new LabelPoll(
      c,
      () => "ollama",
      () => true,
      (l) => labels.push(l),
    );
    poll.start();
    c.calls[0].resolve(list);
    await settle();
    expect(labels).toEqual([""]);
    poll.stop();
    // Stopped while a call is out: no further call is planned.
    expect(c.timers.size).toBe(0);
  });
});

describe("the advice's badges", () => {
  it.each([
    ["keep", "Keep", "var(--sk-answer-keep)"],
    ["archive", "Archive", "var(--sk-answer-archive)"],
    ["offload", "To disk", "var(--sk-answer-offload)"],
    ["delete", "Delete", "var(--sk-answer-delete)"],
    [undefined, "Keep", "var(--sk-answer-keep)"],
    ["", "Keep", "var(--sk-answer-keep)"],
    ["burn it", "Keep", "var(--sk-answer-keep)"],
    ["toString", "Keep", "var(--sk-answer-keep)"],
  ])("%s reads %s", (suggest, text, color) => {
    expect(advice_badge(suggest)).toEqual({ text, color });
  });
});
