import { describe, expect, it } from "vitest";
import { ThumbnailLoader, type Picture } from "./thumbnail-loader";

type Call = { path: string; size: number; resolve: (v: unknown) => void; reject: (e: unknown) => void };
function loader(budget = 48_000_000) {
  const calls: Call[] = [];
  const l = new ThumbnailLoader(
    (path, size) => new Promise((resolve, reject) => calls.push({ path, size, resolve, reject })),
    4,
    budget,
  );
  return { l, calls };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const url = (n: number) => "data:image/png;base64," + "A".repeat(n);

describe("thumbnail loader", () => {
  it("runs four at once; the fifth starts when the first ends, the sixth when the next ends", async () => {
    const { l, calls } = loader();
    const got: Picture[] = [];
    for (let i = 1; i <= 6; i++) l.load(`/f${i}`, 192).then((p) => got.push(p));
    expect(calls.map((c) => c.path)).toEqual(["/f1", "/f2", "/f3", "/f4"]);
    calls[0].resolve(url(5));
    await settle();
    expect(calls.map((c) => c.path)).toEqual(["/f1", "/f2", "/f3", "/f4", "/f5"]);
    calls[2].reject("no preview");
    await settle();
    expect(calls.map((c) => c.path).slice(5)).toEqual(["/f6"]);
    expect(got).toEqual([url(5), null]);
  });

  it("asks once per path and size; a box that comes later gets the kept answer", async () => {
    const { l, calls } = loader();
    l.load("/a", 192);
    l.load("/a", 192);
    l.load("/a", 64);
    expect(calls.map((c) => `${c.size}|${c.path}`)).toEqual(["192|/a", "64|/a"]);
    calls[0].resolve(url(3));
    await settle();
    let seen: Picture | undefined;
    l.load("/a", 192).then((p) => (seen = p));
    expect(seen).toBe(url(3));
    expect(calls).toHaveLength(2);
  });

  it("drops a waiting request nobody waits for any more, but not one under way", async () => {
    const { l, calls } = loader();
    const tickets = [1, 2, 3, 4, 5, 6].map((i) => l.load(`/f${i}`, 192));
    tickets[4].drop();
    tickets[0].drop();
    expect(l.waiting).toEqual(["192|/f6"]);
    calls[1].resolve(url(1));
    await settle();
    expect(calls.map((c) => c.path).slice(4)).toEqual(["/f6"]);
    expect(l.has("/f5", 192)).toBe(false);
  });

  it("puts the hover preview ahead of the waiting tiles", () => {
    const { l, calls } = loader();
    for (let i = 1; i <= 6; i++) l.load(`/f${i}`, 192);
    l.load("/f9", 512, true);
    l.load("/f6", 192, true);
    expect(l.waiting).toEqual(["192|/f6", "512|/f9", "192|/f5"]);
    expect(calls).toHaveLength(4);
  });

  it("keeps the cache within its bound, dropping the least recently used pictures", async () => {
    const { l, calls } = loader(250);
    for (const p of ["/a", "/b", "/c"]) l.load(p, 192);
    calls[0].resolve(url(80));
    calls[1].resolve(url(80));
    await settle();
    l.load("/a", 192); // used again: /b is now the oldest
    calls[2].resolve(url(80));
    await settle();
    expect(l.cached_bytes).toBeLessThanOrEqual(250);
    expect([l.has("/a", 192), l.has("/b", 192), l.has("/c", 192)]).toEqual([true, false, true]);
  });

  it("closing the sheet clears the queue and lets failures be asked again at the next opening", async () => {
    const { l, calls } = loader();
    for (let i = 1; i <= 6; i++) l.load(`/f${i}`, 192);
    calls[0].reject("no preview");
    await settle();
    l.clear();
    expect(l.waiting).toEqual([]);
    expect(l.has("/f1", 192)).toBe(false);
    l.load("/f1", 192);
    expect(l.waiting).toEqual(["192|/f1"]);
  });
});
