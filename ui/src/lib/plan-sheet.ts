// The analysis reply and the AI style's reply as the views read them (their
// packed plans unpacked, a slice at a time), and the plan sheet's rules:
// destination groups, which of them are open, and where the hover preview goes.

import { base_name, short_path } from "./format";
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

/** The deepest organize root that holds the path, or null. */
function root_of(path: string, roots: string[]): string | null {
  let best: string | null = null;
  for (const r of roots) if (path.startsWith(r + "/") && (best === null || r.length > best.length)) best = r;
  return best;
}

export function display_path(path: string, roots: string[]): string {
  const r = root_of(path, roots);
  return r === null ? path : `${base_name(r)}/${path.slice(r.length + 1)}`;
}

export const folder_of = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));
export const file_name = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * What the page needs of a plan, worked out in one walk over its moves: each
 * real destination folder in first-seen order, the folder of every move, and
 * the moves as the plan request sends them. The request's moves and the
 * lower-cased texts the filter looks in are made when first asked for.
 */
export interface PlanDigest {
  folders: string[];
  /** For each move, in plan order: the index of its folder in `folders`. */
  folder_of_move: Int32Array;
  request(): readonly { readonly from: string; readonly to: string }[];
  /** For each move: its source and its folder label, lower-cased. */
  search(): { from: string[]; folder: string[] };
}

export function digest_plan(plan: readonly PlanMove[]): PlanDigest {
  const index = new Map<string, number>();
  const folders: string[] = [];
  const folder_of_move = new Int32Array(plan.length);
  for (let k = 0; k < plan.length; k++) {
    const m = plan[k];
    const folder = folder_of(m.to);
    let f = index.get(folder);
    if (f === undefined) {
      f = folders.length;
      folders.push(folder);
      index.set(folder, f);
    }
    folder_of_move[k] = f;
  }
  return lazy_digest(folders, folder_of_move, () => plan);
}

function lazy_digest(folders: string[], folder_of_move: Int32Array, moves: () => readonly PlanMove[]): PlanDigest {
  let pairs: { from: string; to: string }[] | null = null;
  const request = () => (pairs ??= moves().map((m) => ({ from: m.from, to: m.to })));
  let lowered: { from: string[]; folder: string[] } | null = null;
  const search = () =>
    (lowered ??= {
      from: moves().map((m) => m.from.toLowerCase()),
      folder: moves().map((m) => m.folder.toLowerCase()),
    });
  return { folders, folder_of_move, request, search };
}

// The analysis's plans never change once answered, so each is walked once per
// page, whichever view or click asks first.
const digests = new WeakMap<readonly PlanMove[], PlanDigest>();
const no_plan: PlanMove[] = [];
// A packed style's digest, made from its numbers before its moves exist.
const style_digests = new WeakMap<object, PlanDigest>();

/** How many moves, files or characters of numbers one slice of reading takes on at most. */
export const SLICE = 8192;

/**
 * Reading that stops at each `yield`, so that the page can answer the person
 * between two slices; run through at once with `finish`.
 */
type Sliced<T> = Generator<void, T, void>;

/** Does what is left of `work` now and answers its result. */
function finish<T>(work: Sliced<T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}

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
 * The packed plans' source paths, put together once: a slice at a time ahead
 * of need (`slices`), or what is left of them at once when a plan first needs
 * them (`all`).
 */
function source_paths(files: PlanFiles | undefined): { all: () => readonly string[]; slices: Sliced<void> } {
  const names = files?.names ?? [];
  const paths: string[] = [];
  function* make(): Sliced<void> {
    const dir_of = yield* numbers_in_slices(files?.dir_of ?? "");
    for (let start = 0; start < names.length; start += SLICE) {
      const end = Math.min(names.length, start + SLICE);
      for (let i = start; i < end; i++) {
        const dir = files!.dirs[dir_of[i]];
        paths.push(dir === null ? names[i] : `${dir}/${names[i]}`);
      }
      if (end < names.length) yield;
    }
  }
  const slices = make();
  return {
    all: () => {
      finish(slices);
      return paths;
    },
    slices,
  };
}

/**
 * A packed style as the page uses it. Its folders are counted from the
 * numbers alone; its moves are put together once, when a view first asks for
 * them (the plan sheet, the review), and in the order of the plan.
 */
function* read_packed_style(
  reply: StyleReply,
  packed: PackedPlan,
  sources: () => readonly string[],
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
  let plan: PlanMove[] | null = null;
  const expand = (): PlanMove[] => {
    if (plan) return plan;
    const files = sources();
    // Pushed, not set into a sized array, which some engines hold sparse.
    const out: PlanMove[] = [];
    for (let k = 0; k < n; k++) {
      const from = files[pairs[2 * k]];
      const t = packed.targets[pairs[2 * k + 1]];
      out.push({ from, to: `${t.dir}/${file_name(from)}`, folder: t.folder, into_existing: t.into_existing });
    }
    for (const [k, name] of packed.names) out[k].to = `${packed.targets[pairs[2 * k + 1]].dir}/${name}`;
    plan = out;
    digests.set(out, digest);
    return out;
  };
  const digest = lazy_digest(folders, folder_of_move, expand);
  const { packed_plan: _packed, plan: _plan, ...rest } = reply;
  const style = (id > 0 ? { ...rest, held_by: id } : rest) as Style;
  Object.defineProperty(style, "plan", { get: expand, enumerable: true });
  style_digests.set(style, digest);
  return style;
}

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
        s.packed_plan ? yield* read_packed_style(s, s.packed_plan, sources.all, id) : { ...s, plan: s.plan ?? [] },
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
 * Reads the analysis's styles, then its packed plans' source paths, a slice
 * at a time, awaiting `pause` between two slices and stopping when it answers
 * false: started once the overview is drawn, the reading is done before the
 * person's clicks need it, and none of them waits for it. A view that asks for
 * the styles first gets what is left of them read at once.
 */
export async function read_in_slices(a: Analysis, pause: () => Promise<boolean>): Promise<void> {
  const reader = readers.get(a);
  if (!reader) return;
  for (const work of [reader.styles, reader.sources]) while (!work.next().done) if (!(await pause())) return;
}

/**
 * The AI style's answer as the views read it, as a style of the analysis
 * reply is read: its moves put together when first needed, and named in a
 * plan request when the back end holds it.
 */
export function read_style_reply(reply: AiStyleReply): Style {
  const { plan_files, analysis_id, ...s } = reply;
  return s.packed_plan
    ? finish(read_packed_style(s, s.packed_plan, source_paths(plan_files).all, analysis_id ?? 0))
    : { ...s, plan: s.plan ?? [] };
}

export function plan_digest(plan: readonly PlanMove[] | undefined): PlanDigest {
  const p = plan ?? no_plan;
  let d = digests.get(p);
  if (!d) {
    d = digest_plan(p);
    digests.set(p, d);
  }
  return d;
}

/**
 * The number of folders a style's plan moves files into, counted as the sheet
 * groups them: each real destination folder once, so one label under two roots
 * is two folders. Every view that counts a style's folders uses this.
 */
export function plan_folder_count(style: { plan?: readonly PlanMove[] }): number {
  return (style_digests.get(style) ?? plan_digest(style.plan)).folders.length;
}

export interface MoveGroup {
  /** The real destination folder. */
  key: string;
  /** What the header shows. */
  label: string;
  moves: PlanMove[];
  existing: boolean;
}

/**
 * The moves that match the filter, grouped by their real destination folder,
 * most moves first. Two folders whose short names look alike are shown with
 * their whole path.
 */
export function group_moves(plan: readonly PlanMove[], roots: string[], filter: string): MoveGroup[] {
  const f = filter.trim().toLowerCase();
  const digest = plan_digest(plan);
  const search = f === "" ? null : digest.search();
  const buckets: (MoveGroup | undefined)[] = new Array(digest.folders.length);
  const list: MoveGroup[] = [];
  for (let k = 0; k < plan.length; k++) {
    if (search && !search.from[k].includes(f) && !search.folder[k].includes(f)) continue;
    const m = plan[k];
    const at = digest.folder_of_move[k];
    let g = buckets[at];
    if (!g) {
      const key = digest.folders[at];
      g = { key, label: display_path(key, roots), moves: [], existing: m.into_existing };
      buckets[at] = g;
      list.push(g);
    }
    g.moves.push(m);
  }
  const seen = new Map<string, number>();
  for (const g of list) seen.set(g.label, (seen.get(g.label) ?? 0) + 1);
  for (const g of list) if ((seen.get(g.label) ?? 0) > 1) g.label = short_path(g.key);
  // Array.prototype.sort is stable: equal groups keep their first-seen order.
  return list.sort((x, y) => y.moves.length - x.moves.length);
}

export function is_open(
  group_count: number,
  filter: string,
  explicit: ReadonlyMap<string, boolean>,
  key: string,
): boolean {
  const set = explicit.get(key);
  if (set !== undefined) return set;
  return group_count <= 3 || filter !== "";
}

export const TILE_LIMIT = 300;
export const ROW_LIMIT = 500;

export function tile_title(m: PlanMove, roots: string[]): string {
  return `${display_path(m.from, roots)}\n→ ${display_path(m.to, roots)}\nClick to preview`;
}

/** The letters a box shows when a file has no picture. */
export function extension_text(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return path.slice(0, 4).toUpperCase();
  return path
    .slice(dot + 1)
    .slice(0, 4)
    .toUpperCase();
}

export function preview_position(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(x + 24, width - 340), top: Math.max(12, Math.min(y - 140, height - 340)) };
}
