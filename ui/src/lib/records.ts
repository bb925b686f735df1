// The back end's answers as the page reads them.

export interface FoundDir {
  path: string;
  kind: string;
  size: number;
  files: number;
}

export interface ProgressSnapshot {
  files: number;
  bytes: number;
  cache_bytes: number;
  build_bytes: number;
  phase: number;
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
  /** False for a file lying directly in a drilled-down folder; absent in `tops`, which are all folders. */
  folder?: boolean;
}

export interface Head {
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
  options: string[];
  suggested: string;
}

export interface Style {
  id: string;
  title: string;
  [key: string]: unknown;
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
  questions: Question[];
  tops: FolderSize[];
  styles: Style[];
  /** Read from the saved scan rather than walked. */
  saved_scan?: boolean;
  /** Stopped before the walk or the analysis ended. */
  partial?: boolean;
  [key: string]: unknown;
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
