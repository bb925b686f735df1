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
