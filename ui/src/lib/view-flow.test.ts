import { afterEach, describe, expect, it } from "vitest";
import { home_prefix, set_home_prefix } from "./format";
import { ViewFlow, type ViewFlowData, type ViewFlowPorts } from "./view-flow.svelte";
import type { Analysis } from "./records";
import { analysis, group, question } from "./test-records";

// A bridge whose calls wait until the test settles them.
class FakePorts implements ViewFlowPorts {
  calls: {
    cmd: string;
    args?: Record<string, unknown>;
    resolve: (v: unknown) => void;
    reject: (e: unknown) => void;
  }[] = [];
  folders: Record<string, string | Error> = {
    home: "/home/me/",
    desktop: "/home/me/Desktop",
    downloads: "/home/me/Downloads",
    documents: "/home/me/Documents",
  };
  picked: unknown = null;
  /** What `running_scan` answers, at once: the scan a page before this one started. */
  running: unknown = null;
  next_task?: () => Promise<void>;
  next_frame?: () => Promise<void>;
  restarted?: () => string | undefined;
  after?: (ms: number) => Promise<void>;

  invoke(cmd: string, args?: any): Promise<any> {
    const answer = new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
    if (cmd === "running_scan") this.last(cmd).resolve(this.running);
    return answer;
  }
  private folder(k: string): Promise<string> {
    const v = this.folders[k];
    return v instanceof Error ? Promise.reject(v) : Promise.resolve(v);
  }
  home_dir = () => this.folder("home");
  desktop_dir = () => this.folder("desktop");
  download_dir = () => this.folder("downloads");
  document_dir = () => this.folder("documents");
  pick_folder = () => Promise.resolve(this.picked);

  named(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  last(cmd: string) {
    const list = this.named(cmd);
    return list[list.length - 1];
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function started(ports = new FakePorts()) {
  const flow = new ViewFlow(ports);
  return { flow, ports, now: (): ViewFlowData => flow };
}

afterEach(() => set_home_prefix(""));

describe("ViewFlow", () => {
  it("starts at home, learns the home folder and the quick folders, then asks for saved scans", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    expect(now().view.name).toBe("home");
    expect(home_prefix()).toBe("/home/me");
    expect(now().quick).toEqual([
      { label: "Desktop", path: "/home/me/Desktop" },
      { label: "Downloads", path: "/home/me/Downloads" },
      { label: "Documents", path: "/home/me/Documents" },
    ]);
    expect(ports.named("pending_session")).toHaveLength(1);
    const heads = [{ root: "/home/me", finished: 5, files: 2, bytes: 3 }];
    ports.last("cached_scans").resolve(heads);
    await settle();
    expect(now().saved).toEqual(heads);
  });

  it.each([["home"], ["desktop"], ["documents"]])(
    "leaves the quick folders empty when %s cannot be resolved",
    async (which) => {
      const ports = new FakePorts();
      ports.folders[which] = new Error("no such folder");
      const { flow, now } = started(ports);
      await flow.start();
      expect(now().quick).toEqual([]);
      expect(home_prefix()).toBe(which === "home" ? "" : "/home/me");
    },
  );

  describe("after the page started again", () => {
    const restarted = (why = "crashed") => {
      const ports = new FakePorts();
      ports.restarted = () => why;
      const waits: (() => void)[] = [];
      ports.after = () => new Promise<void>((done) => waits.push(done));
      return { ...started(ports), waits };
    };
    const heads = [
      { root: "/home/me/Old", finished: 9, files: 1, bytes: 1, last: false },
      { root: "/home/me/Desktop", finished: 5, files: 2, bytes: 3, last: true },
    ];

    it("says so and opens the last analysis from its saved scan, until the person moves on", async () => {
      const { flow, ports, now } = restarted("memory");
      const starting = flow.start();
      ports.last("pending_session").resolve(null);
      await settle();
      for (const c of ports.named("cached_scans")) c.resolve(heads);
      await starting;
      expect(ports.last("analyze_folder").args).toEqual({ path: "/home/me/Desktop", cached: true });
      expect(now().restarted).toBe("This window ran out of memory and started again. Your files are as they were.");
      ports.last("analyze_folder").resolve(analysis({ root: "/home/me/Desktop" }));
      await settle();
      await settle();
      expect(now().view.name).toBe("overview");
      expect(now().restarted).not.toBe("");
      flow.next_from_overview();
      expect(now().restarted).toBe("");
    });

    it("stays home when no saved scan is the last analysis's, and opens none at a first start", async () => {
      const alone = restarted();
      const starting = alone.flow.start();
      alone.ports.last("pending_session").resolve(null);
      await settle();
      for (const c of alone.ports.named("cached_scans")) c.resolve([{ ...heads[1], last: false }]);
      await starting;
      expect(alone.now().view.name).toBe("home");
      expect(alone.now().restarted).toBe("This window stopped working and started again. Your files are as they were.");

      const { flow, ports, now } = started();
      await flow.start();
      ports.last("pending_session").resolve(null);
      for (const c of ports.named("cached_scans")) c.resolve(heads);
      await settle();
      expect(ports.named("analyze_folder")).toHaveLength(0);
      expect(now().restarted).toBe("");
    });

    it("lands on the scan still running, with its mode, and on its answer; opens no saved scan", async () => {
      const { flow, ports, now } = restarted();
      ports.running = { scan: 4, kind: "folder", path: "/home/me/Desktop", cached: false };
      const starting = flow.start();
      ports.last("pending_session").resolve(null);
      await settle();
      for (const c of ports.named("cached_scans")) c.resolve(heads);
      await starting;
      expect(now().view).toEqual({ name: "scanning", mode: { kind: "folder", path: "/home/me/Desktop" } });
      expect(now().restarted).toBe("This window stopped working and started again. Your files are as they were.");
      expect(ports.last("attach_scan").args).toEqual({ scan: 4 });
      expect(ports.named("analyze_folder")).toHaveLength(0);
      expect(ports.named("analyze_system")).toHaveLength(0);
      ports.last("attach_scan").resolve(analysis({ root: "/home/me/Desktop" }));
      await settle();
      await settle();
      expect(now().view.name).toBe("overview");
      expect(now().view.a?.root).toBe("/home/me/Desktop");
    });

    it("lands on a whole-home scan from its saved scan still running, also on a page loaded again", async () => {
      const { flow, ports, now } = started();
      ports.running = { scan: 2, kind: "system", cached: true };
      await flow.start();
      await settle();
      expect(now().view).toEqual({ name: "scanning", mode: { kind: "system", cached: true } });
      expect(ports.last("attach_scan").args).toEqual({ scan: 2 });
    });

    it("leaves a running scan alone once the person started one", async () => {
      const { flow, ports, now } = restarted();
      let answer: (v: unknown) => void = () => {};
      ports.invoke = ((cmd: string, args?: any) => {
        if (cmd !== "running_scan") return FakePorts.prototype.invoke.call(ports, cmd, args);
        return new Promise((resolve) => (answer = resolve));
      }) as FakePorts["invoke"];
      const starting = flow.start();
      ports.last("pending_session").resolve(null);
      flow.scan_system();
      answer({ scan: 1, kind: "system", cached: false });
      await settle();
      for (const c of ports.named("cached_scans")) c.resolve(heads);
      await starting;
      expect(ports.named("attach_scan")).toHaveLength(0);
      expect(ports.named("analyze_system")).toHaveLength(1);
      expect(now().view.name).toBe("scanning");
    });

    it("shows a clean-up still carried out and looks again until it has ended", async () => {
      const { flow, ports, now, waits } = restarted();
      const running = {
        session: { dir: "d", holding: "h" },
        moved: 3,
        held: 0,
        roots: [],
        started: 7,
        carrying_out: "running" as const,
        planned: 9,
      };
      const starting = flow.start();
      ports.last("pending_session").resolve(running);
      await starting;
      expect(now().pending).toEqual(running);
      // Its files are not as they were: they are still being moved.
      expect(now().restarted).toBe("This window stopped working and started again.");
      expect(ports.named("analyze_folder")).toHaveLength(0);
      expect(waits).toHaveLength(1);
      waits.shift()!();
      await settle();
      ports.last("pending_session").resolve({ ...running, moved: 6 });
      await settle();
      expect(now().pending?.moved).toBe(6);
      waits.shift()!();
      await settle();
      const ended = { session: { dir: "d", holding: "h" }, moved: 9, held: 0, roots: [], started: 7 };
      ports.last("pending_session").resolve(ended);
      await settle();
      expect(now().pending).toEqual(ended);
      expect(waits).toHaveLength(0);
      expect(ports.named("pending_session")).toHaveLength(3);
    });
  });

  it("waits on a put back still under way after a restart, then goes home once nothing waits", async () => {
    const ports = new FakePorts();
    ports.restarted = () => "crashed";
    const waits: (() => void)[] = [];
    ports.after = () => new Promise<void>((done) => waits.push(done));
    const { flow, now } = started(ports);
    const starting = flow.start();
    const putting_back = { session: { dir: "d", holding: "h" }, moved: 3, held: 1, roots: [], started: 7 };
    ports.last("pending_session").resolve({ ...putting_back, carrying_out: "running" });
    await starting;
    expect(now().pending?.carrying_out).toBe("running");
    waits.shift()!();
    await settle();
    ports.last("pending_session").resolve(null);
    await settle();
    expect(now().pending).toBeNull();
    expect(now().view.name).toBe("home");
  });

  it("shows a pending clean-up that answers at start, even after a scan began", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_system();
    const pending = { session: { dir: "d", holding: "h" }, moved: 1, held: 2, roots: [], started: 7 };
    ports.last("pending_session").resolve(pending);
    await settle();
    expect(now().pending).toEqual(pending);
  });

  it("resets picks, answers and style from a scan's answer and opens the overview", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_folder("/home/me/Downloads");
    expect(now().view).toEqual({ name: "scanning", mode: { kind: "folder", path: "/home/me/Downloads" } });
    expect(ports.last("analyze_folder").args).toEqual({ path: "/home/me/Downloads", cached: false });
    const a = analysis({
      delete: [
        group("cache", [1, 1], { optional: false, paths: ["/a", "/b"] }),
        group("build", [1], { optional: true, paths: ["/c"] }),
      ],
      questions: [question("installers", 1, "delete"), question("old_archives", 1, "archive")],
    });
    ports.last("analyze_folder").resolve(a);
    await settle();
    expect(now().view).toEqual({ name: "overview", a });
    expect([...now().picks.cache.paths]).toEqual(["/a", "/b"]);
    expect(now().picks.cache.rest).toBe(true);
    expect([...now().picks.build.paths]).toEqual([]);
    expect(now().picks.build.rest).toBe(false);
    expect(now().answers).toEqual({ installers: "delete", old_archives: "archive" });
    expect(now().style).toBeNull();
  });

  it("shows a failed scan's text unchanged in the error view, and Try again goes home", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_folder("/nope");
    ports.last("analyze_folder").reject("/nope is not a folder");
    await settle();
    expect(now().view).toEqual({ name: "error", message: "/nope is not a folder" });
    flow.home_view();
    expect(now().view.name).toBe("home");
  });

  it("drops a scan's answer when a newer scan was started", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_system();
    const first = ports.last("analyze_system");
    flow.scan_folder("/home/me/Desktop");
    const second = ports.last("analyze_folder");
    const newer = analysis({ root: "/home/me/Desktop" });
    second.resolve(newer);
    await settle();
    first.resolve(analysis({ root: "/home/me" }));
    await settle();
    expect(now().view).toEqual({ name: "overview", a: newer });
    // An older scan's late failure is dropped too when the back end says it gave way.
    flow.scan_system();
    const third = ports.last("analyze_system");
    flow.scan_system();
    third.reject("A newer scan replaced this one.");
    await settle();
    expect(now().view.name).toBe("scanning");
  });

  it("keeps the newest scan's answer when both answers wait for the page", async () => {
    const ports = new FakePorts();
    const frames: (() => void)[] = [];
    ports.next_task = ports.next_frame = () => new Promise<void>((r) => frames.push(r));
    const { flow, now } = started(ports);
    await flow.start();
    flow.scan_system();
    const first = ports.last("analyze_system");
    flow.scan_folder("/home/me/Desktop");
    const newer = analysis({ root: "/home/me/Desktop" });
    ports.last("analyze_folder").resolve(newer);
    await settle();
    first.resolve(analysis({ root: "/home/me" }));
    await settle();
    expect(now().view.name).toBe("scanning");
    while (frames.length > 0) {
      frames.shift()!();
      await settle();
    }
    expect(now().view).toEqual({ name: "overview", a: newer });
  });

  it("applies an older scan's answer after a newer request was refused before it started", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_system();
    const first = ports.last("analyze_system");
    flow.scan_folder("/home/me/gone");
    ports.last("analyze_folder").reject("/home/me/gone is not a folder");
    await settle();
    expect(now().view).toEqual({ name: "error", message: "~/gone is not a folder" });
    const a = analysis({ root: "/home/me" });
    first.resolve(a);
    await settle();
    expect(now().view).toEqual({ name: "overview", a });
  });

  it("opens the overview when the scan answers after the person went home", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.scan_system();
    flow.home_view();
    expect(now().view.name).toBe("home");
    const a = analysis();
    ports.last("analyze_system").resolve(a);
    await settle();
    expect(now().view).toEqual({ name: "overview", a });
  });

  it("asks for saved scans each time home is shown and when the pending clean-up changes there", async () => {
    const { flow, ports } = started();
    await flow.start();
    expect(ports.named("cached_scans")).toHaveLength(1);
    flow.scan_system();
    expect(ports.named("cached_scans")).toHaveLength(1);
    flow.home_view();
    expect(ports.named("cached_scans")).toHaveLength(2);
    flow.set_pending(null);
    expect(ports.named("cached_scans")).toHaveLength(3);
  });

  it("keeps the saved scans when asking for them fails", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    const heads = [{ root: "/x", finished: 1, files: 1, bytes: 1 }];
    ports.last("cached_scans").resolve(heads);
    await settle();
    flow.refresh_saved();
    ports.last("cached_scans").reject("unreadable");
    await settle();
    expect(now().saved).toEqual(heads);
  });

  it("opens a saved scan of the home folder as a cached whole-home scan", async () => {
    const { flow, ports } = started();
    await flow.start();
    flow.open_saved({ root: "/home/me", finished: 1, files: 1, bytes: 1 });
    expect(ports.last("analyze_system").args).toEqual({ cached: true });
    flow.open_saved({ root: "/home/me/Desktop", finished: 1, files: 1, bytes: 1 });
    expect(ports.last("analyze_folder").args).toEqual({ path: "/home/me/Desktop", cached: true });
  });

  it("scans a picked folder and does nothing when the picker is cancelled", async () => {
    const { flow, ports, now } = started();
    await flow.start();
    flow.choose_folder();
    await settle();
    expect(now().view.name).toBe("home");
    ports.picked = "/home/me/Projects";
    flow.choose_folder();
    await settle();
    expect(now().view.mode).toEqual({ kind: "folder", path: "/home/me/Projects" });
  });
});

describe("the road to a clean-up", () => {
  const pending = { session: { dir: "d", holding: "h" }, moved: 2, held: 1, roots: ["/home/me/Desktop"], started: 9 };
  const request = { moves: [], removes: ["/a"], restGroups: [] };

  async function at_overview(over: Partial<Analysis> = {}) {
    const s = started();
    await s.flow.start();
    s.ports.last("pending_session").resolve(null);
    s.flow.scan_system();
    const a = analysis({ delete: [group("cache", [1, 1], { optional: false, paths: ["/a", "/b"] })], ...over });
    s.ports.last("analyze_system").resolve(a);
    await settle();
    return { ...s, a };
  }

  const q = [question("installers", 1, "delete")];
  type Step = (flow: ViewFlow) => void;
  const steps: Record<string, Step> = {
    next: (flow) => flow.next_from_overview(),
    clean_next: (flow) => flow.clean_next(),
    ask_back: (flow) => flow.ask_back(),
    ask_next: (flow) => flow.ask_next(),
    organize_back: (flow) => flow.organize_back(),
    organize_next: (flow) => flow.organize_next(),
    skip: (flow) => flow.organize_next(true),
    review_back: (flow) => flow.review_back(),
    restart: (flow) => flow.restart(),
  };
  it.each([
    [
      "questions and sorting",
      q,
      3,
      [
        "next",
        "clean_next",
        "ask_back",
        "clean_next",
        "ask_next",
        "organize_back",
        "ask_next",
        "organize_next",
        "review_back",
        "organize_next",
        "restart",
      ],
      ["clean", "ask", "clean", "ask", "organize", "ask", "organize", "review", "organize", "review", "home"],
    ],
    ["nothing to ask or sort", [], 0, ["next", "clean_next", "review_back"], ["clean", "review", "clean"]],
    [
      "questions, nothing to sort",
      q,
      0,
      ["next", "clean_next", "ask_next", "review_back"],
      ["clean", "ask", "review", "clean"],
    ],
  ])("%s", async (_, questions, organize_files, names, views) => {
    const { flow, now, a } = await at_overview({ questions: [...questions], organize_files });
    const seen = names.map((n) => {
      steps[n](flow);
      if (now().view.name !== "home") expect(now().view.a).toBe(a);
      return now().view.name;
    });
    expect(seen).toEqual(views);
  });

  it("keeps picks, answers and the style across views; Skip sorting drops the style", async () => {
    const { flow, now } = await at_overview({ organize_files: 2 });
    flow.next_from_overview();
    const p = { paths: new Set(["/a"]), rest: false, notes: new Map() };
    flow.set_pick("cache", p);
    flow.set_answers({ installers: "keep" });
    flow.clean_next();
    flow.pick_style("type");
    expect(now().style).toBe("type");
    flow.organize_back();
    flow.clean_next();
    expect(now().picks.cache).toBe(p);
    expect(now().answers).toEqual({ installers: "keep" });
    expect(now().style).toBe("type");
    flow.organize_next(true);
    expect(now().style).toBeNull();
    expect(now().view.name).toBe("review");
  });

  it("a carried-out plan brings the pending view with its errors, skip count and reasons; the view name stays", async () => {
    const { flow, ports, now } = await at_overview();
    flow.next_from_overview();
    flow.clean_next();
    const done = flow.apply(request, (i) => ["/a", "/m: x/b.txt", "/c"][i] ?? null);
    expect(ports.last("try_plan").args).toEqual(request);
    const away = "it lies on another disk than the holding folder in your home folder, so it cannot be set aside";
    ports.last("try_plan").resolve({
      pending,
      skipped: [
        { index: 0, problem: "protected", detail: "/a" },
        { index: 1, problem: "not_possible", detail: `/m: x/b.txt: ${away}` },
        { index: 2, problem: "not_possible", detail: `/c: ${away}` },
        { index: 3, problem: "not_possible", detail: `/d/e/f.txt: ${away}` },
        { index: 4, problem: "protected", detail: "/e" },
      ],
      errors: ["/b: busy"],
    });
    await done;
    // Why they were skipped, each reason once, without the paths: the pending view says it.
    expect(now().pending).toEqual({
      ...pending,
      errors: ["/b: busy"],
      skipped: 5,
      skipped_why: ["protected", `cannot be done as planned: ${away}`],
    });
    expect(now().view.name).toBe("review");
  });

  it("the brand pressed while working still brings the pending view when the answer comes", async () => {
    const { flow, ports, now } = await at_overview();
    flow.next_from_overview();
    flow.clean_next();
    const done = flow.apply(request);
    flow.home_view();
    expect(now().view.name).toBe("home");
    ports.last("try_plan").resolve({ pending, skipped: [], errors: [] });
    await done;
    expect(now().pending?.started).toBe(9);
  });

  it("a refused plan hands its text back and changes nothing", async () => {
    const { flow, ports, now } = await at_overview();
    const done = flow.apply(request);
    ports.last("try_plan").reject("Finish the last clean-up first (keep it or put it back).");
    await expect(done).rejects.toBe("Finish the last clean-up first (keep it or put it back).");
    expect(now().pending).toBeNull();
  });

  it("takes in the AI style for the analysis it was made for: first, chosen, an earlier one dropped", async () => {
    const smart = { id: "smart", title: "Smart", blurb: "", folders: [], moves: 0, plan: [] };
    const { flow, now, a } = await at_overview({ organize_files: 2, styles: [smart] });
    const made_for = now().analysis;
    expect(made_for).toBeGreaterThan(0);
    const ai = (n: number) => ({ ...smart, id: "ai", title: "AI", moves: n });
    flow.take_ai_style(ai(1), made_for, now().choice);
    flow.take_ai_style(ai(2), made_for, now().choice);
    expect(now().view.a!.styles.map((s) => [s.id, s.moves])).toEqual([
      ["ai", 2],
      ["smart", 0],
    ]);
    expect(now().style).toBe("ai");
    // The analysis the answer came with keeps its own styles.
    expect(a.styles).toEqual([smart]);
  });

  it.each([
    [
      "another style chosen and taken",
      ["smart", "type"],
      (flow: ViewFlow) => (flow.pick_style("type"), flow.organize_next()),
      "type",
    ],
    ["sorting skipped", [null], (flow: ViewFlow) => flow.organize_next(true), null],
    ["the chosen style taken as it was", ["smart"], (flow: ViewFlow) => flow.organize_next(), "smart"],
    [
      "a style chosen and dropped again",
      ["smart"],
      (flow: ViewFlow) => (flow.pick_style("type"), flow.pick_style("smart")),
      "smart",
    ],
  ] as const)("a late AI style after %s is added first but not chosen", async (_, before, after, kept) => {
    const smart = { id: "smart", title: "Smart", blurb: "", folders: [], moves: 0, plan: [] };
    const type = { ...smart, id: "type", title: "By type" };
    const { flow, now } = await at_overview({ organize_files: 2, styles: [smart, type] });
    flow.next_from_overview();
    flow.clean_next();
    for (const id of before) flow.pick_style(id);
    // The sort is pressed here.
    const held = now().choice;
    after(flow);
    flow.take_ai_style({ ...smart, id: "ai", title: "AI", moves: 2 }, now().analysis, held);
    expect(now().style).toBe(kept);
    expect(now().view.a!.styles.map((s) => s.id)).toEqual(["ai", "smart", "type"]);
  });

  it("drops an AI style made for an analysis that a newer scan replaced", async () => {
    const { flow, ports, now } = await at_overview({ organize_files: 2 });
    const made_for = now().analysis;
    flow.scan_system();
    ports.last("analyze_system").resolve(analysis({ organize_files: 2 }));
    await settle();
    flow.take_ai_style({ id: "ai", title: "AI", blurb: "", folders: [], moves: 1, plan: [] }, made_for, now().choice);
    expect(now().view.a!.styles).toEqual([]);
    expect(now().style).toBeNull();
  });

  it("knows while a plan is being carried out", async () => {
    const { flow, ports } = await at_overview();
    expect(flow.applying()).toBe(false);
    const done = flow.apply(request);
    expect(flow.applying()).toBe(true);
    ports.last("try_plan").reject("no");
    await done.catch(() => {});
    expect(flow.applying()).toBe(false);
  });

  it("done clears the pending clean-up and goes home with fresh saved scans; gone shows its text", async () => {
    const { flow, ports, now } = await at_overview();
    flow.set_pending(pending);
    flow.done();
    expect(now().pending).toBeNull();
    expect(now().view.name).toBe("home");
    const asked = ports.named("cached_scans").length;
    flow.set_pending(pending);
    flow.gone("Nothing is waiting.");
    expect(now().notice).toBe("Nothing is waiting.");
    expect(ports.named("cached_scans").length).toBeGreaterThan(asked);
    flow.scan_system();
    expect(now().notice).toBe("");
  });

  it("a put back that ended with words shows them at home until the next view", async () => {
    const { flow, now } = await at_overview();
    flow.set_pending(pending);
    flow.done("10 files had been made again; the older copies went to the Trash.");
    expect(now().view.name).toBe("home");
    expect(now().said).toBe("10 files had been made again; the older copies went to the Trash.");
    expect(now().notice).toBe("");
    flow.scan_system();
    expect(now().said).toBe("");
  });
});
