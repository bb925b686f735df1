// The page's file pictures: at most four `thumbnail` calls at a time, first
// come first served (a hover preview goes ahead), a bounded cache of answers,
// and nothing asked for that no box waits for any more.

export type Picture = string | null;

type Entry = {
  key: string;
  path: string;
  size: number;
  state: "queued" | "running" | "done";
  picture: Picture;
  waiters: Set<(p: Picture) => void>;
};

export interface Ticket {
  /** Called once with the answer, unless the ticket is dropped first. */
  then(fn: (p: Picture) => void): void;
  /** The box no longer waits. */
  drop(): void;
}

export class ThumbnailLoader {
  private entries = new Map<string, Entry>();
  private queue: Entry[] = [];
  private running = 0;
  private bytes = 0;

  constructor(
    private call: (path: string, size: number) => Promise<unknown>,
    private limit = 4,
    private budget = 48_000_000,
  ) {}

  /** Asks for the picture of `path` at `size`; `urgent` puts it ahead of the waiting ones. */
  load(path: string, size: number, urgent = false): Ticket {
    const key = `${size}|${path}`;
    let e = this.entries.get(key);
    if (e && e.state === "done") {
      // Most recently used goes last, so the oldest is evicted first.
      this.entries.delete(key);
      this.entries.set(key, e);
      const picture = e.picture;
      return { then: (fn) => fn(picture), drop: () => {} };
    }
    if (!e) {
      e = { key, path, size, state: "queued", picture: null, waiters: new Set() };
      this.entries.set(key, e);
      this.enqueue(e, urgent);
    } else if (urgent && e.state === "queued") {
      this.queue = this.queue.filter((q) => q !== e);
      this.queue.unshift(e);
    }
    const entry = e;
    let fn: ((p: Picture) => void) | null = null;
    const waiter = (p: Picture) => fn?.(p);
    entry.waiters.add(waiter);
    return {
      then: (f) => {
        fn = f;
      },
      drop: () => {
        entry.waiters.delete(waiter);
        if (entry.state === "queued" && entry.waiters.size === 0) this.forget(entry);
      },
    };
  }

  /** The sheet closed: nothing waiting starts, and failures may be asked again at the next opening. */
  clear(): void {
    for (const e of this.queue) this.entries.delete(e.key);
    this.queue = [];
    for (const [k, e] of this.entries) if (e.state === "done" && e.picture === null) this.entries.delete(k);
  }

  get under_way(): number {
    return this.running;
  }
  get waiting(): string[] {
    return this.queue.map((e) => e.key);
  }
  get cached_bytes(): number {
    return this.bytes;
  }
  has(path: string, size: number): boolean {
    return this.entries.has(`${size}|${path}`);
  }

  private enqueue(e: Entry, urgent: boolean): void {
    if (this.running < this.limit) this.start(e);
    else if (urgent) this.queue.unshift(e);
    else this.queue.push(e);
  }

  private forget(e: Entry): void {
    this.queue = this.queue.filter((q) => q !== e);
    this.entries.delete(e.key);
  }

  private start(e: Entry): void {
    e.state = "running";
    this.running += 1;
    this.call(e.path, e.size).then(
      (v) => this.finish(e, typeof v === "string" && v !== "" ? v : null),
      () => this.finish(e, null),
    );
  }

  private finish(e: Entry, picture: Picture): void {
    this.running -= 1;
    e.state = "done";
    e.picture = picture;
    const waiters = [...e.waiters];
    e.waiters.clear();
    // A failure costs nothing to keep; pictures count against the budget.
    if (this.entries.get(e.key) === e && picture !== null) {
      this.entries.delete(e.key);
      this.entries.set(e.key, e);
      this.bytes += picture.length;
      this.evict();
    }
    for (const w of waiters) w(picture);
    const next = this.queue.shift();
    if (next) this.start(next);
  }

  private evict(): void {
    for (const [k, e] of this.entries) {
      if (this.bytes <= this.budget) break;
      if (e.state !== "done" || e.picture === null) continue;
      this.entries.delete(k);
      this.bytes -= e.picture.length;
    }
  }
}
