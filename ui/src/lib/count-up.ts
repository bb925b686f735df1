// A number that runs towards its target on display frames, easing out, and
// turns from wherever it stands when the target changes mid-run.

export interface Frames {
  now(): number;
  request(fn: (t: number) => void): number;
  cancel(handle: number): void;
}

const browser_frames: Frames = {
  now: () => performance.now(),
  request: (fn) => requestAnimationFrame(fn),
  cancel: (h) => cancelAnimationFrame(h),
};

export class CountUp {
  value = 0;
  private target: number | null = null;
  private duration = 900;
  private from = 0;
  private start = 0;
  private handle: number | null = null;

  constructor(
    private on_change: (value: number) => void,
    private frames: Frames = browser_frames,
  ) {}

  set(target: number, duration = 900): void {
    if (target === this.target && duration === this.duration) return;
    this.target = target;
    this.duration = duration;
    this.cancel();
    this.from = this.value;
    this.start = this.frames.now();
    this.handle = this.frames.request((t) => this.frame(t));
  }

  private frame(t: number): void {
    this.handle = null;
    const target = this.target ?? 0;
    const p = this.duration > 0 ? Math.min(1, Math.max(0, (t - this.start) / this.duration)) : 1;
    const e = 1 - (1 - p) ** 3;
    this.value = this.from + (target - this.from) * e;
    this.on_change(this.value);
    if (p < 1) this.handle = this.frames.request((t2) => this.frame(t2));
  }

  private cancel(): void {
    if (this.handle !== null) this.frames.cancel(this.handle);
    this.handle = null;
  }

  /** Stops the animation for good, when its place leaves the screen. */
  destroy(): void {
    this.cancel();
  }
}
