import { describe, expect, it } from "vitest";
import { ask_line } from "./organize";
import {
  digest_plan,
  plan_digest,
  plan_folder_count,
  read_analysis,
  read_in_slices,
  read_numbers,
  read_style_reply,
  SLICE,
  style_digest,
} from "./packed-reply";
import { group_moves } from "./plan-sheet";
import type { AiStyleReply, AnalysisReply, Style } from "./records";
import { build_request, sort_line, source_at } from "./review";
import { analysis, group, grouped, move, pick, style } from "./test-records";

describe("the walk over a plan's moves", () => {
  const plan = [
    move("/u/Desktop/A.PNG", "/u/Desktop/Images/A.PNG", "Images"),
    move("/u/Desktop/b.pdf", "/u/Desktop/Documents/b.pdf", "Documents", true),
    move("/u/Desktop/c.png", "/u/Desktop/Images/c (2).png", "Images"),
    move("/u/Downloads/d.png", "/u/Downloads/Images/d.png", "Images"),
  ];

  it("names each real folder once in first-seen order, the folder of every move, and the request's pairs", () => {
    const d = digest_plan(plan);
    expect(d.folders).toEqual(["/u/Desktop/Images", "/u/Desktop/Documents", "/u/Downloads/Images"]);
    expect([...d.folder_of_move]).toEqual([0, 1, 0, 2]);
    expect(d.request()).toEqual(plan.map((m) => ({ from: m.from, to: m.to })));
    expect(d.search()).toEqual({
      from: ["/u/desktop/a.png", "/u/desktop/b.pdf", "/u/desktop/c.png", "/u/downloads/d.png"],
      folder: ["images", "documents", "images", "images"],
    });
  });

  it("is made once per plan, however many views ask", () => {
    const once = plan_digest(plan);
    expect(plan_digest(plan)).toBe(once);
    expect(once.request()).toBe(once.request());
    expect(plan_digest([...plan])).not.toBe(once);
    expect(plan_digest(undefined).folders).toEqual([]);
  });
});

describe("counting a plan's folders", () => {
  const roots = ["/u/Desktop", "/u/Downloads"];
  it.each([
    ["no plan", [], 0],
    ["one label in one root", [move("/u/Desktop/a.png", "/u/Desktop/Images/a.png", "Images")], 1],
    [
      "one label under two roots is two folders",
      [
        move("/u/Desktop/a.png", "/u/Desktop/Images/a.png", "Images"),
        move("/u/Downloads/b.png", "/u/Downloads/Images/b.png", "Images"),
        move("/u/Downloads/c.png", "/u/Downloads/Images/c.png", "Images"),
      ],
      2,
    ],
    [
      "a label without a folder entry counts too",
      [
        move("/u/Desktop/a.txt", "/u/Desktop/Taxes/a.txt", "Taxes"),
        move("/u/Desktop/b.txt", "/u/Desktop/Misc/b.txt", "Misc"),
      ],
      2,
    ],
  ])("%s: %d", (_, plan, n) => {
    const s = style("type", plan, ["Images"]);
    expect(plan_folder_count(s)).toBe(n);
    // The sheet, the card's question and the review say the same number.
    expect(group_moves(plan, roots, "").length).toBe(n);
    expect(ask_line(s)).toMatch(new RegExp(`^${plan.length} items? into ${n} folders?\\.$`));
    expect(sort_line(s)).toMatch(new RegExp(`^into ${n} folders?: Images…$`));
  });
});

describe("an analysis reply with packed plans", () => {
  // Clash names, an existing folder, one folder text in two roots, and one
  // folder reached from two roots with two texts, as the back end packs them;
  // the list of files is in another order than the moves take them, so a
  // move's number and its file's differ.
  const full = [
    move("/h/Desktop/a.txt", "/h/Desktop/Documents/a.txt", "Documents"),
    move("/h/Desktop/untitled folder/a.txt", "/h/Desktop/Documents/a (2).txt", "Documents"),
    move("/h/Downloads/b.jpg", "/h/Downloads/images/b.jpg", "images", true),
    move("/h/Desktop/c.jpg", "/h/Desktop/Photos/c.jpg", "Photos"),
    move("/h/Downloads/d.jpg", "/h/Downloads/Photos/d.jpg", "Photos"),
    move("/h/e", "/h/Documents/x/e", "Documents / x"),
    move("/h/Documents/f", "/h/Documents/x/f", "x"),
  ];
  const roots = ["/h/Desktop", "/h/Downloads", "/h/Documents"];
  const junk = group("junk", [1, 2]);
  const ai = style("ai", [move("/h/e", "/h/Documents/Notes/e")]);
  const reply = (): AnalysisReply => {
    const { plan: _plan, ...head } = style("smart", []);
    return {
      ...analysis({ delete: [junk], organize_roots: roots }),
      styles: [
        {
          ...head,
          moves: full.length,
          packed_plan: {
            targets: [
              { dir: "/h/Desktop/Documents", folder: "Documents", into_existing: false },
              { dir: "/h/Downloads/images", folder: "images", into_existing: true },
              { dir: "/h/Desktop/Photos", folder: "Photos", into_existing: false },
              { dir: "/h/Downloads/Photos", folder: "Photos", into_existing: false },
              { dir: "/h/Documents/x", folder: "Documents / x", into_existing: false },
              { dir: "/h/Documents/x", folder: "x", into_existing: false },
            ],
            moves: "0 0 2 0 1 1 3 2 4 3 5 4 6 5",
            names: [[1, "a (2).txt"]],
          },
        },
        ai,
      ],
      plan_files: {
        dirs: ["/h/Desktop", "/h/Desktop/untitled folder", "/h/Downloads", "/h", "/h/Documents"],
        dir_of: "0 2 1 0 2 3 4",
        names: ["a.txt", "b.jpg", "a.txt", "c.jpg", "d.jpg", "e", "f"],
      },
      analysis_id: 5,
    };
  };

  it("reads the numbers of a packed list", () => {
    expect([...read_numbers("")]).toEqual([]);
    expect([...read_numbers("7")]).toEqual([7]);
    expect([...read_numbers("0 12 345 6789012")]).toEqual([0, 12, 345, 6789012]);
  });

  it("gives every style its moves in plan order, the rule styles held by the analysis", () => {
    const a = read_analysis(reply());
    expect(a.styles[0].plan).toEqual(full);
    expect(a.styles[0].held_by).toBe(5);
    expect(a.styles[1]).toEqual({ ...ai, plan: ai.plan });
    expect(a.styles[1].held_by).toBeUndefined();
    expect("plan_files" in a).toBe(false);
  });

  it("counts, groups and shows the folders as the whole plan does, without putting its moves together", () => {
    const packed = read_analysis(reply()).styles[0];
    // The sheet, the cards and the review work from the numbers: the whole
    // plan, a record per move, is never made for them.
    Object.defineProperty(packed, "plan", {
      get: () => {
        throw new Error("the whole plan was put together");
      },
    });
    expect(plan_folder_count(packed)).toBe(plan_folder_count(style("smart", full)));
    expect(plan_folder_count(packed)).toBe(5);
    for (const filter of ["", "photos", "UNTITLED", "/a"])
      expect(grouped(packed, roots, filter)).toEqual(grouped(full, roots, filter));
    const digest = style_digest(packed);
    expect(full.map((_, k) => digest.move(k))).toEqual(full);
    expect(full.map((_, k) => [digest.from(k), digest.into_existing(k)])).toEqual(
      full.map((m) => [m.from, m.into_existing]),
    );
    const picks = { junk: pick(["/h/junk/1"], false) };
    const named = build_request(read_analysis(reply()), picks, packed);
    expect(full.map((_, k) => source_at(named, k))).toEqual(full.map((m) => m.from));
  });

  it("names the held style in the request and numbers its operations as the sent moves did", () => {
    const a = read_analysis(reply());
    const picks = { junk: pick(["/h/junk/1"], false) };
    const named = build_request(a, picks, a.styles[0]);
    const sent = build_request(a, picks, style("smart", full));
    expect(named.request).toEqual({ ...sent.request, moves: [], style: "smart", analysisId: 5 });
    expect(sent.request.moves).toEqual(full.map((m) => ({ from: m.from, to: m.to })));
    const sources = (p: typeof named) => full.map((_, i) => source_at(p, i)).concat(source_at(p, 7));
    expect(sources(named)).toEqual(sources(sent));
    expect(source_at(named, 7)).toBe("/h/junk/1");
    // The AI style's plan lives only in the page, so its moves are sent.
    expect(build_request(a, picks, a.styles[1]).request.moves).toEqual([{ from: "/h/e", to: "/h/Documents/Notes/e" }]);
  });
});

describe("the analysis the views read", () => {
  const packed = (): AnalysisReply["styles"][number] => {
    const { plan: _plan, ...head } = style("smart", [], ["Photos", "Notes"]);
    return {
      ...head,
      moves: 3,
      packed_plan: {
        targets: [
          { dir: "/h/Desktop/Photos", folder: "Photos", into_existing: false },
          { dir: "/h/Documents/Notes", folder: "Notes", into_existing: true },
        ],
        moves: "0 0 1 1 2 0",
        names: [[2, "a (2).jpg"]],
      },
    };
  };
  const files = { dirs: ["/h/Desktop", "/h/Downloads"], dir_of: "0 1 1", names: ["a.jpg", "b.txt", "a.jpg"] };
  const whole = style("ai", [move("/h/e", "/h/Documents/Notes/e"), move("/h/f", "/h/Documents/f")]);
  const reply = (styles: AnalysisReply["styles"]): AnalysisReply => ({
    ...analysis({ delete: [group("junk", [1, 2])], organize_files: 3 }),
    styles,
    plan_files: files,
    analysis_id: 7,
  });

  it.each([
    ["packed and whole styles", () => reply([packed(), whole])],
    ["only a whole style", () => reply([whole])],
    ["no styles", () => reply([])],
  ])("with %s, reads as the whole reply read at once", (_, made) => {
    const a = read_analysis(made());
    const at_once = read_analysis(made());
    expect("plan_files" in a).toBe(false);
    expect(a).toEqual(at_once);
    expect(a.styles.map((s) => [s.id, s.held_by, plan_folder_count(s), s.plan])).toEqual(
      at_once.styles.map((s) => [s.id, s.held_by, plan_folder_count(s), s.plan]),
    );
    // Read once: every view sees the same styles.
    expect(a.styles).toBe(a.styles);
  });

  // Three packed styles over many loose files, each moving every file.
  const large = (): AnalysisReply => {
    const n = SLICE + 5;
    const numbers = (f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i)).join(" ");
    const one = (id: string, targets: number): AnalysisReply["styles"][number] => ({
      ...packed(),
      id,
      moves: n,
      packed_plan: {
        targets: Array.from({ length: targets }, (_, t) => ({
          dir: `/h/${id}/${t}`,
          folder: `${t}`,
          into_existing: false,
        })),
        moves: Array.from({ length: n }, (_, i) => `${i} ${i % targets}`).join(" "),
        names: [],
      },
    });
    return {
      ...reply([one("type", 3), one("date", 7), one("smart", 2)]),
      plan_files: {
        dirs: ["/h/Desktop", "/h/Downloads"],
        dir_of: numbers((i) => i % 2),
        names: numbers((i) => i).split(" "),
      },
    };
  };

  // Large enough for many slices, which takes seconds on a loaded machine.
  const LARGE_MS = 60_000;

  it(
    "reads in slices between which the page answers, to the same styles as at once",
    async () => {
      const a = read_analysis(large());
      let pauses = 0;
      await read_in_slices(a, async () => (pauses++, true));
      // Each style's numbers and folders, and the files' paths, take several slices each.
      expect(pauses).toBeGreaterThan(3 * 3);
      const at_once = read_analysis(large());
      expect(a.styles.map((s) => [s.id, plan_folder_count(s)])).toEqual(
        at_once.styles.map((s) => [s.id, plan_folder_count(s)]),
      );
      // Compared as text: a deep comparison of so many moves is slow.
      expect(JSON.stringify(a.styles.map((s) => s.plan))).toBe(JSON.stringify(at_once.styles.map((s) => s.plan)));
    },
    LARGE_MS,
  );

  it(
    "reads slices on end until its time is up before each pause",
    async () => {
      const counted = async (budget_ms: number) => {
        const a = read_analysis(large());
        let pauses = 0;
        await read_in_slices(a, async () => (pauses++, true), budget_ms);
        return { pauses, a };
      };
      const each = await counted(0);
      const long = await counted(60_000);
      expect(long.pauses).toBe(0);
      expect(each.pauses).toBeGreaterThan(3 * 3);
      expect(long.a.styles.map((s) => [s.id, plan_folder_count(s)])).toEqual(
        each.a.styles.map((s) => [s.id, plan_folder_count(s)]),
      );
    },
    LARGE_MS,
  );

  it(
    "reads no slice more once a pause answers stop, in the styles or in the sources",
    async () => {
      let all = 0;
      await read_in_slices(read_analysis(large()), async () => (all++, true));
      for (const stop_at of [1, 2, all - 1]) {
        const a = read_analysis(large());
        let pauses = 0;
        await read_in_slices(a, async () => ++pauses < stop_at);
        // Every slice read is followed by a pause: none came after the stop.
        expect(pauses, `stopped at pause ${stop_at} of ${all}`).toBe(stop_at);
        // What was left is read when a view asks.
        expect(a.styles.map((s) => plan_folder_count(s))).toEqual([3, 7, 2]);
      }
    },
    LARGE_MS,
  );

  it(
    "gives a view that asks before the slices are done the styles whole, read once",
    async () => {
      const a = read_analysis(large());
      let pauses = 0;
      let asked: Style[] = [];
      await read_in_slices(a, async () => {
        if (++pauses === 2) asked = a.styles;
        return true;
      });
      expect(asked.map((s) => plan_folder_count(s))).toEqual([3, 7, 2]);
      expect(a.styles).toBe(asked);
      expect(JSON.stringify(a.styles.map((s) => s.plan))).toBe(
        JSON.stringify(read_analysis(large()).styles.map((s) => s.plan)),
      );
    },
    LARGE_MS,
  );
});

describe("the AI style's reply", () => {
  const full = [
    move("/h/Desktop/a.txt", "/h/Desktop/Trip/a.txt", "Trip"),
    move("/h/Desktop/untitled folder/a.txt", "/h/Desktop/Trip/a (2).txt", "Trip"),
    move("/h/Downloads/b.jpg", "/h/Downloads/Taxes/b.jpg", "Taxes", true),
    move("/h/Desktop/c.pdf", "/h/Desktop/Taxes/c.pdf", "Taxes"),
  ];
  const roots = ["/h/Desktop", "/h/Downloads"];
  // As the back end writes it: its moves over its own list of sources.
  const reply = (analysis_id?: number): AiStyleReply => {
    const { plan: _plan, ...head } = style("ai", []);
    return {
      ...head,
      moves: full.length,
      packed_plan: {
        targets: [
          { dir: "/h/Desktop/Trip", folder: "Trip", into_existing: false },
          { dir: "/h/Downloads/Taxes", folder: "Taxes", into_existing: true },
          { dir: "/h/Desktop/Taxes", folder: "Taxes", into_existing: false },
        ],
        moves: "0 0 1 0 2 1 3 2",
        names: [[1, "a (2).txt"]],
      },
      plan_files: {
        dirs: ["/h/Desktop", "/h/Desktop/untitled folder", "/h/Downloads"],
        dir_of: "0 1 2 0",
        names: ["a.txt", "a.txt", "b.jpg", "c.pdf"],
      },
      ...(analysis_id === undefined ? {} : { analysis_id }),
    };
  };

  it("gives its moves in plan order, its folders counted and grouped as the whole plan's", () => {
    const ai = read_style_reply(reply(5));
    expect(plan_folder_count(ai)).toBe(3);
    expect(ai.plan).toEqual(full);
    for (const filter of ["", "taxes", "UNTITLED"])
      expect(grouped(ai, roots, filter)).toEqual(grouped(full, roots, filter));
    expect(Object.keys(ai)).not.toContain("plan_files");
    expect(Object.keys(ai)).not.toContain("analysis_id");
  });

  it("is named in the request when the back end holds it, and sent move by move when not", () => {
    const a = analysis({ delete: [group("junk", [1, 2])], organize_roots: roots });
    const picks = { junk: pick(["/h/junk/1"], false) };
    const held = build_request(a, picks, read_style_reply(reply(5)));
    expect(held.request).toEqual({ moves: [], removes: ["/h/junk/1"], restGroups: [], style: "ai", analysisId: 5 });
    expect(held.moves).toBe(4);
    expect([0, 1, 2, 3, 4].map((i) => source_at(held, i))).toEqual([...full.map((m) => m.from), "/h/junk/1"]);
    const sent = build_request(a, picks, read_style_reply(reply()));
    expect(sent.request.moves).toEqual(full.map((m) => ({ from: m.from, to: m.to })));
  });

  it("reads a plan written whole as it is", () => {
    const { plan: _plan, ...head } = style("ai", []);
    expect(read_style_reply({ ...head, plan: full, analysis_id: 5 })).toEqual({ ...head, plan: full });
  });
});
