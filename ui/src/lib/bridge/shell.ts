// The shell's own commands that the views use.
import type { Directory, Update } from "./commands";
import { invoke } from "./ipc";

export type { Update };

// The folder picker; resolves with the chosen folder, or null when cancelled.
export function pickFolder(title: string): Promise<string | null> {
  return invoke("plugin:dialog|open", { directory: true, multiple: false, title });
}

// Opens a mailto:, tel:, http: or https: address in the person's own programs.
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

// Shows the item selected in the file manager.
export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

const resolveDirectory = (directory: Directory) => invoke("plugin:path|resolve_directory", { directory });
export const homeDir = () => resolveDirectory("home");
export const desktopDir = () => resolveDirectory("desktop");
export const downloadDir = () => resolveDirectory("download");
export const documentDir = () => resolveDirectory("document");

// Asks the update manifest for a newer version; null when there is none.
export function checkUpdate(): Promise<Update | null> {
  return invoke("plugin:updater|check");
}

// Downloads, verifies and installs the update found by the last check.
export function downloadAndInstall(): Promise<void> {
  return invoke("plugin:updater|download_and_install");
}

// Starts the installed program anew and closes this one.
export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart");
}
