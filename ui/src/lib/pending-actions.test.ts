import { afterEach, describe, expect, it } from "vitest";
import { set_home_prefix } from "./format";
import { PendingActions } from "./pending-actions.svelte";
import { back, pending } from "./test-records";

afterEach(() => set_home_prefix(""));

describe("actions", () => {
  type Call = { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  function actions() {
    const calls: Call[] = [];
    const log: string[] = [];
    const ran: string[] = [];
    const a = new PendingActions({
      invoke: (cmd: string) => new Promise<any>((resolve, reject) => calls.push({ cmd, resolve, reject })),
      done: (said, heard) =>
        log.push((said === undefined ? "done" : `done: ${said}`) + (heard === undefined ? "" : ` | heard: ${heard}`)),
      gone: (t) => log.push(`gone: ${t}`),
      announce: (t) => log.push(`said: ${t}`),
      running: (r) => ran.push(r),
    });
    return { a, calls, log, ran };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("the first press arms, the second keeps", async () => {
    const { a, calls, log } = actions();
    a.press_keep();
    expect(a.armed).toBe(true);
    expect(calls).toHaveLength(0);
    a.press_keep();
    expect(a.running).toBe("keep");
    calls[0].resolve(null);
    await settle();
    // Home opens saying the kept clean-up as the past clean-ups list reads it, newest first.
    expect(log).toEqual([]);
    expect(calls[1].cmd).toBe("history");
    const kept = { started: 2, kept_at: Date.now(), moved: 3, held: 13, roots: ["/d"], undone: false, blocked: null };
    calls[1].resolve([kept, { ...kept, started: 1, roots: ["/old"] }]);
    await settle();
    const line = "/d · 3 moved, 13 to Trash · kept just now";
    expect(log).toEqual([`done | heard: ${line}`, `said: ${line}`]);
  });

  // The top bar says what runs while it runs, and waits for the person again once it ended.
  it("tells which action runs, each time that changes", async () => {
    const { a, calls, ran } = actions();
    a.press_keep();
    expect(ran).toEqual([]);
    a.press_keep();
    calls[0].reject("the Trash refused");
    await settle();
    a.put_back();
    calls[1].resolve(back({ back: 1, not_back: 1, finished: false, failures: ["/1: e"] }));
    await settle();
    expect(ran).toEqual(["keep", "none", "put_back", "none"]);
  });

  it("a kept clean-up with no history to read is done, saying nothing more", async () => {
    const { a, calls, log } = actions();
    a.press_keep();
    a.press_keep();
    calls[0].resolve(null);
    await settle();
    calls[1].reject("no history");
    await settle();
    expect(log).toEqual(["done"]);
  });

  it("a partial put back disarms keep, shows the first three failures and stays", async () => {
    const { a, calls, log } = actions();
    a.press_keep();
    a.put_back();
    calls[0].resolve(
      back({ back: 10, not_back: 2, finished: false, failures: ["/1: e", "/2: e", "/3: e", "/4: e", "/5: e"] }),
    );
    await settle();
    const line = "10 of 12 items are back where they were. Could not go back: /1: e; /2: e; /3: e; and 2 more.";
    expect(a.message).toBe(line);
    expect([a.armed, a.partial, a.running]).toEqual([false, true, "none"]);
    expect(log).toEqual([`said: ${line}`]);
  });

  it("writes the person's own places from the home folder in what it shows", async () => {
    set_home_prefix("/home/me");
    const { a, calls } = actions();
    a.put_back();
    calls[0].resolve(
      back({
        back: 0,
        not_back: 2,
        finished: false,
        failures: ["/home/me/Desktop/a.txt: a file is in the way", "/srv/b: busy"],
      }),
    );
    await settle();
    expect(a.message).toBe(
      "Nothing came back. Could not go back: ~/Desktop/a.txt: a file is in the way; /srv/b: busy.",
    );
    a.put_back();
    calls[1].reject("/home/me/.local/share/x: Permission denied");
    await settle();
    expect(a.message).toBe("~/.local/share/x: Permission denied");
  });

  it.each([
    // Home shows nothing for the plain outcome, yet a screen reader hears it.
    ["everything back", back(), "Everything is back where it was.", "done"],
    [
      "only files made again",
      back({ made_again: 10 }),
      "10 files had been made again; the older copies went to the Trash. Everything else is back where it was.",
      "done: 10 files had been made again; the older copies went to the Trash. Everything else is back where it was.",
    ],
    [
      "a file the person changed",
      back({
        back: 4,
        not_back: 1,
        notes: ["~/Docs/n.txt was changed after the clean-up moved it, so it stays there"],
      }),
      "4 of 5 items are back where they were. ~/Docs/n.txt was changed after the clean-up moved it, so it stays there.",
      "done: 4 of 5 items are back where they were. ~/Docs/n.txt was changed after the clean-up moved it, so it stays there.",
    ],
  ])("a put back that ended with %s is done, saying so", async (_, answer, said, done) => {
    const { a, calls, log } = actions();
    a.put_back();
    calls[0].resolve(answer);
    await settle();
    expect(log).toEqual([`said: ${said}`, `${done} | heard: ${said}`]);
  });

  it.each([
    ["Nothing is waiting.", null, ["gone: Nothing is waiting."]],
    ["session already finished", null, ["gone: session already finished"]],
    ["session already finished", pending(), []],
    ["Permission denied", null, []],
  ])("a failure %j with pending %j", async (text, still, log_after) => {
    const { a, calls, log } = actions();
    a.put_back();
    calls[0].reject(text);
    await settle();
    expect(a.message).toBe(text);
    expect(a.running).toBe("none");
    const asked = calls.filter((c) => c.cmd === "pending_session");
    if (text.startsWith("Permission")) expect(asked).toHaveLength(0);
    else asked[0].resolve(still);
    await settle();
    expect(log).toEqual(log_after);
  });

  it("a failed keep stays armed with the text", async () => {
    const { a, calls } = actions();
    a.press_keep();
    a.press_keep();
    calls[0].reject("no app data folder");
    await settle();
    expect([a.armed, a.message, a.running]).toEqual([true, "no app data folder", "none"]);
  });
});
