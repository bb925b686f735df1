import { describe, expect, it } from "vitest";
import { finish, in_runs, type Sliced, take_in, TextList } from "./reply-text";

// The replies as the back end writes them (without blanks), one per command.
const samples = import.meta.glob<string>("../../../tests/contract/*.json", {
  query: "?raw",
  import: "default",
  eager: true,
});
const written = (text: string) => JSON.stringify(JSON.parse(text));

/** A value with every `TextList` in it made the array it stands for. */
function whole(v: unknown): unknown {
  if (v instanceof TextList) return v.all();
  if (Array.isArray(v)) return v.map(whole);
  if (typeof v === "object" && v !== null) return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, whole(x)]));
  return v;
}

/** How many `TextList`s stand in a value. */
function lists(v: unknown): number {
  if (v instanceof TextList) return 1;
  if (typeof v !== "object" || v === null) return 0;
  return Object.values(v).reduce((n: number, x) => n + lists(x), 0);
}

/** How many times `work` stops before its end, and its result. */
function stops<T>(work: Sliced<T>): { stops: number; value: T } {
  for (let n = 0; ; n++) {
    const step = work.next();
    if (step.done) return { stops: n, value: step.value };
  }
}

// An analysis as the back end writes it, from the texts of its packed members:
// `moves` of each style, and the plan's files' `dir_of` and `names`.
const analysis = (moves: string[], dir_of: string, names: string) =>
  `{"ok":{"root":"/h","scanned_files":3,"styles":[${moves
    .map(
      (m, i) =>
        `{"id":"s${i}","moves":${m.split(" ").length},"packed_plan":{"targets":[{"dir":"/h/\\"moves\\":\\"1","folder":"x","into_existing":false}],"moves":"${m}","names":[[0,"a (2)"]]}}`,
    )
    .join(",")}],"plan_files":{"dirs":["/h",null],"dir_of":"${dir_of}","names":[${names}]},"analysis_id":4}}`;

// Names as the back end escapes them: quotes, backslashes (one ending a
// name), a name that is a comma between quotes, one that reads like a member.
const odd_names = String.raw`"a\"b","back\\","\\\"","\",\"",",","\"moves\":\"1 2\"","caf\u00e9","tab\tx",""`;

describe("an answer taken in from its text", () => {
  // Each text, and how many lists of names it leaves to be read one by one.
  it.each([
    ["two styles and the files", analysis(["0 0 1 0 2 0", "0 0 1 1 2 1"], "0 0 1", `"a.jpg","b.jpg","c"`), 1],
    ["a list of one number and one name", analysis(["7"], "1", `"x"`), 1],
    ["empty texts of numbers", analysis(["", ""], "", `"x"`), 1],
    ["no names", analysis(["0 0"], "0", ""), 0],
    ["names with escapes", analysis(["0 0 1 0 2 0 3 0 4 0 5 0 6 0 7 0 8 0"], "0 0 0 0 0 0 0 0 1", odd_names), 1],
    ["many names", analysis(["0 0"], "0", Array.from({ length: 5000 }, (_, i) => `"file ${i}.txt"`).join(",")), 1],
    ["no packed members", `{"ok":{"moves":3,"names":["a","b"],"dir_of":5,"plan":[{"from":"a","to":"b"}]}}`, 0],
    ["names not beside dir_of", `{"ok":{"plan_files":{"names":["a"],"dir_of":"0"}}}`, 0],
    ["a member's name inside a text", `{"ok":{"path":"x\\"moves\\":\\"1 2\\"","dir_of_":"3"}}`, 0],
    [
      "numbers with an escape in them",
      `{"ok":{"packed_plan":{"moves":"1\\u0032 3"},"plan_files":{"dir_of":"0\\n","names":["a"]}}}`,
      0,
    ],
    ["an object like the stand-in of a member", `{"ok":{"x":{"":0},"moves":"0 1","y":{"":"a"}}}`, 0],
    ["written with blanks", JSON.stringify(JSON.parse(analysis(["0 0"], "0", `"a"`)), null, 2), 0],
    ["an error", `{"err":"the scan was stopped"}`, 0],
    ["null", `{"ok":null}`, 0],
    ...Object.entries(samples).map(([path, text]): [string, string, number] => {
      const name = path.replace(/^.*\//, "");
      return [`the contract's ${name}`, written(text), /^(analyze_folder|ai_categorize)\./.test(name) ? 1 : 0];
    }),
  ])("%s: as parsing the text makes it", (_, text, lists_left) => {
    const taken = finish(take_in(text));
    expect(whole(taken)).toEqual(JSON.parse(text));
    expect(lists(taken)).toBe(lists_left);
  });

  it("leaves the packed numbers as parts of the text, and the names beside dir_of to be read one by one", () => {
    const text = analysis(["0 0 1 0", "1 0 0 0"], "0 1", odd_names);
    const reply = finish(take_in(text)) as {
      ok: { styles: { packed_plan: { moves: string } }[]; plan_files: { dir_of: string; names: TextList } };
    };
    const names = reply.ok.plan_files.names;
    expect(names).toBeInstanceOf(TextList);
    const parsed = JSON.parse(`[${odd_names}]`) as string[];
    expect(names.length).toBe(parsed.length);
    expect(parsed.map((_, i) => names.at(i))).toEqual(parsed);
    expect([names.at(parsed.length), names.at(-1)]).toEqual([undefined, undefined]);
    expect(reply.ok.styles.map((s) => s.packed_plan.moves)).toEqual(["0 0 1 0", "1 0 0 0"]);
    expect(reply.ok.plan_files.dir_of).toBe("0 1");
  });

  it.each([1, 2, 3, 7, 4096])("stops at each member and every %i names, to the same answer", (every) => {
    const n = 1000;
    const names = Array.from({ length: n }, (_, i) => JSON.stringify(`n${i}"\\`)).join(",");
    const text = analysis(["0 0 1 0", "0 0", "1 1"], "0 ".repeat(n - 1) + "1", names);
    const taken = stops(take_in(text, every));
    // Three styles' moves and the files' dir_of, then the names in slices.
    expect(taken.stops).toBeGreaterThanOrEqual(4 + Math.floor((n - 1) / every));
    expect(whole(taken.value)).toEqual(JSON.parse(text));
  });

  it.each([
    ["a text of numbers not closed", `{"ok":{"moves":"1 2`],
    ["names not closed", `{"ok":{"dir_of":"0","names":["a","b`],
    ["a broken rest", `{"ok":{"moves":"1 2",}}`],
  ])("%s fails as parsing the text fails", (_, text) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    expect(() => finish(take_in(text))).toThrow(SyntaxError);
  });
});

describe("reading in runs", () => {
  function* counting(n: number, read: number[]): Sliced<string> {
    for (let i = 0; i < n; i++) {
      read.push(i);
      yield;
    }
    return "done";
  }

  it("pauses after every slice with no time to run on, and answers the work's result", async () => {
    const read: number[] = [];
    let pauses = 0;
    const result = await in_runs(counting(5, read), async () => (pauses++, true));
    expect([result, read, pauses]).toEqual(["done", [0, 1, 2, 3, 4], 5]);
  });

  it("reads no slice more once a pause answers stop", async () => {
    const read: number[] = [];
    let pauses = 0;
    const result = await in_runs(counting(5, read), async () => ++pauses < 2);
    expect([result, read]).toEqual([undefined, [0, 1]]);
  });

  it("reads on without a pause while its time lasts", async () => {
    const read: number[] = [];
    let pauses = 0;
    await in_runs(counting(50, read), async () => (pauses++, true), 60_000);
    expect([read.length, pauses]).toEqual([50, 0]);
  });
});
