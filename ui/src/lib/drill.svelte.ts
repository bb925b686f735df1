// The overview's drill-down: which folder is open and what it holds.

import { error_text } from "./bridge/errors";
import { tilde_paths } from "./format";
import type { FolderSize } from "./records";

export class Drill {
  /** The folders opened, outermost first. */
  path: string[] = $state([]);
  children: FolderSize[] | null = $state(null);
  error: string | null = $state(null);

  private asked = 0;
  private gone = false;

  constructor(
    private top_level: () => readonly FolderSize[],
    private list: (path: string) => Promise<FolderSize[]>,
  ) {}

  get current(): string | null {
    return this.path.length > 0 ? this.path[this.path.length - 1] : null;
  }

  /** Opens a folder one level down; at the top level only one of the biggest folders. */
  open(folder: string): void {
    if (this.current === null && !this.top_level().some((t) => t.path === folder)) return;
    this.go([...this.path, folder]);
  }

  /** Goes back to a level: 0 is the top. */
  back_to(level: number): void {
    this.go(this.path.slice(0, level));
  }

  close(): void {
    this.gone = true;
  }

  private go(path: string[]): void {
    this.path = path;
    this.children = null;
    this.error = null;
    // Only the answer for the folder open now counts; one for a folder left
    // meanwhile would show the wrong contents.
    const seq = ++this.asked;
    const folder = this.current;
    if (folder === null) return;
    this.list(folder).then(
      (answer) => {
        if (this.gone || seq !== this.asked) return;
        this.children = Array.isArray(answer) ? answer : [];
      },
      (e) => {
        if (this.gone || seq !== this.asked) return;
        this.error = tilde_paths(error_text(e));
      },
    );
  }
}
