import { describe, expect, it } from "vitest";
import { LabelPoll, type PollPorts } from "./label-poll";
import { HandTimers } from "./test-records";

type Call = {
  cmd: string;
  args?: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the tool label poll", () => {
  class Clock extends HandTimers implements PollPorts {
    calls: Call[] = [];
    invoke(cmd: string): Promise<any> {
      return new Promise((resolve, reject) => this.calls.push({ cmd, resolve, reject }));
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
