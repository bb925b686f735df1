import { describe, expect, it } from "vitest";
import { HomeModel, type HomePorts } from "./home-model.svelte";
import type { HistoryItem } from "./records";
import { back } from "./test-records";

type Call = {
  cmd: string;
  args?: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
};

class Ports implements HomePorts {
  calls: Call[] = [];
  saved = 0;
  update: () => Promise<{ version: string } | null> = () => Promise.resolve(null);
  install: () => Promise<void> = () => Promise.resolve();
  restarted = 0;
  invoke(cmd: string, args?: any): Promise<any> {
    return new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  }
  check_update = () => this.update();
  download_and_install = () => this.install();
  relaunch = () => {
    this.restarted += 1;
    return Promise.resolve();
  };
  saved_changed = () => {
    this.saved += 1;
  };
  last(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).at(-1)!;
  }
  count(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

const item = (started: number, over: Partial<HistoryItem> = {}): HistoryItem => ({
  started,
  kept_at: 0,
  moved: 1,
  held: 2,
  roots: ["/home/me/Desktop"],
  undone: false,
  blocked: null,
  ...over,
});

describe("HomeModel", () => {
  it("keeps the access note hidden until an answer says false, and hides it again on true", async () => {
    const ports = new Ports();
    const home = new HomeModel(ports);
    home.show();
    expect(home.access).toBe(true);
    ports.last("full_disk_access").resolve(false);
    await settle();
    expect(home.access).toBe(false);
    home.ask_access();
    ports.last("full_disk_access").reject("probe failed");
    await settle();
    expect(home.access).toBe(false);
    home.ask_access();
    ports.last("full_disk_access").resolve(true);
    await settle();
    expect(home.access).toBe(true);
  });

  it("offers an update only when one is found", async () => {
    for (const [found, shown] of [
      [() => Promise.resolve({ version: "0.3.0" }), { version: "0.3.0" }],
      [() => Promise.resolve(null), null],
      [() => Promise.reject("offline"), null],
    ] as const) {
      const ports = new Ports();
      ports.update = found as () => Promise<{ version: string } | null>;
      const home = new HomeModel(ports);
      home.show();
      await settle();
      expect(home.update).toEqual(shown);
    }
  });

  it("re-enables the update button after a failed install, without any text", async () => {
    const ports = new Ports();
    ports.install = () => Promise.reject("bad signature");
    const home = new HomeModel(ports);
    const done = home.install();
    expect(home.updating).toBe(true);
    await done;
    expect(home.updating).toBe(false);
    expect(home.message).toBeNull();
    expect(ports.restarted).toBe(0);
  });

  it.each([
    ["everything back", (c: Call) => c.resolve(back()), "Everything is back where it was."],
    [
      "some left behind",
      (c: Call) => c.resolve(back({ back: 4, not_back: 1, failures: ["/a: gone"] })),
      "4 of 5 items are back where they were. It stays where the clean-up left it: /a: gone.",
    ],
    [
      "a refusal",
      (c: Call) => c.reject("Finish the clean-up that is waiting for your OK first."),
      "Finish the clean-up that is waiting for your OK first.",
    ],
  ])("after an undo with %s: tells it, reads the history and the saved scans again", async (_, answer, text) => {
    const ports = new Ports();
    const home = new HomeModel(ports);
    home.show();
    ports.last("history").resolve([item(7), item(8)]);
    await settle();
    const undo = home.undo(home.history[0]);
    expect(home.undoing).toBe(7);
    expect(ports.last("undo_clean").args).toEqual({ started: 7 });
    answer(ports.last("undo_clean"));
    await undo;
    expect(home.message).toBe(text);
    expect(home.undoing).toBeNull();
    expect(ports.count("history")).toBe(2);
    expect(ports.saved).toBe(1);
  });

  it("still marks the saved scans stale when the view went away during an undo", async () => {
    const ports = new Ports();
    const home = new HomeModel(ports);
    const undo = home.undo(item(7));
    home.close();
    ports.last("undo_clean").resolve(back());
    await undo;
    expect(ports.saved).toBe(1);
    expect(ports.count("history")).toBe(0);
  });
});
