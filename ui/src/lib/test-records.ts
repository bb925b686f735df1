// Small records for the Vitest tables.
import { plan_digest, style_digest } from "./packed-reply";
import type { GroupPick } from "./pick";
import { group_moves } from "./plan-sheet";
import type {
  Analysis,
  AnswerId,
  BackAnswer,
  DeleteGroup,
  FoundDir,
  Pending,
  PlanMove,
  Question,
  Style,
} from "./records";

/** A clean-up waiting for the person's word: 1,234 moved and 3 set aside unless told otherwise. */
export const pending = (over: Partial<Pending> = {}): Pending => ({
  session: { dir: "/d", holding: "/h" },
  moved: 1234,
  held: 3,
  roots: ["/u/Desktop"],
  started: 5,
  ...over,
});

/** `n` folders a scan found, numbered from `from`, caches and build outputs in turn. */
export const found_dirs = (from: number, n: number): FoundDir[] =>
  Array.from({ length: n }, (_, k) => ({
    path: `/h/p${from + k}/node_modules`,
    kind: k % 2 ? "cache" : "build_output",
    size: 1_000_000 * (from + k + 1),
    files: 1,
  }));

/** A put back's or an undo's answer: everything back and ended unless told otherwise. */
export function back(over: Partial<BackAnswer> = {}): BackAnswer {
  return { back: 5, not_back: 0, made_again: 0, finished: true, failures: [], notes: [], ...over };
}

// Items are named /h/<id>/<n> unless `paths` names them.
export function group(
  id: string,
  sizes: number[],
  extra: { count?: number; bytes?: number; optional?: boolean; paths?: string[] } = {},
): DeleteGroup {
  const listed = sizes.reduce((s, n) => s + n, 0);
  return {
    id,
    title: id,
    optional: extra.optional ?? false,
    hint: "",
    bytes: extra.bytes ?? listed,
    count: extra.count ?? sizes.length,
    items: sizes.map((size, i) => ({
      path: extra.paths?.[i] ?? `/h/${id}/${i}`,
      size,
      files: 1,
      group: id,
      reason: "why",
    })),
  };
}

// `ai` is there only when given, as a pick the AI never touched has none.
export function pick(paths: string[], rest = false, notes: [string, string][] = [], ai?: string): GroupPick {
  return { paths: new Set(paths), rest, notes: new Map(notes), ...(ai === undefined ? {} : { ai }) };
}

export function question(id: string, bytes: number, suggested: AnswerId = "delete"): Question {
  return { id, title: id, detail: "", count: 1, bytes, samples: [], options: ["keep", "archive", "delete"], suggested };
}

export function move(from: string, to: string, folder = "F", into_existing = false): PlanMove {
  return { from, to, folder, into_existing };
}

export function style(id: string, plan: PlanMove[], folders: string[] = ["A"]): Style {
  return {
    id,
    title: id,
    blurb: "",
    folders: folders.map((name) => ({ name, count: 1, bytes: 0, samples: [], existing: false })),
    moves: plan.length,
    plan,
  };
}

/** The plan sheet's groups with their moves as records, to compare two groupings whole. */
export function grouped(plan: PlanMove[] | Style, roots: string[], filter: string) {
  const digest = Array.isArray(plan) ? plan_digest(plan) : style_digest(plan);
  return group_moves(plan, roots, filter).map(({ key, label, existing, at }) => ({
    key,
    label,
    existing,
    moves: Array.from(at, (k) => digest.move(k)),
  }));
}

export function analysis(over: Partial<Analysis> = {}): Analysis {
  return {
    root: "/h",
    scanned_files: 0,
    scanned_bytes: 0,
    millis: 0,
    scanned_at: 0,
    volume_total: 0,
    volume_free: 0,
    delete: [],
    delete_bytes: 0,
    organize_files: 0,
    organize_bytes: 0,
    organize_roots: [],
    kept_folders: 0,
    kept_projects: 0,
    existing: [],
    questions: [],
    tops: [],
    styles: [],
    ...over,
  };
}

/** Timers a test fires by hand, as the `set_timer` and `clear_timer` ports: those set and not yet fired, and every wait asked for. */
export class HandTimers {
  timers = new Map<number, () => void>();
  waits: number[] = [];
  private next = 1;
  set_timer(fn: () => void, ms: number) {
    this.timers.set(this.next, fn);
    this.waits.push(ms);
    return this.next++;
  }
  clear_timer(h: unknown) {
    this.timers.delete(h as number);
  }
  /** Fires every timer set so far, as if their time had come. */
  fire() {
    const all = [...this.timers.values()];
    this.timers.clear();
    for (const fn of all) fn();
  }
}
