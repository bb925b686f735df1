// The texts that name the person's computer, its file manager and its terminal.
// The window's shell says once, before the page's script runs, which system it
// runs on; every view takes these texts from here and never asks again.

export type PlatformName = "macos" | "linux";

declare global {
  interface Window {
    // Set by the shell at the start of every document.
    __sweepkin_platform?: string;
    // Set by the shell when the page started again after its process ended: why.
    __sweepkin_restarted?: string;
  }
}

export interface Words {
  scan_whole: string;
  home_title: string;
  fda_title: string;
  whole_place: string;
  whole_saved: string;
  show_in_files: string;
  /** The name of a "Show in …" button among many alike: which item it shows. */
  show_item_in_files: (name: string) => string;
  files_link: string;
  open_in_files: (name: string) => string;
  review_note: string;
  sign_in_tooltip: (login: string) => string;
  /** The tooltip of a file's "Show" button, which opens the system's preview. */
  preview_tooltip: string;
}

const NOTE_REST =
  "Nothing is deleted: removals wait in a holding folder until you say Keep. “Put everything back” undoes it all.";

function table(computer: string, file_manager: string, files_app: string, terminal: string, preview: string): Words {
  return {
    scan_whole: `Scan my whole ${computer}`,
    home_title: `Let the sweepkin tidy up your ${computer}`,
    fda_title: `Let the sweepkin see your whole ${computer}`,
    whole_place: `Your whole ${computer} (home folder)`,
    whole_saved: `Whole ${computer}`,
    show_in_files: `Show in ${files_app}`,
    show_item_in_files: (name) => `Show ${name} in ${files_app}`,
    files_link: files_app,
    open_in_files: (name) => `Open ${name} in ${files_app}`,
    review_note: `Files move into place so you can check them in ${file_manager}. ${NOTE_REST}`,
    sign_in_tooltip: (login) => `Opens ${terminal} with: ${login}`,
    preview_tooltip: preview,
  };
}

const TABLE: Record<PlatformName, Words> = {
  macos: table("Mac", "Finder", "Finder", "Terminal", "Preview (Quick Look)"),
  linux: table("computer", "the file manager", "Files", "a terminal", "Open in its usual app"),
};

/** The words of a system; any name but "linux" keeps the Mac's. */
export function words_for(platform: string | undefined): Words {
  return platform === "linux" ? TABLE.linux : TABLE.macos;
}

/** The words of the system the window runs on. */
export const words: Words = words_for(typeof window === "undefined" ? undefined : window.__sweepkin_platform);
