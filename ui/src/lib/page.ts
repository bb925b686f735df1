// The page's composition root: every object that lives as long as the page
// is made here, once, and every model a view makes is wired here to the
// window's bridge and the web view's storage, so that views never hand the
// bridge on themselves.

import { run_ai_pick, type AiPickPage } from "./ai-answers";
import { AiSettings } from "./ai-settings.svelte";
import { AiSortRuns } from "./ai-sort-runs.svelte";
import { LabelPoll } from "./label-poll";
import { invoke, listen } from "./bridge/ipc";
import {
  checkUpdate,
  desktopDir,
  documentDir,
  downloadDir,
  downloadAndInstall,
  homeDir,
  openUrl,
  pickFolder,
  relaunch,
  revealItemInDir,
} from "./bridge/shell";
import { Announcer } from "./announce.svelte";
import { ViewFlow } from "./view-flow.svelte";
import { HomeModel } from "./home-model.svelte";
import { PendingActions } from "./pending-actions.svelte";
import { PlanChecker } from "./plan-checker.svelte";
import { Drill } from "./drill.svelte";
import { ProgressPoller } from "./progress-poller";
import type { DeleteGroup, FolderSize, ProgressSnapshot } from "./records";
import { ThumbnailLoader } from "./thumbnail-loader";

/** Resolves in the first task after the page's next frame has been drawn. */
export const next_frame = (): Promise<void> => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));

/** The page's one voice for what no focus move tells a screen reader. */
export const announcer = new Announcer();
export const announce = (text: string) => announcer.say(text);

export const flow = new ViewFlow({
  invoke,
  home_dir: homeDir,
  desktop_dir: desktopDir,
  download_dir: downloadDir,
  document_dir: documentDir,
  pick_folder: (o) => pickFolder(o.title),
  next_task: () => new Promise((done) => setTimeout(done, 0)),
  next_frame,
  restarted: () => window.__sweepkin_restarted,
  after: (ms) => new Promise((done) => setTimeout(done, ms)),
});

export const ai_settings = new AiSettings({
  invoke,
  open_url: openUrl,
  storage: () => window.localStorage,
});

export const ai_runs = new AiSortRuns({
  invoke,
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  now: () => performance.now(),
});

// One loader for the whole page, so that every box shares its answers.
export const thumbnails = new ThumbnailLoader((path, size) => invoke("thumbnail", { path, size }));

export const saved_provider = () => ai_settings.saved_provider();
export const saved_depth = () => ai_settings.saved_depth();
export const open_ai_settings = () => ai_settings.open_ai_settings();
export const close_ai_settings = (answer: string | null) => ai_settings.close_ai_settings(answer);
export const pick_provider = () => ai_settings.pick_provider();

/** The home view's state; `saved_changed` hears that an undo emptied the scan cache. */
export const home_model = (saved_changed: () => void) =>
  new HomeModel({
    invoke,
    check_update: checkUpdate,
    download_and_install: downloadAndInstall,
    relaunch,
    saved_changed,
  });

/** Shows the item selected in the file manager. */
export const reveal_item = (path: string) => revealItemInDir(path);

/** The scanning view's polls of the running scan's progress. */
export const progress_poller = (on_answer: (snap: ProgressSnapshot, received_before: number) => void) =>
  new ProgressPoller((since) => invoke("scan_progress", { since }), on_answer);

/** The scanning view's Stop. */
export const cancel_scan = () => invoke("cancel_scan");

/** The plan sheet's look at one file, with the system's own previewer. */
export const quick_look = (path: string) => invoke("quick_look", { path });

/** The pending view's keep and put back. */
export const pending_actions = (done: (said?: string, heard?: string) => void, gone: (text: string) => void) =>
  new PendingActions({ invoke, done, gone, announce, running: (what) => (flow.finishing = what) });

/** The review's safety check. */
export const plan_checker = () => new PlanChecker((req) => invoke("check_plan", req));

/** The AI sort card's poll of the chosen tool's label. */
export const label_poll = (on_label: (label: string) => void) =>
  new LabelPoll(
    {
      invoke,
      set_timer: (fn, ms) => setTimeout(fn, ms),
      clear_timer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
    saved_provider,
    () => !ai_runs.busy(),
    on_label,
  );

/** The overview's folders opened one level at a time below `top_level`. */
export const folder_drill = (top_level: () => readonly FolderSize[]) =>
  new Drill(top_level, (path) => invoke("folder_children", { path }));

/** "Let AI do it" on one group of the clean view. */
export const ai_pick = (page: AiPickPage, group: DeleteGroup, started: () => void) =>
  run_ai_pick({ invoke, saved_depth, pick_provider }, page, group, started);
