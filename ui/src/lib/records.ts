// The back end's answers as the page reads them.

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
}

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
}

/** The argument of check_plan and try_plan; keys in this order. */
export interface PlanRequest {
  moves: readonly { readonly from: string; readonly to: string }[];
  removes: string[];
  restGroups: string[];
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
  errors?: string[];
  skipped?: number;
}

export interface HistoryItem {
  started: number;
  kept_at: number;
  moved: number;
  held: number;
  roots: string[];
  undone: boolean;
  blocked: string | null;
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
