// The AI tool and depth the person chose, kept in the web view's local storage,
// and the one AI settings dialog that asks for them. Any view may wait for the
// person's choice through `pick_provider`; the dialog draws what this holds.

import type { BackEnd } from "./bridge/commands";
import { error_text } from "./bridge/errors";
import { can_use, DEFAULT_DEPTH, DEPTHS, PICK_AN_AI, type DialogData, type Depth, type ToolTest } from "./ai-tools";
import type { ProviderStatus } from "./records";

export const PROVIDER_KEY = "sk-ai-provider";
export const DEPTH_KEY = "sk-ai-depth";

/** The part of the web view's local storage used here. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AiSettingsPorts extends BackEnd {
  open_url(url: string): Promise<unknown>;
  /** The storage, or null when the page has none; may also throw. */
  storage(): KeyValueStore | null;
}

type Waiter = { resolve: (id: string) => void; reject: (e: Error) => void };

export class AiSettings implements DialogData {
  open = $state(false);
  // Replaced whole on each change.
  list: ProviderStatus[] = $state.raw([]);
  selected = $state("");
  tests: Readonly<Record<string, ToolTest>> = $state.raw({});
  sign_ins: Readonly<Record<string, string>> = $state.raw({});
  depth: Depth = $state(DEFAULT_DEPTH);

  private waiters: Waiter[] = [];
  // Each opening asks for the tool list; only the newest answer is shown.
  private openings = 0;

  constructor(private ports: AiSettingsPorts) {
    this.selected = this.saved_provider();
    this.depth = this.saved_depth();
  }

  private read(key: string): string {
    try {
      return this.ports.storage()?.getItem(key) ?? "";
    } catch {
      return "";
    }
  }

  private write(key: string, value: string): void {
    try {
      this.ports.storage()?.setItem(key, value);
    } catch {
      // A page without writable storage still answers this choice.
    }
  }

  /** The chosen tool's id, or "" when none is saved. */
  saved_provider(): string {
    return this.read(PROVIDER_KEY);
  }

  /** The saved depth; "smart" when none is saved, it cannot be read or is not a depth. */
  saved_depth(): Depth {
    const v = this.read(DEPTH_KEY);
    return (DEPTHS as readonly string[]).includes(v) ? (v as Depth) : DEFAULT_DEPTH;
  }

  /** Opens the dialog with the saved tool and depth, and asks for the tools anew. */
  open_ai_settings(): void {
    const seq = ++this.openings;
    this.open = true;
    this.selected = this.saved_provider();
    this.depth = this.saved_depth();
    this.ports.invoke("ai_all_providers").then(
      (answer) => {
        if (seq !== this.openings) return;
        const list = Array.isArray(answer) ? answer : [];
        this.selected ||= list.find((p) => p.installed)?.id ?? "";
        this.list = list;
      },
      () => {
        if (seq !== this.openings) return;
        this.list = [];
      },
    );
  }

  /** Closes the dialog and answers everyone who waited for this opening. */
  close_ai_settings(answer: string | null): void {
    this.open = false;
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) {
      if (answer) w.resolve(answer);
      else w.reject(new Error(PICK_AN_AI));
    }
  }

  /** The saved tool at once, or the person's choice in the dialog. */
  pick_provider(): Promise<string> {
    const saved = this.saved_provider();
    if (saved) return Promise.resolve(saved);
    return new Promise<string>((resolve, reject) => {
      this.waiters.push({ resolve, reject });
      this.open_ai_settings();
    });
  }

  select(id: string): void {
    const p = this.list.find((x) => x.id === id);
    if (p?.installed) this.selected = id;
  }

  choose_depth(depth: Depth): void {
    this.depth = depth;
  }

  test(id: string): void {
    this.set_test(id, { state: "testing" });
    this.ports.invoke("ai_test", { provider: id }).then(
      (answer) => this.set_test(id, { state: "ok", text: String(answer) }),
      (e) => this.set_test(id, { state: "fail", text: error_text(e) }),
    );
  }

  private set_test(id: string, t: ToolTest): void {
    this.tests = { ...this.tests, [id]: t };
  }

  sign_in(id: string): void {
    this.set_sign_in(id, null);
    this.ports.invoke("ai_sign_in", { provider: id }).catch((e) => this.set_sign_in(id, error_text(e)));
  }

  private set_sign_in(id: string, text: string | null): void {
    const { [id]: _, ...rest } = this.sign_ins;
    this.sign_ins = text === null ? rest : { ...rest, [id]: text };
  }

  get_it(url: string): void {
    this.ports.open_url(url).catch(() => {});
  }

  use(): void {
    if (!can_use(this)) return;
    const { selected, depth } = this;
    if (selected) this.write(PROVIDER_KEY, selected);
    this.write(DEPTH_KEY, depth);
    this.close_ai_settings(selected || null);
  }

  /** Cancel, the close button, Escape and the backdrop: nothing is saved. */
  dismiss(): void {
    this.close_ai_settings(null);
  }
}
