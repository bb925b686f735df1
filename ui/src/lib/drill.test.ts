import { describe, expect, it } from "vitest";
import { Drill } from "./drill.svelte";
import type { FolderSize } from "./records";

const fs = (path: string, size = 1): FolderSize => ({ path, size, depth: 1, files: 1 });

function setup() {
  const asked: { path: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const tops = [fs("/r/a"), fs("/r/b")];
  const drill = new Drill(
    () => tops,
    (path) => new Promise<any>((resolve, reject) => asked.push({ path, resolve, reject })),
  );
  return { drill, asked };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("Drill", () => {
  it("opens only the biggest folders at the top level, then any child", async () => {
    const { drill, asked } = setup();
    drill.open("/r/a/inner");
    expect(drill.path).toEqual([]);
    drill.open("/r/a");
    expect(drill.current).toBe("/r/a");
    expect(asked.map((a) => a.path)).toEqual(["/r/a"]);
    asked[0].resolve([fs("/r/a/x"), fs("/r/a/file.txt")]);
    await settle();
    drill.open("/r/a/file.txt");
    expect(drill.path).toEqual(["/r/a", "/r/a/file.txt"]);
    expect(drill.children).toBeNull();
    asked[1].reject("Only folders inside the scanned area can be opened.");
    await settle();
    expect(drill.error).toBe("Only folders inside the scanned area can be opened.");
    drill.back_to(1);
    expect(drill.current).toBe("/r/a");
    expect(drill.error).toBeNull();
    expect(asked.map((a) => a.path)).toEqual(["/r/a", "/r/a/file.txt", "/r/a"]);
  });

  it("drops the answer for a folder that is no longer open", async () => {
    const { drill, asked } = setup();
    drill.open("/r/a");
    drill.back_to(0);
    drill.open("/r/b");
    asked[0].resolve([fs("/r/a/x")]);
    await settle();
    expect(drill.children).toBeNull();
    asked[1].resolve([fs("/r/b/y")]);
    await settle();
    expect(drill.children).toEqual([fs("/r/b/y")]);
  });

  it("drops a failure for a folder that is no longer open", async () => {
    const { drill, asked } = setup();
    drill.open("/r/a");
    drill.back_to(0);
    asked[0].reject("gone");
    await settle();
    expect(drill.error).toBeNull();
  });

  it("ignores answers once the view is gone", async () => {
    const { drill, asked } = setup();
    drill.open("/r/a");
    drill.close();
    asked[0].resolve([fs("/r/a/x")]);
    await settle();
    expect(drill.children).toBeNull();
  });
});
