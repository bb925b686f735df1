// The back end's answers as the page reads them. In this order: a scan
// (its progress, folder sizes, saved scans), an analysis (removals, questions,
// organize styles, packed or whole, and their file lists), a plan and its
// check, the clean-up's records (what waits, a put back's answer, the
// history), and the AI tools.

import type { TextList } from "./reply-text";

export interface FoundDir {
  path: string;
  kind: string;
  size: number;
  files: number;
}

/** Where a scan is, as `phase` of the progress answers it. */
export const ScanPhase = { walking: 0, analysing: 1, done: 2 } as const;
export type ScanPhase = (typeof ScanPhase)[keyof typeof ScanPhase];

export interface ProgressSnapshot {
  files: number;
  bytes: number;
  cache_bytes: number;
  build_bytes: number;
  phase: ScanPhase;
  dup_done: number;
  dup_total: number;
  expected_bytes: number;
  found_total: number;
  found: FoundDir[];
}

export interface FolderSize {
  path: string;
  depth: number;
  size: number;
  files: number;
  /** False for a file lying directly in the scanned or a drilled-down folder; absent for a folder in `tops`. */
  folder?: boolean;
}

export interface SavedScan {
  root: string;
  finished: number;
  files: number;
  bytes: number;
  /** The saved scan of the root the back end's last analysis was made of. */
  last?: boolean;
}

export interface DeleteItem {
  path: string;
  size: number;
  files: number;
  group: string;
  reason: string;
}

export interface DeleteGroup {
  id: string;
  title: string;
  optional: boolean;
  hint: string;
  bytes: number;
  count: number;
  items: DeleteItem[];
}

export interface Question {
  id: string;
  title: string;
  detail: string;
  count: number;
  bytes: number;
  samples: string[];
  options: AnswerId[];
  suggested: AnswerId;
}

export type AnswerId = "keep" | "archive" | "offload" | "delete";

/** One proposed destination folder of an organize style. */
export interface StyleFolder {
  name: string;
  count: number;
  bytes: number;
  samples: string[];
  // Written only when the AI style has them.
  why?: string;
  suggest?: string;
  if_deleted?: string;
  existing: boolean;
}

/** One planned file move. */
export interface PlanMove {
  from: string;
  to: string;
  folder: string;
  into_existing: boolean;
}

/** One way of sorting the loose files. */
export interface Style {
  id: string;
  title: string;
  blurb: string;
  folders: StyleFolder[];
  moves: number;
  plan: PlanMove[];
  /**
   * The number of the analysis whose style this is, when the back end holds
   * its plan: a plan request then names the style instead of sending its moves.
   */
  held_by?: number;
}

/**
 * A rule style's plan as the analysis reply packs it. `moves` is a text of
 * numbers separated by blanks, two per move: its source's position in the
 * reply's `plan_files` and its destination's in `targets`; a move's new name
 * travels in `names` only where it is not the file's own.
 */
export interface PackedPlan {
  targets: { dir: string; folder: string; into_existing: boolean }[];
  moves: string;
  names: [number, string][];
}

/**
 * The sources of the packed plans, each once: its folder's position in `dirs`
 * (null for a path without "/"), in the text of numbers `dir_of`, and its name.
 * A large answer's names are left as its text, each read when asked for.
 */
export interface PlanFiles {
  dirs: (string | null)[];
  dir_of: string;
  names: string[] | TextList;
}

/** A style as the analysis reply writes it: packed, or whole where it cannot be packed. */
export type StyleReply = Omit<Style, "plan" | "held_by"> & { plan?: PlanMove[]; packed_plan?: PackedPlan };

/**
 * The answer of `ai_categorize`: the AI style packed over its own `plan_files`,
 * and `analysis_id` when the back end holds it beside that analysis's styles.
 */
export type AiStyleReply = StyleReply & { plan_files?: PlanFiles; analysis_id?: number };

/** The answer of `analyze_system` and `analyze_folder`, before the page reads its styles. */
/** The scan still running as `running_scan` tells a page that started again: its number and its mode. */
export interface RunningScan {
  scan: number;
  kind: "system" | "folder";
  /** The folder scanned; given for `folder`. */
  path?: string;
  cached: boolean;
}

export type AnalysisReply = Omit<Analysis, "styles"> & { styles: StyleReply[]; plan_files: PlanFiles };

export interface ExistingFolder {
  name: string;
  path: string;
  root: string;
  files: number;
  samples: string[];
}

export interface Analysis {
  root: string;
  scanned_files: number;
  scanned_bytes: number;
  millis: number;
  scanned_at: number;
  volume_total: number;
  volume_free: number;
  delete: DeleteGroup[];
  delete_bytes: number;
  organize_files: number;
  organize_bytes: number;
  organize_roots: string[];
  kept_folders: number;
  kept_projects: number;
  existing: ExistingFolder[];
  questions: Question[];
  tops: FolderSize[];
  styles: Style[];
  /** Read from the saved scan rather than walked. */
  saved_scan?: boolean;
  /** Stopped before the walk or the analysis ended. */
  partial?: boolean;
  /** The number the back end gave this analysis; 0 or absent when it gave none. */
  analysis_id?: number;
}

/**
 * The argument of check_plan and try_plan; keys in this order. A style whose
 * plan the back end holds is named by `style` and `analysisId`, and `moves` is
 * then empty; the back end takes that style's moves first, in plan order.
 */
export interface PlanRequest {
  moves: readonly { readonly from: string; readonly to: string }[];
  removes: string[];
  restGroups: string[];
  style?: string;
  analysisId?: number;
}

export type Problem =
  | "source_missing"
  | "outside_allowed_roots"
  | "protected"
  | "will_rename"
  | "duplicate_source"
  | "git_work"
  | "not_possible";

/** One finding of the safety check; index counts the moves first, then the removals. */
export interface Check {
  index: number;
  problem: Problem;
  detail: string;
}

export interface PlanCheck {
  ops: number;
  moves: number;
  removes: number;
  bytes_to_free: number;
  checks: Check[];
}

export interface PlanOutcome {
  pending: Pending;
  skipped: Check[];
  errors: string[];
}

export interface Session {
  dir: string;
  holding: string;
}

export interface Pending {
  session: Session;
  moved: number;
  held: number;
  roots: string[];
  started: number;
  /** Chosen items the app set aside in parts, around its own folders; absent for none. */
  split?: number;
  /** The entries those items became; given with `split`. */
  parts?: number;
  /**
   * Only while the clean-up is still under way, as `pending_session` tells it:
   * carrying it out runs now, or was cut short (the app stopped meanwhile).
   */
  carrying_out?: "running" | "stopped";
  /** The plan's items to carry out; given with `carrying_out`. */
  planned?: number;
  /** A kept clean-up being undone, as `pending_session` tells it; given with `carrying_out`. */
  undoing?: boolean;
  errors?: string[];
  skipped?: number;
  /** Why those items were skipped, each reason once, in words; given with `skipped`. */
  skipped_why?: string[];
}

/**
 * What a put back or an undo answers. An item is one the person chose (a move
 * or a removal), counted once however many entries carrying it out took.
 */
export interface BackAnswer {
  /** Items back where they were. */
  back: number;
  /** Items not back: each entry of them is named in `failures` or `notes`. */
  not_back: number;
  /** Entries made again meanwhile: the newer stays, the held older one went to the Trash. */
  made_again: number;
  /** Put back: nothing waits any more. Undo: the record is finished. */
  finished: boolean;
  /** Each entry that could not go back: its path, ": " and why. */
  failures: string[];
  /** In words: what stays out for good and why, and where the person's own files went. */
  notes: string[];
}

export interface HistoryItem {
  started: number;
  kept_at: number;
  moved: number;
  held: number;
  roots: string[];
  undone: boolean;
  blocked: string | null;
  /** As in `Pending`. */
  split?: number;
  /**
   * An undone clean-up whose undo left items where the clean-up had put them: how many. Not
   * undone: an undo could not bring them back yet (the set-aside ones wait in the holding folder).
   */
  left?: number;
}

/** One known AI tool as the back end describes it. */
export interface ProviderStatus {
  id: string;
  label: string;
  path: string;
  installed: boolean;
  login: string;
  install_url: string;
}

/** The answer of `ai_pick`. */
export interface PickResult {
  clean: string[];
  keep: [string, string][];
  summary: string;
}
