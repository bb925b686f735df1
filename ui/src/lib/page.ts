// The page's one AI settings store and its one AI sort run store, wired to the
// window's bridge and the web view's local storage.

import { AiSettings } from "./ai-settings.svelte";
import { AiSortRuns } from "./ai-sort.svelte";
import { invoke, listen } from "./bridge/ipc";
import { openUrl } from "./bridge/shell";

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

export const saved_provider = () => ai_settings.saved_provider();
export const saved_depth = () => ai_settings.saved_depth();
export const open_ai_settings = () => ai_settings.open_ai_settings();
export const close_ai_settings = (answer: string | null) => ai_settings.close_ai_settings(answer);
export const pick_provider = () => ai_settings.pick_provider();
