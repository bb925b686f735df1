// Text helpers shared by every view: sizes, counts, ages and paths are written
// one way everywhere.

let home = "";

/** The home folder without its trailing separator; empty until known. */
export function home_prefix(): string {
  return home;
}

export function set_home_prefix(path: string): void {
  home = path.endsWith("/") || path.endsWith("\\") ? path.slice(0, -1) : path;
}

// Rounds value / unit to `decimals` places, a tie going up, and writes it with
// exactly that many decimals. Number.prototype.toFixed works on the binary
// value (1.005 is stored as 1.00499…) and so rounds some ties down; whole byte
// counts are therefore divided exactly, in integers.
function scaled(value: number, unit: number, decimals: number): string {
  const factor = 10 ** decimals;
  let q: bigint;
  if (Number.isInteger(value) && Math.abs(value) <= Number.MAX_SAFE_INTEGER) {
    const n = BigInt(value) * BigInt(factor);
    const u = BigInt(unit);
    q = n / u;
    let rem = n % u;
    if (rem < 0n) {
      q -= 1n;
      rem += u;
    }
    if (2n * rem >= u) q += 1n;
  } else {
    q = BigInt(Math.floor((value * factor) / unit + 0.5));
  }
  const negative = q < 0n;
  let digits = (negative ? -q : q).toString();
  if (decimals === 0) return (negative ? "-" : "") + digits;
  digits = digits.padStart(decimals + 1, "0");
  const cut = digits.length - decimals;
  return (negative ? "-" : "") + digits.slice(0, cut) + "." + digits.slice(cut);
}

export function format_size(bytes: number): string {
  if (!Number.isFinite(bytes)) return "0 B";
  if (bytes < 1_000) return `${Math.round(bytes)} B`;
  if (bytes < 1_000_000) return `${scaled(bytes, 1_000, 0)} KB`;
  if (bytes < 10_000_000) return `${scaled(bytes, 1_000_000, 1)} MB`;
  if (bytes < 1_000_000_000) return `${scaled(bytes, 1_000_000, 0)} MB`;
  if (bytes < 10_000_000_000) return `${scaled(bytes, 1_000_000_000, 2)} GB`;
  return `${scaled(bytes, 1_000_000_000, 1)} GB`;
}

export function format_count(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const whole = Math.round(n);
  const digits = Math.abs(whole).toString();
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return whole < 0 ? `-${grouped}` : grouped;
}

/** The words that go with a count: `one` when it is 1, else `many` ("file" or "files", "was" or "were"). */
export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

/** A count written by `format_count` and its noun: "1 file", "2,400 files". */
export function counted(n: number, one: string, many: string): string {
  return `${format_count(n)} ${plural(n, one, many)}`;
}

/** A count of items, "1 item" or "{n} items". */
export function format_items(n: number): string {
  return counted(n, "item", "items");
}

/** The age of a Unix-seconds stamp; `now` in milliseconds, the clock by default. */
export function format_age(stamp: number, now: number = Date.now()): string {
  const s = Math.max(0, now / 1000 - stamp);
  if (s < 90) return "just now";
  if (s < 3_600) return `${Math.round(s / 60)} min ago`;
  if (s < 86_400) return `${Math.round(s / 3_600)} h ago`;
  const days = Math.round(s / 86_400);
  return `${days} ${plural(days, "day", "days")} ago`;
}

/** The path with the home folder written as "~"; only whole components count. */
export function short_path(path: string): string {
  if (home === "" || !path.startsWith(home)) return path;
  const rest = path.slice(home.length);
  if (rest !== "" && rest[0] !== "/" && rest[0] !== "\\") return path;
  return "~" + rest;
}

/**
 * A text with every path inside the home folder written from "~", as the page
 * shows paths; a path counts where it starts the text or follows a blank, a
 * quote or a bracket, and only as whole components.
 */
export function tilde_paths(text: string): string {
  if (home === "") return text;
  const at = home.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return text.replace(new RegExp(`(^|[\\s“"'(\\[])${at}(?=$|/|[\\s”"'),:;\\]])`, "g"), "$1~");
}

export function base_name(path: string): string {
  const pieces = path.split(/[/\\]/).filter((p) => p !== "");
  return pieces.length === 0 ? path : pieces[pieces.length - 1];
}

export type GroupId = "cache" | "build" | "duplicate" | "junk";

// Each names the theme's custom property, so that the colour is written once, in
// the style sheet; a view puts it into a style attribute.
export const group_colors: Record<string, string> = {
  cache: "var(--sk-group-cache)",
  build: "var(--sk-group-build)",
  duplicate: "var(--sk-group-duplicate)",
  junk: "var(--sk-group-junk)",
};

/** Where the app set chosen items aside in parts: said once, after the count that holds them. */
export function split_note(split: number | undefined): string {
  return split ? ` (${format_count(split)} in parts, around the app's own folder)` : "";
}
