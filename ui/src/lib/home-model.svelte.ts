// The home view's own state: the update offer, the Full Disk Access note and
// the past clean-ups with their undo.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import { tilde_paths } from "./format";
import { back_answer, back_line } from "./home";
import type { HistoryItem } from "./records";

export interface HomePorts extends BackEnd {
  check_update(): Promise<{ version: string } | null>;
  download_and_install(): Promise<void>;
  relaunch(): Promise<void>;
  /** The saved scans are stale: an undo empties the scan cache. */
  saved_changed(): void;
}

export class HomeModel {
  update: { version: string } | null = $state(null);
  updating = $state(false);
  access = $state(true);
  settings_pressed = $state(false);
  history: HistoryItem[] = $state([]);
  undoing: number | null = $state(null);
  message: string | null = $state(null);

  private gone = false;

  constructor(private ports: HomePorts) {}

  show(): void {
    this.ports.check_update().then(
      (u) => {
        if (!this.gone && u && typeof u.version === "string") this.update = u;
      },
      () => {},
    );
    this.ask_access();
    this.ask_history();
  }

  close(): void {
    this.gone = true;
  }

  ask_access(): void {
    this.ports.invoke("full_disk_access").then(
      (ok) => {
        if (!this.gone && typeof ok === "boolean") this.access = ok;
      },
      () => {},
    );
  }

  ask_history(): void {
    this.ports.invoke("history").then(
      (list) => {
        if (!this.gone && Array.isArray(list)) this.history = list;
      },
      () => {},
    );
  }

  async install(): Promise<void> {
    this.updating = true;
    try {
      await this.ports.download_and_install();
      await this.ports.relaunch();
    } catch {
      this.updating = false;
    }
  }

  open_settings(): void {
    this.ports.invoke("open_full_disk_access_settings").catch(() => {});
    this.settings_pressed = true;
  }

  async undo(item: HistoryItem): Promise<void> {
    this.undoing = item.started;
    this.message = null;
    let message: string;
    try {
      message = back_line(back_answer(await this.ports.invoke("undo_clean", { started: item.started })), true);
    } catch (e) {
      message = error_text(e);
    }
    this.ports.saved_changed();
    if (this.gone) return;
    this.message = tilde_paths(message);
    this.undoing = null;
    this.ask_history();
  }
}
