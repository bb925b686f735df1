// The back end's replies as it really writes them (tests/contract/, one file
// per command, `<command>.<case>.json` for a further case of its reply, and
// events/, one per event, written by the back end's own tests) read through the page's command table and the types of the events it
// listens to: every key the page names is there, every key there is one the
// page names, each value of the type the page gives it. The type checker
// reads the table itself, so a key renamed in the page's records fails here
// as one renamed in the back end fails the back end's test.
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { as_progress } from "../ai-sort";
import { SCAN_REPLACED } from "../flow";
import { read_analysis } from "../packed-reply";
import type { AnalysisReply } from "../records";

const files = import.meta.glob<string>("../../../../tests/contract/*.json", {
  query: "?raw",
  import: "default",
  eager: true,
});
const event_files = import.meta.glob<string>("../../../../tests/contract/events/*.json", {
  query: "?raw",
  import: "default",
  eager: true,
});
const by_name = (found: Record<string, string>) =>
  new Map(
    Object.entries(found).map(([path, text]) => [path.replace(/^.*\//, "").replace(/\.json$/, ""), JSON.parse(text)]),
  );
const samples = by_name(files);
// Each command's replies: the file named after it, then its further cases.
const replies = new Map<string, unknown[]>();
for (const [name, reply] of [...samples].sort(([a], [b]) => a.length - b.length)) {
  const command = name.replace(/\..*$/, "");
  replies.set(command, [...(replies.get(command) ?? []), reply]);
}
const events = by_name(event_files);
// The router's rows as start-up adds them, and the texts the page compares
// answers with, as the back end writes them.
const names = by_name(
  import.meta.glob<string>("../../../../tests/contract/names/*.json", {
    query: "?raw",
    import: "default",
    eager: true,
  }),
);
const router_rows = names.get("commands") as string[];
const compared_texts = names.get("texts") as Record<string, string>;

// The events the page listens to: where the payload's type is, and the page's reader of it.
const event_types: Record<string, { file: string; type: string; read: (payload: unknown) => unknown }> = {
  "ai-progress": { file: "../ai-sort.ts", type: "AiProgress", read: as_progress },
};

// Back-end commands without a file of their own: answered as another is, or
// acting on the desktop (a window of the file manager, the terminal, the
// system settings) or through the picture maker, which a test of replies does not start.
const same_reply_as: Record<string, string> = { analyze_system: "analyze_folder", attach_scan: "analyze_folder" };
const not_written = new Set(["thumbnail", "quick_look", "ai_sign_in", "open_full_disk_access_settings"]);
// The window's shell answers these itself; the back end never sees them.
const of_the_shell = (command: string) => command.startsWith("plugin:");

/** The answer type of each command of the page's table and each event's payload type, as the type checker reads them. */
function command_table() {
  const path = (relative: string) => decodeURIComponent(new URL(relative, import.meta.url).pathname);
  const file = path("./commands.ts");
  const program = ts.createProgram([file, ...Object.values(event_types).map((e) => path(e.file))], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const declared = (file: string, name: string) => {
    const found = program
      .getSourceFile(file)
      ?.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === name);
    if (!found) throw new Error(`${file} declares no ${name}`);
    return found;
  };
  const table = declared(file, "Commands");
  const answers = new Map<string, ts.Type>();
  for (const command of checker.getTypeAtLocation(table).getProperties()) {
    const entry = checker.getTypeOfSymbolAtLocation(command, table);
    answers.set(command.name, checker.getTypeOfSymbolAtLocation(entry.getProperty("answer")!, table));
  }
  const payloads = new Map(
    Object.entries(event_types).map(([event, e]) => [event, checker.getTypeAtLocation(declared(path(e.file), e.type))]),
  );
  const keys: Keys = { optional: new Set(), given: new Set() };
  return {
    answers,
    payloads,
    keys,
    mismatches: (value: unknown, type: ts.Type, root = "reply") => mismatches(checker, table, keys, value, type, root),
  };
}

/** The optional keys of the records met, and those of them some reply gave, as "Record.key". */
interface Keys {
  optional: Set<string>;
  given: Set<string>;
}

/** Where `value` differs from `type`, one line per difference; none when it is a value of the type. */
function mismatches(
  checker: ts.TypeChecker,
  at: ts.Node,
  keys: Keys,
  value: unknown,
  type: ts.Type,
  path: string,
): string[] {
  const flags = type.flags;
  if (flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return [];
  if (type.isUnion()) {
    // The member it comes nearest to tells what is wrong: one of its own kind
    // (a record for a record) before one it is not at all.
    let nearest: string[] | null = null;
    let distance = Infinity;
    for (const member of type.types) {
      const found = mismatches(checker, at, keys, value, member, path);
      if (found.length === 0) return [];
      const d = found.length + (found[0].startsWith(`${path}: `) ? 1000 : 0);
      if (d < distance) [nearest, distance] = [found, d];
    }
    return nearest ?? [];
  }
  const name = checker.typeToString(type);
  const wrong = [`${path}: ${JSON.stringify(value)} is not ${name}`];
  const holds = (ok: boolean) => (ok ? [] : wrong);
  if (flags & ts.TypeFlags.Null) return holds(value === null);
  // A command answered with nothing is answered with null.
  if (flags & (ts.TypeFlags.Void | ts.TypeFlags.Undefined)) return holds(value === null || value === undefined);
  if (type.isStringLiteral() || type.isNumberLiteral()) return holds(value === type.value);
  if (flags & ts.TypeFlags.BooleanLiteral) return holds(value === (name === "true"));
  if (flags & ts.TypeFlags.String) return holds(typeof value === "string");
  if (flags & ts.TypeFlags.Number) return holds(typeof value === "number");
  if (checker.isTupleType(type)) {
    const items = checker.getTypeArguments(type as ts.TypeReference);
    if (!Array.isArray(value) || value.length !== items.length) return wrong;
    return value.flatMap((v, i) => mismatches(checker, at, keys, v, items[i], `${path}[${i}]`));
  }
  if (checker.isArrayType(type)) {
    if (!Array.isArray(value)) return wrong;
    const [item] = checker.getTypeArguments(type as ts.TypeReference);
    return value.flatMap((v, i) => mismatches(checker, at, keys, v, item, `${path}[${i}]`));
  }
  if (flags & ts.TypeFlags.Object || type.isIntersection()) {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return wrong;
    const record = value as Record<string, unknown>;
    const named_keys = checker.getPropertiesOfType(type);
    const out: string[] = [];
    for (const key of named_keys) {
      const optional = (key.flags & ts.SymbolFlags.Optional) !== 0;
      if (optional) keys.optional.add(`${name}.${key.name}`);
      if (!(key.name in record)) {
        if (!optional) out.push(`${path}.${key.name}: missing`);
        continue;
      }
      if (optional) keys.given.add(`${name}.${key.name}`);
      const key_type = checker.getTypeOfSymbolAtLocation(key, at);
      out.push(...mismatches(checker, at, keys, record[key.name], key_type, `${path}.${key.name}`));
    }
    const named = new Set(named_keys.map((k) => k.name));
    for (const key of Object.keys(record)) if (!named.has(key)) out.push(`${path}.${key}: a key ${name} does not name`);
    return out;
  }
  return [`${path}: ${name} is no type a reply can have`];
}

describe("the back end's replies read through the page's command table", () => {
  const table = command_table();
  const back_end = [...table.answers.keys()].filter((c) => !of_the_shell(c));

  it("has a written reply for every command of the back end, and none for a command the page does not know", () => {
    const unwritten = back_end.filter((c) => !replies.has(same_reply_as[c] ?? c) && !not_written.has(c));
    expect(unwritten).toEqual([]);
    expect([...replies.keys()].filter((c) => !table.answers.has(c))).toEqual([]);
  });

  it.each(back_end.filter((c) => replies.has(same_reply_as[c] ?? c)))("%s", (command) => {
    for (const reply of replies.get(same_reply_as[command] ?? command)!)
      expect(table.mismatches(reply, table.answers.get(command)!)).toEqual([]);
  });

  // The one row the page never asks: the build's version and system, for the
  // headless driver and other callers of the router.
  const not_asked = ["core_info"];
  it("names every row of the router, and no command the router lacks", () => {
    expect(router_rows).toEqual(expect.arrayContaining(not_asked));
    const asked = router_rows.filter((c) => !not_asked.includes(c));
    expect([...table.answers.keys()].sort()).toEqual(asked.sort());
  });

  it("compares answers with the back end's own texts", () => {
    expect(SCAN_REPLACED).toBe(compared_texts.scan_replaced);
  });

  it("has the payloads of every event the page listens to, and of none other", () => {
    expect([...events.keys()].sort()).toEqual(Object.keys(event_types).sort());
  });

  it.each(Object.keys(event_types))("the %s event", (event) => {
    const payloads = events.get(event) as unknown[];
    expect(payloads.length).toBeGreaterThan(0);
    for (const p of payloads) {
      expect(table.mismatches(p, table.payloads.get(event)!, "payload")).toEqual([]);
      expect(event_types[event].read(p)).toEqual(p);
    }
  });

  // A key the page may find missing passes the reading of every reply when no
  // reply gives it, whatever either side calls it; so each is given somewhere,
  // but those the page adds itself to what it was answered.
  it("meets every optional key of the page's records in some reply", () => {
    for (const command of back_end) {
      for (const reply of replies.get(same_reply_as[command] ?? command) ?? [])
        table.mismatches(reply, table.answers.get(command)!);
    }
    const added_by_the_page = ["Pending.errors", "Pending.skipped", "Pending.skipped_why", "Style.held_by"];
    // An AI style is sent whole only where its moves cannot be packed, which
    // no tool's answer of the stand-in gives; the analysis's flat style gives
    // the same key of the same writer.
    const given_as_the_analysis_gives = ["AiStyleReply.plan"];
    const never = [...table.keys.optional].filter(
      (k) => !table.keys.given.has(k) && !added_by_the_page.includes(k) && !given_as_the_analysis_gives.includes(k),
    );
    expect(never).toEqual([]);
  });

  it("unpacks the analysis's packed plan into the moves the back end planned", () => {
    const a = read_analysis(structuredClone(replies.get("analyze_folder")![0]) as AnalysisReply);
    expect(a.styles.map((s) => [s.id, s.plan])).toEqual([
      [
        "kind",
        [
          {
            from: "/home/person/Desktop/p1.jpg",
            to: "/home/person/Desktop/Images/p1.jpg",
            folder: "Images",
            into_existing: false,
          },
          {
            from: "/home/person/Desktop/p2.jpg",
            to: "/home/person/Desktop/Images/p2 (2).jpg",
            folder: "Images",
            into_existing: false,
          },
          {
            from: "notes.txt",
            to: "/home/person/Desktop/Images/notes.txt",
            folder: "Images",
            into_existing: false,
          },
        ],
      ],
      ["flat", [{ from: "tax.pdf", to: "Taxes", folder: "Taxes", into_existing: true }]],
    ]);
    expect(a.styles[0].held_by).toBe(7);
  });
});
