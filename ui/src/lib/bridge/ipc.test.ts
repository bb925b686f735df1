import { beforeEach, describe, expect, it, vi } from "vitest";
import { TextList } from "../reply-text";

type Message = { cmd: string; args: Record<string, unknown> };
type Answer = { ok?: unknown; err?: string; at?: unknown };

// A stand-in for the shell's message handler; `answer` decides each reply.
let answer: (m: Message) => Answer | Promise<Answer>;
const sent: Message[] = [];
const win = {
  webkit: {
    messageHandlers: {
      ipc: {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as Message;
          sent.push(m);
          return JSON.stringify(await answer(m));
        },
      },
    },
  },
} as unknown as Window;
vi.stubGlobal("window", win);

const { call, invoke, listen, emit } = await import("./ipc");

beforeEach(() => {
  sent.length = 0;
  answer = () => ({ ok: null });
});

describe("call", () => {
  it("sends the name and arguments and resolves with the value", async () => {
    answer = () => ({ ok: { version: "0.1.0", os: "macos" } });
    await expect(call("core_info")).resolves.toEqual({ version: "0.1.0", os: "macos" });
    await call("scan_progress", { since: 3 });
    expect(sent).toEqual([
      { cmd: "core_info", args: {} },
      { cmd: "scan_progress", args: { since: 3 } },
    ]);
  });

  it.each([
    ["a small answer", { names: ["a"] }],
    ["an answer of megabytes", { names: Array.from({ length: 60_000 }, (_, i) => `file ${i}.txt`) }],
  ])("resolves %s with its value", async (_, value) => {
    answer = () => ({ ok: value });
    await expect(call("analyze_system", { cached: false })).resolves.toEqual(value);
  });

  it("takes in an analysis of megabytes with its packed numbers as they were and its files' names read when asked for", async () => {
    const n = 60_000;
    const numbers = Array.from({ length: 2 * n }, (_, i) => i % 7).join(" ");
    const names = Array.from({ length: n }, (_, i) => `file "${i}".txt`);
    const value = {
      root: "/h",
      styles: [{ id: "type", moves: n, packed_plan: { targets: [], moves: numbers, names: [] } }],
      plan_files: { dirs: ["/h"], dir_of: "0 ".repeat(n - 1) + "0", names },
      analysis_id: 3,
    };
    answer = () => ({ ok: value });
    const got = (await call("analyze_system", { cached: false })) as typeof value;
    const listed = got.plan_files.names as unknown as TextList;
    expect(listed).toBeInstanceOf(TextList);
    expect(listed.all()).toEqual(names);
    expect({ ...got, plan_files: { ...got.plan_files, names } }).toEqual(value);
  });

  describe("an answer the shell holds for the page", () => {
    // The shell's own files as fetch reads them: each held text once, sent in
    // pieces of `piece` bytes, so that a letter of several bytes is cut in two.
    const held = new Map<string, string>();
    let piece = 3;
    vi.stubGlobal("fetch", async (url: string) => {
      const text = held.get(url);
      held.delete(url);
      if (text === undefined) return new Response("not found", { status: 404 });
      const bytes = new TextEncoder().encode(text);
      let at = 0;
      const body = new ReadableStream<Uint8Array>({
        pull(c) {
          if (at >= bytes.length) return c.close();
          c.enqueue(bytes.slice(at, (at += piece)));
        },
      });
      return new Response(body, { status: 200 });
    });

    it.each([1, 3, 4096])("is fetched and read as it comes, %i bytes at a time", async (bytes) => {
      piece = bytes;
      const value = { root: "/h/café", names: ["日本語.txt", 'a"b', "🙂 x"], n: 12 };
      held.set("/answer/7", JSON.stringify({ ok: value }));
      answer = () => ({ at: "/answer/7" });
      await expect(call("analyze_system", { cached: false })).resolves.toEqual(value);
      held.set("/answer/8", JSON.stringify({ err: "the scan was stopped" }));
      answer = () => ({ at: "/answer/8" });
      await expect(call("analyze_system", { cached: false })).rejects.toBe("the scan was stopped");
    });

    it.each([
      ["no longer held", { at: "/answer/9" }, "the window no longer held the answer to analyze_system"],
      ["not a path", { at: 9 }, "the window's answer to analyze_system was not understood"],
    ])("rejects with a text when the answer is %s", async (_, reply, text) => {
      answer = () => reply;
      await expect(call("analyze_system", { cached: false })).rejects.toBe(text);
    });
  });

  it("keeps the order of the keys as the back end wrote them", async () => {
    answer = () => ({ ok: { version: "0.1.0", os: "macos", a: 1 } });
    expect(Object.keys((await call("core_info")) as object)).toEqual(["version", "os", "a"]);
  });

  it("resolves null and falsy values as they are", async () => {
    for (const v of [null, 0, false, ""]) {
      answer = () => ({ ok: v });
      await expect(call("x")).resolves.toBe(v);
    }
  });

  it("rejects with the error text itself, not an Error", async () => {
    const text = "invalid args `since` for command `scan_progress`: invalid value: integer `-1`, expected u64";
    answer = () => ({ err: text });
    const e = await call("scan_progress", { since: -1 }).catch((x) => x);
    expect(e).toBe(text);
    expect(String(e)).toBe(text);
  });

  it("turns a failure of the handler itself into its plain message", async () => {
    answer = () => Promise.reject(new Error("gone"));
    await expect(call("x")).rejects.toBe("gone");
  });

  it("rejects with a text when there is no bridge", async () => {
    const handlers = win.webkit!.messageHandlers!;
    const saved = handlers.ipc;
    delete handlers.ipc;
    try {
      await expect(call("x")).rejects.toBe("the window bridge is not available");
    } finally {
      handlers.ipc = saved;
    }
  });
});

describe("invoke", () => {
  it("sends a command of the table as the call does, with no arguments as an empty object", async () => {
    answer = (m) => ({ ok: m.cmd === "history" ? [] : { ops: 0 } });
    await expect(invoke("history")).resolves.toEqual([]);
    const req = { moves: [{ from: "/h/a", to: "/h/b" }], removes: [], restGroups: [] };
    await expect(invoke("check_plan", req)).resolves.toEqual({ ops: 0 });
    expect(sent).toEqual([
      { cmd: "history", args: {} },
      { cmd: "check_plan", args: req },
    ]);
  });
});

describe("events", () => {
  it("delivers events replayed while listening, then live ones, until unlisten", async () => {
    const got: unknown[] = [];
    answer = (m) => {
      // The shell replays queued events before it answers the listen call.
      if (m.cmd === "plugin:event|listen") win.__sweepkin_event!("ai-progress", { done: 1 });
      return { ok: null };
    };
    const stop = await listen<{ done: number }>("ai-progress", (e) => got.push(e.payload));
    win.__sweepkin_event!("ai-progress", { done: 2 });
    win.__sweepkin_event!("other", { done: 99 });
    await stop();
    win.__sweepkin_event!("ai-progress", { done: 3 });
    expect(got).toEqual([{ done: 1 }, { done: 2 }]);
    const listenCall = sent.find((m) => m.cmd === "plugin:event|listen")!;
    expect(sent.at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: listenCall.args });
    // A second stop does not call the shell again.
    const count = sent.length;
    await stop();
    expect(sent.length).toBe(count);
  });

  it("forgets the handler when the shell refuses the listen call", async () => {
    const got: unknown[] = [];
    answer = () => ({ err: "event.listen not allowed" });
    await expect(listen("ai-progress", (e) => got.push(e.payload))).rejects.toBe("event.listen not allowed");
    win.__sweepkin_event!("ai-progress", 1);
    expect(got).toEqual([]);
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const got: unknown[] = [];
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    await listen("e", () => {
      throw new Error("boom");
    });
    await listen("e", (e) => got.push(e.payload));
    win.__sweepkin_event!("e", "x");
    expect(got).toEqual(["x"]);
    quiet.mockRestore();
  });

  it("emits through the shell", async () => {
    await emit("ai-progress", { done: 1 });
    await emit("ping");
    expect(sent).toEqual([
      { cmd: "plugin:event|emit", args: { event: "ai-progress", payload: { done: 1 } } },
      { cmd: "plugin:event|emit", args: { event: "ping", payload: null } },
    ]);
  });
});
