// The analysis reply and the AI style's reply as the views read them, and a
// plan read move by move. Divisions, in this order:
//   1. PlanDigest: what the page needs of a plan, from its moves or from its
//      packed numbers, each move's record made only when a view asks for it;
//   2. reading in slices: packed numbers read a slice at a time, so that the
//      page can answer the person between two slices;
//   3. the replies: `read_analysis`, `read_in_slices`, `read_style_reply`.

import { finish, in_runs, type Sliced } from "./reply-text";
import type {
  AiStyleReply,
  Analysis,
  AnalysisReply,
  PackedPlan,
  PlanFiles,
  PlanMove,
  Style,
  StyleReply,
} from "./records";

export const folder_of = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));
export const file_name = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// 1. PlanDigest

/**
 * What the page needs of a plan, worked out in one walk over its moves: each
 * real destination folder in first-seen order and the folder of every move.
 * A move's record, the request's moves and the lower-cased texts the filter
 * looks in are made when first asked for: a packed plan of a million moves
 * keeps its numbers, and a view makes records only for the moves it draws.
 */
export interface PlanDigest {
  /** How many moves the plan holds. */
  length: number;
  folders: string[];
  /** For each move, in plan order: the index of its folder in `folders`. */
  folder_of_move: Int32Array;
  /** Move `k`'s record. */
  move(k: number): PlanMove;
  /** Move `k`'s source. */
  from(k: number): string;
  /** Whether move `k` goes into one of the person's existing folders. */
  into_existing(k: number): boolean;
  request(): readonly { readonly from: string; readonly to: string }[];
  /** For each move: its source and its folder label, lower-cased. */
  search(): { from: string[]; folder: string[] };
}

/** The parts of a digest that differ between a whole plan and a packed one. */
interface Moves {
  length: number;
  move(k: number): PlanMove;
  from(k: number): string;
  folder(k: number): string;
  into_existing(k: number): boolean;
}

export function digest_plan(plan: readonly PlanMove[]): PlanDigest {
  const index = new Map<string, number>();
  const folders: string[] = [];
  const folder_of_move = new Int32Array(plan.length);
  for (let k = 0; k < plan.length; k++) {
    const folder = folder_of(plan[k].to);
    let f = index.get(folder);
    if (f === undefined) {
      f = folders.length;
      folders.push(folder);
      index.set(folder, f);
    }
    folder_of_move[k] = f;
  }
  return lazy_digest(folders, folder_of_move, {
    length: plan.length,
    move: (k) => plan[k],
    from: (k) => plan[k].from,
    folder: (k) => plan[k].folder,
    into_existing: (k) => plan[k].into_existing,
  });
}

function lazy_digest(folders: string[], folder_of_move: Int32Array, moves: Moves): PlanDigest {
  const all = <T>(f: (k: number) => T): T[] => {
    // Pushed, not set into a sized array, which some engines hold sparse.
    const out: T[] = [];
    for (let k = 0; k < moves.length; k++) out.push(f(k));
    return out;
  };
  let pairs: { from: string; to: string }[] | null = null;
  const request = () =>
    (pairs ??= all((k) => {
      const m = moves.move(k);
      return { from: m.from, to: m.to };
    }));
  let lowered: { from: string[]; folder: string[] } | null = null;
  const search = () =>
    (lowered ??= {
      from: all((k) => moves.from(k).toLowerCase()),
      folder: all((k) => moves.folder(k).toLowerCase()),
    });
  return {
    length: moves.length,
    folders,
    folder_of_move,
    move: moves.move,
    from: moves.from,
    into_existing: moves.into_existing,
    request,
    search,
  };
}

// The analysis's plans never change once answered, so each is walked once per
// page, whichever view or click asks first.
const digests = new WeakMap<readonly PlanMove[], PlanDigest>();
const no_plan: PlanMove[] = [];
// A packed style's digest, made from its numbers: its moves never exist as a whole.
const style_digests = new WeakMap<object, PlanDigest>();

export function plan_digest(plan: readonly PlanMove[] | undefined): PlanDigest {
  const p = plan ?? no_plan;
  let d = digests.get(p);
  if (!d) {
    d = digest_plan(p);
    digests.set(p, d);
  }
  return d;
}

/** A style's digest: a packed style's own, without putting its moves together. */
export function style_digest(style: { plan?: readonly PlanMove[] }): PlanDigest {
  return style_digests.get(style) ?? plan_digest(style.plan);
}

/**
 * The number of folders a style's plan moves files into, counted as the sheet
 * groups them: each real destination folder once, so one label under two roots
 * is two folders. Every view that counts a style's folders uses this.
 */
export function plan_folder_count(style: { plan?: readonly PlanMove[] }): number {
  return style_digest(style).folders.length;
}

// 2. Reading in slices

/** How many moves, files or characters of numbers one slice of reading takes on at most. */
export const SLICE = 8192;

/** The numbers of a packed list, written as one text with a blank between two. */
export function read_numbers(text: string): Int32Array {
  return finish(numbers_in_slices(text));
}

function* numbers_in_slices(text: string): Sliced<Int32Array> {
  if (text === "") return new Int32Array(0);
  const chars = SLICE * 8;
  let n = 1;
  for (let start = 0; start < text.length; start += chars) {
    const end = Math.min(text.length, start + chars);
    for (let i = start; i < end; i++) if (text.charCodeAt(i) === 32) n++;
    yield;
  }
  const out = new Int32Array(n);
  let k = 0;
  let v = 0;
  for (let start = 0; start < text.length; start += chars) {
    const end = Math.min(text.length, start + chars);
    for (let i = start; i < end; i++) {
      const c = text.charCodeAt(i);
      if (c === 32) {
        out[k++] = v;
        v = 0;
      } else v = v * 10 + (c - 48);
    }
    if (end < text.length) yield;
  }
  out[k] = v;
  return out;
}

/**
 * The packed plans' source paths, each put together when asked for from its
 * folder and its name: the folders' numbers are read a slice at a time ahead
 * of need (`slices`), or what is left of them at once when a plan first needs
 * a path (`path`); a large answer's names are read one by one as asked for
 * (`TextList`).
 */
function source_paths(files: PlanFiles | undefined): { path: (i: number) => string; slices: Sliced<void> } {
  const names = files?.names ?? [];
  const dirs = files?.dirs ?? [];
  let dir_of: Int32Array | null = null;
  function* make(): Sliced<void> {
    dir_of = yield* numbers_in_slices(files?.dir_of ?? "");
  }
  const slices = make();
  return {
    path: (i) => {
      if (dir_of === null) finish(slices);
      const dir = dirs[dir_of![i]];
      const name = names.at(i)!;
      return dir === null ? name : `${dir}/${name}`;
    },
    slices,
  };
}

/**
 * A packed style as the page uses it. Its folders are counted from the
 * numbers alone; a move's record is made when a view asks for that move, and
 * the whole `plan` only when a view asks for all of it.
 */
function* read_packed_style(
  reply: StyleReply,
  packed: PackedPlan,
  source: (i: number) => string,
  id: number,
): Sliced<Style> {
  const pairs = yield* numbers_in_slices(packed.moves);
  const n = pairs.length >> 1;
  const dir_index = new Map<string, number>();
  const target_folder = new Int32Array(packed.targets.length).fill(-1);
  const folders: string[] = [];
  const folder_of_move = new Int32Array(n);
  for (let start = 0; start < n; start += SLICE) {
    const end = Math.min(n, start + SLICE);
    for (let k = start; k < end; k++) {
      const t = pairs[2 * k + 1];
      let f = target_folder[t];
      if (f < 0) {
        const dir = packed.targets[t].dir;
        f = dir_index.get(dir) ?? -1;
        if (f < 0) {
          f = folders.length;
          folders.push(dir);
          dir_index.set(dir, f);
        }
        target_folder[t] = f;
      }
      folder_of_move[k] = f;
    }
    if (end < n) yield;
  }
  // A move's new name travels only where it is not the file's own.
  const renamed = new Map(packed.names);
  const target = (k: number) => packed.targets[pairs[2 * k + 1]];
  const from = (k: number) => source(pairs[2 * k]);
  const move = (k: number): PlanMove => {
    const f = from(k);
    const t = target(k);
    return {
      from: f,
      to: `${t.dir}/${renamed.get(k) ?? file_name(f)}`,
      folder: t.folder,
      into_existing: t.into_existing,
    };
  };
  const digest = lazy_digest(folders, folder_of_move, {
    length: n,
    move,
    from,
    folder: (k) => target(k).folder,
    into_existing: (k) => target(k).into_existing,
  });
  let plan: PlanMove[] | null = null;
  const expand = (): PlanMove[] => {
    if (plan) return plan;
    const out: PlanMove[] = [];
    for (let k = 0; k < n; k++) out.push(move(k));
    plan = out;
    digests.set(out, digest);
    return out;
  };
  const { packed_plan: _packed, plan: _plan, ...rest } = reply;
  const style = (id > 0 ? { ...rest, held_by: id } : rest) as Style;
  Object.defineProperty(style, "plan", { get: expand, enumerable: true, configurable: true });
  style_digests.set(style, digest);
  return style;
}

// 3. The replies

// The reading of each analysis the views were given, for `read_in_slices`.
const readers = new WeakMap<Analysis, { styles: Sliced<void>; sources: Sliced<void> }>();

/**
 * The analysis reply as the views read it: the reply itself, its list of
 * sources dropped, every style with its `plan`. The styles are read when first
 * asked for (or ahead of need by `read_in_slices`): their plans, tens of
 * thousands of moves each, are no part of the overview, so the overview never
 * waits for them.
 */
export function read_analysis(reply: AnalysisReply): Analysis {
  const { styles: sent, plan_files, analysis_id } = reply;
  const sources = source_paths(plan_files);
  const id = analysis_id ?? 0;
  // The one place the reply becomes the analysis: taken in place, since a
  // large reply is megabytes the page would otherwise hold twice.
  const a = reply as unknown as Analysis & { plan_files?: PlanFiles };
  delete a.plan_files;
  let styles: Style[] | null = null;
  function* read(): Sliced<void> {
    const out: Style[] = [];
    for (const s of sent) {
      out.push(
        s.packed_plan ? yield* read_packed_style(s, s.packed_plan, sources.path, id) : { ...s, plan: s.plan ?? [] },
      );
      yield;
    }
    styles = out;
  }
  const reading = read();
  Object.defineProperty(a, "styles", {
    get: (): Style[] => {
      if (styles === null) finish(reading);
      return styles!;
    },
    enumerable: true,
    configurable: true,
  });
  readers.set(a, { styles: reading, sources: sources.slices });
  return a;
}

/**
 * Reads the analysis's styles, then its packed plans' source folders, a slice
 * at a time, awaiting `pause` once slices have been read for `budget_ms` (0:
 * after every slice) and stopping when it answers false: started once the
 * overview is drawn, the reading is done before the person's clicks need it,
 * and none of them waits for it. A view that asks for the styles first gets
 * what is left of them read at once.
 */
export async function read_in_slices(a: Analysis, pause: () => Promise<boolean>, budget_ms = 0): Promise<void> {
  const reader = readers.get(a);
  if (!reader) return;
  let going = true;
  const pausing = async () => (going = await pause());
  for (const work of [reader.styles, reader.sources]) {
    await in_runs(work, pausing, budget_ms);
    if (!going) return;
  }
}

/**
 * The AI style's answer as the views read it, as a style of the analysis
 * reply is read: its moves put together when first needed, and named in a
 * plan request when the back end holds it.
 */
export function read_style_reply(reply: AiStyleReply): Style {
  const { plan_files, analysis_id, ...s } = reply;
  return s.packed_plan
    ? finish(read_packed_style(s, s.packed_plan, source_paths(plan_files).path, analysis_id ?? 0))
    : { ...s, plan: s.plan ?? [] };
}
