import { describe, expect, it } from "vitest";
import { AiSettings, DEPTH_KEY, PROVIDER_KEY, type AiSettingsPorts, type KeyValueStore } from "./ai-settings.svelte";
import { can_use, is_no_tool, PICK_AN_AI, test_label, tool_status, use_label, type ProviderStatus } from "./ai-tools";

class MemoryStore implements KeyValueStore {
  items = new Map<string, string>();
  writes: [string, string][] = [];
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes.push([key, value]);
    this.items.set(key, value);
  }
}

type Pending = {
  cmd: string;
  args?: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
};

class FakePorts implements AiSettingsPorts {
  calls: Pending[] = [];
  opened: string[] = [];
  store: KeyValueStore | null = new MemoryStore();
  broken = false;
  invoke(cmd: string, args?: any): Promise<any> {
    return new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  }
  open_url(url: string) {
    this.opened.push(url);
    return Promise.reject("no browser");
  }
  storage() {
    if (this.broken) throw new Error("SecurityError: storage is disabled");
    return this.store;
  }
  last(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).at(-1)!;
  }
  get memory() {
    return this.store as MemoryStore;
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const tool = (id: string, installed: boolean): ProviderStatus => ({
  id,
  label: { claude: "Claude", codex: "ChatGPT (Codex)", gemini: "Gemini", ollama: "Ollama (on this Mac)" }[id] ?? id,
  path: installed ? `/bin/${id}` : "",
  installed,
  login: `${id} login`,
  install_url: `https://example.com/${id}`,
});
const ALL = (...installed: string[]) =>
  ["claude", "codex", "gemini", "ollama"].map((id) => tool(id, installed.includes(id)));

function make(saved: Record<string, string> = {}) {
  const ports = new FakePorts();
  for (const [k, v] of Object.entries(saved)) ports.memory.items.set(k, v);
  const s = new AiSettings(ports);
  return { s, ports };
}

// Every waiter's outcome, in the order they settled.
function watch(p: Promise<string>, log: string[], name: string) {
  p.then(
    (id) => log.push(`${name}:${id}`),
    (e: Error) => log.push(`${name}!${e.message}`),
  );
}

describe("saved values", () => {
  it.each([
    ["nothing saved", {}, "", "smart"],
    ["empty texts", { [PROVIDER_KEY]: "", [DEPTH_KEY]: "" }, "", "smart"],
    ["a tool and a depth", { [PROVIDER_KEY]: "codex", [DEPTH_KEY]: "detailed" }, "codex", "detailed"],
    ["quick", { [DEPTH_KEY]: "quick" }, "", "quick"],
    ["an unknown depth", { [DEPTH_KEY]: "Deep" }, "", "smart"],
  ])("%s", (_, saved, provider, depth) => {
    const { s } = make(saved);
    expect(s.saved_provider()).toBe(provider);
    expect(s.saved_depth()).toBe(depth);
  });

  it("storage that cannot be read gives the defaults", () => {
    const { s, ports } = make({ [PROVIDER_KEY]: "claude", [DEPTH_KEY]: "detailed" });
    ports.broken = true;
    expect(s.saved_provider()).toBe("");
    expect(s.saved_depth()).toBe("smart");
    ports.broken = false;
    ports.store = null;
    expect(s.saved_depth()).toBe("smart");
  });
});

describe("pick_provider", () => {
  it("answers the saved tool at once without opening the dialog", async () => {
    const { s, ports } = make({ [PROVIDER_KEY]: "gemini" });
    await expect(s.pick_provider()).resolves.toBe("gemini");
    expect(s.open).toBe(false);
    expect(ports.calls).toEqual([]);
  });

  it("several waiters get the one answer, in the order they came, and are then forgotten", async () => {
    const { s, ports } = make();
    const log: string[] = [];
    watch(s.pick_provider(), log, "a");
    watch(s.pick_provider(), log, "b");
    expect(s.open).toBe(true);
    ports.last("ai_all_providers").resolve(ALL("codex", "gemini"));
    await settle();
    expect(s.selected).toBe("codex");
    s.select("gemini");
    s.use();
    await settle();
    expect(log).toEqual(["a:gemini", "b:gemini"]);
    expect(ports.memory.writes).toEqual([
      [PROVIDER_KEY, "gemini"],
      [DEPTH_KEY, "smart"],
    ]);
    // A later closing answers nobody from before.
    s.open_ai_settings();
    s.dismiss();
    await settle();
    expect(log).toEqual(["a:gemini", "b:gemini"]);
    // Now saved: answered at once.
    await expect(s.pick_provider()).resolves.toBe("gemini");
  });

  it("cancel rejects every waiter with the pick-an-AI text and saves nothing", async () => {
    const { s, ports } = make();
    const log: string[] = [];
    watch(s.pick_provider(), log, "a");
    watch(s.pick_provider(), log, "b");
    ports.last("ai_all_providers").resolve(ALL("claude"));
    await settle();
    s.choose_depth("detailed");
    s.dismiss();
    await settle();
    expect(log).toEqual([`a!${PICK_AN_AI}`, `b!${PICK_AN_AI}`]);
    expect(is_no_tool(new Error(PICK_AN_AI))).toBe(true);
    expect(is_no_tool("Claude failed: Not logged in")).toBe(false);
    expect(ports.memory.writes).toEqual([]);
    expect(s.open).toBe(false);
  });

  it("quick with no tool saves the depth and answers no tool", async () => {
    const { s, ports } = make();
    const log: string[] = [];
    watch(s.pick_provider(), log, "a");
    ports.last("ai_all_providers").resolve(ALL());
    await settle();
    expect(s.selected).toBe("");
    expect(can_use(s)).toBe(false);
    s.use(); // disabled: nothing happens
    expect(s.open).toBe(true);
    s.choose_depth("quick");
    expect(can_use(s)).toBe(true);
    expect(use_label(s)).toBe("Use this AI");
    s.use();
    await settle();
    expect(log).toEqual([`a!${PICK_AN_AI}`]);
    expect(ports.memory.writes).toEqual([[DEPTH_KEY, "quick"]]);
    expect(s.saved_depth()).toBe("quick");
  });

  it("the gear's opening has no waiter, and its closing answers nobody", async () => {
    const { s } = make();
    s.open_ai_settings();
    expect(() => s.dismiss()).not.toThrow();
  });
});

describe("the dialog's opening", () => {
  it("reads the depth from storage each time: after Cancel it shows the depth in effect", () => {
    const { s } = make({ [DEPTH_KEY]: "detailed" });
    s.open_ai_settings();
    expect(s.depth).toBe("detailed");
    s.choose_depth("quick");
    s.dismiss();
    s.open_ai_settings();
    expect(s.depth).toBe("detailed");
  });

  it("storage that cannot be read opens with no tool and smart", () => {
    const { s, ports } = make({ [PROVIDER_KEY]: "claude", [DEPTH_KEY]: "detailed" });
    ports.broken = true;
    s.open_ai_settings();
    expect(s.selected).toBe("");
    expect(s.depth).toBe("smart");
    // Using still answers the choice, though it cannot be saved.
    s.choose_depth("quick");
    expect(() => s.use()).not.toThrow();
  });

  it("a saved tool that is gone stays selected and is offered again", async () => {
    const { s, ports } = make({ [PROVIDER_KEY]: "ollama" });
    s.open_ai_settings();
    ports.last("ai_all_providers").resolve(ALL("claude"));
    await settle();
    expect(s.selected).toBe("ollama");
    expect(use_label(s)).toBe("Use Ollama (on this Mac)");
    expect(tool_status(s.list[3], undefined)).toBe("Not installed");
    // Its row cannot be chosen, but the use button saves it again.
    s.select("codex");
    expect(s.selected).toBe("ollama");
    s.use();
    expect(ports.memory.writes[0]).toEqual([PROVIDER_KEY, "ollama"]);
  });

  it("a failed tool list shows no rows and keeps the saved tool", async () => {
    const { s, ports } = make({ [PROVIDER_KEY]: "claude" });
    s.open_ai_settings();
    ports.last("ai_all_providers").reject("boom");
    await settle();
    expect(s.list).toEqual([]);
    expect(s.selected).toBe("claude");
    expect(use_label(s)).toBe("Use this AI");
    expect(can_use(s)).toBe(true);
  });

  it("only the newest opening's list is shown", async () => {
    const { s, ports } = make();
    s.open_ai_settings();
    const first = ports.last("ai_all_providers");
    s.dismiss();
    s.open_ai_settings();
    ports.last("ai_all_providers").resolve(ALL("gemini"));
    first.resolve(ALL("claude"));
    await settle();
    expect(s.selected).toBe("gemini");
    expect(s.list.filter((p) => p.installed).map((p) => p.id)).toEqual(["gemini"]);
  });
});

describe("tool rows", () => {
  it("a test goes testing, then works or shows the tool's error; results outlive the dialog", async () => {
    const { s, ports } = make();
    s.open_ai_settings();
    ports.last("ai_all_providers").resolve(ALL("claude", "gemini"));
    await settle();
    s.test("claude");
    expect(ports.last("ai_test").args).toEqual({ provider: "claude" });
    expect(test_label(s.tests.claude)).toBe("Testing…");
    expect(tool_status(s.list[0], s.tests.claude)).toBe("Installed");
    ports.last("ai_test").resolve("Connected");
    s.test("gemini");
    ports.last("ai_test").reject("Gemini failed: Please sign in");
    await settle();
    expect(test_label(s.tests.claude)).toBe("Works");
    expect(tool_status(s.list[0], s.tests.claude)).toBe("Connected");
    expect(test_label(s.tests.gemini)).toBe("Test");
    expect(tool_status(s.list[2], s.tests.gemini)).toBe("Gemini failed: Please sign in");
    s.dismiss();
    s.open_ai_settings();
    expect(test_label(s.tests.claude)).toBe("Works");
  });

  it("a tool whose test just failed is not offered for use, whatever the depth, until a test works", async () => {
    const { s, ports } = make();
    s.open_ai_settings();
    ports.last("ai_all_providers").resolve(ALL("claude", "gemini"));
    await settle();
    s.select("gemini");
    s.test("gemini");
    ports.last("ai_test").reject("Gemini failed: Please sign in");
    await settle();
    expect(can_use(s)).toBe(false);
    s.choose_depth("quick");
    expect(can_use(s)).toBe(false);
    s.select("claude");
    expect(can_use(s)).toBe(true);
    s.select("gemini");
    s.test("gemini");
    ports.last("ai_test").resolve("ok");
    await settle();
    expect(can_use(s)).toBe(true);
  });

  it("a sign-in that starts no terminal tells its text in that tool's row until the next press", async () => {
    const { s, ports } = make();
    const text = "No terminal program was found. To sign in, run this in a terminal: codex login";
    s.sign_in("codex");
    s.get_it("https://example.com/codex");
    ports.last("ai_sign_in").reject(text);
    await settle();
    expect(ports.last("ai_sign_in").args).toEqual({ provider: "codex" });
    expect(s.sign_ins).toEqual({ codex: text });
    s.sign_in("claude");
    ports.last("ai_sign_in").resolve(null);
    await settle();
    expect(s.sign_ins).toEqual({ codex: text });
    s.sign_in("codex");
    expect(s.sign_ins).toEqual({});
    ports.last("ai_sign_in").resolve(null);
    await settle();
    expect(s.sign_ins).toEqual({});
    expect(ports.opened).toEqual(["https://example.com/codex"]);
  });
});
