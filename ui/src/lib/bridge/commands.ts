// Every command the page calls, with what it sends and what it is answered:
// the one place where the page and the back end agree on shapes. A call with
// a name not listed here, or with the wrong arguments, does not compile.

import type {
  AiStyleReply,
  AnalysisReply,
  BackAnswer,
  FolderSize,
  HistoryItem,
  Pending,
  PickResult,
  PlanCheck,
  PlanOutcome,
  PlanRequest,
  ProgressSnapshot,
  ProviderStatus,
  RunningScan,
  SavedScan,
} from "../records";

/** The arguments of a command that takes none: the call leaves them out. */
type None = void;

/** A standard folder the shell can name. */
export type Directory = "home" | "desktop" | "download" | "document";

/** A newer version offered by the update manifest. */
export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** One item of a group as the AI pick is told of it. */
export interface PickItem {
  path: string;
  size: number;
  reason: string;
}

export interface Commands {
  // The scan and its answers.
  analyze_system: { args: { cached: boolean }; answer: AnalysisReply };
  analyze_folder: { args: { path: string | undefined; cached: boolean }; answer: AnalysisReply };
  scan_progress: { args: { since: number }; answer: ProgressSnapshot };
  running_scan: { args: None; answer: RunningScan | null };
  attach_scan: { args: { scan: number }; answer: AnalysisReply };
  cancel_scan: { args: None; answer: null };
  cached_scans: { args: None; answer: SavedScan[] };
  folder_children: { args: { path: string }; answer: FolderSize[] };
  thumbnail: { args: { path: string; size: number }; answer: string | null };
  quick_look: { args: { path: string }; answer: null };

  // The clean-up: its check, carrying it out, and what waits or was done.
  check_plan: { args: PlanRequest; answer: PlanCheck };
  try_plan: { args: PlanRequest; answer: PlanOutcome };
  pending_session: { args: None; answer: Pending | null };
  keep_session: { args: None; answer: null };
  put_back_session: { args: None; answer: BackAnswer };
  history: { args: None; answer: HistoryItem[] };
  undo_clean: { args: { started: number }; answer: BackAnswer };
  full_disk_access: { args: None; answer: boolean };
  open_full_disk_access_settings: { args: None; answer: null };

  // The AI tools.
  ai_providers: { args: None; answer: ProviderStatus[] };
  ai_all_providers: { args: None; answer: ProviderStatus[] };
  ai_test: { args: { provider: string }; answer: string };
  ai_sign_in: { args: { provider: string }; answer: null };
  ai_pick: { args: { provider: string; title: string; items: PickItem[] }; answer: PickResult };
  ai_categorize: { args: { provider: string; depth: string }; answer: AiStyleReply };

  // The shell's own commands.
  "plugin:dialog|open": {
    args: { directory: boolean; multiple: boolean; title: string };
    answer: string | null;
  };
  "plugin:opener|open_url": { args: { url: string }; answer: void };
  "plugin:opener|reveal_item_in_dir": { args: { paths: string[] }; answer: void };
  "plugin:path|resolve_directory": { args: { directory: Directory }; answer: string };
  "plugin:updater|check": { args: None; answer: Update | null };
  "plugin:updater|download_and_install": { args: None; answer: void };
  "plugin:process|restart": { args: None; answer: void };
  "plugin:event|listen": { args: { event: string; id: number }; answer: void };
  "plugin:event|unlisten": { args: { event: string; id: number }; answer: void };
  "plugin:event|emit": { args: { event: string; payload: unknown }; answer: void };
}

export type Command = keyof Commands;
export type Args<C extends Command> = Commands[C]["args"];
export type Answer<C extends Command> = Commands[C]["answer"];

/** The commands called with no arguments, and those called with some. */
export type Bare = { [C in Command]: Args<C> extends None ? C : never }[Command];
export type WithArgs = Exclude<Command, Bare>;

/**
 * What the page's models need of the back end: its commands, by name. A call
 * resolves with the command's answer or rejects with its error text.
 */
export interface BackEnd {
  invoke<C extends Bare>(cmd: C): Promise<Answer<C>>;
  invoke<C extends WithArgs>(cmd: C, args: Args<C>): Promise<Answer<C>>;
}
