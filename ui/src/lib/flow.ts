// The view flow's rules: the views, the steps the header shows, which view
// comes after or before each, and how a scan is asked for again.

import { home_prefix } from "./format";
import type { Analysis, SavedScan } from "./records";

/** The back end's answer to a scan that a newer scan replaced. */
export const SCAN_REPLACED = "A newer scan replaced this one.";

export type ViewName = "home" | "scanning" | "overview" | "clean" | "ask" | "organize" | "review" | "error";

export interface ScanMode {
  kind: "system" | "folder";
  path?: string;
  cached?: boolean;
}

export interface ViewState {
  name: ViewName;
  a?: Analysis;
  mode?: ScanMode;
  message?: string;
}

export interface QuickFolder {
  label: string;
  path: string;
}

export const STEPS = ["Scan", "Overview", "Clean", "Ask", "Organize", "Review"] as const;

const STEP_OF: Partial<Record<ViewName, number>> = {
  scanning: 0,
  overview: 1,
  clean: 2,
  ask: 3,
  organize: 4,
  review: 5,
};

export function step_index(name: ViewName): number {
  return STEP_OF[name] ?? -1;
}

/** Whether a root is the whole home folder; never while the home folder is unknown. */
export function is_home_root(root: string): boolean {
  const home = home_prefix();
  return home !== "" && root === home;
}

export function saved_scan_mode(head: SavedScan): ScanMode {
  return is_home_root(head.root) ? { kind: "system", cached: true } : { kind: "folder", path: head.root, cached: true };
}

export function rescan_mode(a: Analysis): ScanMode {
  return is_home_root(a.root) ? { kind: "system" } : { kind: "folder", path: a.root };
}

const has_questions = (a: Analysis) => a.questions.length > 0;
const has_sorting = (a: Analysis) => a.organize_files > 0;

export function after_clean(a: Analysis): ViewName {
  return has_questions(a) ? "ask" : has_sorting(a) ? "organize" : "review";
}

export function after_ask(a: Analysis): ViewName {
  return has_sorting(a) ? "organize" : "review";
}

export function back_from_organize(a: Analysis): ViewName {
  return has_questions(a) ? "ask" : "clean";
}

export function back_from_review(a: Analysis): ViewName {
  return has_sorting(a) ? "organize" : "clean";
}
