import { afterEach, describe, expect, it } from "vitest";
import { base_name, format_age, format_count, format_size, set_home_prefix, short_path, tilde_paths } from "./format";

describe("format_size", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [999.5, "1000 B"],
    [1_000, "1 KB"],
    [2_500, "3 KB"],
    [1_499, "1 KB"],
    [999_600, "1000 KB"],
    [1_500_000, "1.5 MB"],
    [1_050_000, "1.1 MB"],
    [9_999_999, "10.0 MB"],
    [10_000_000, "10 MB"],
    [999_999_999, "1000 MB"],
    [1_005_000_000, "1.01 GB"],
    [1_234_567_890, "1.23 GB"],
    [10_050_000_000, "10.1 GB"],
    [12_345_678_901, "12.3 GB"],
    [2_000_000_000_000, "2000.0 GB"],
    [1234.4, "1 KB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(format_size(bytes)).toBe(text);
  });
});

describe("format_count", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1_000, "1,000"],
    [1234567, "1,234,567"],
    [2.5, "3"],
    [999.5, "1,000"],
    [12.4, "12"],
  ])("%d reads %s", (n, text) => {
    expect(format_count(n)).toBe(text);
  });
});

describe("format_age", () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, "just now"],
    [89, "just now"],
    [90, "2 min ago"],
    [3_599, "60 min ago"],
    [3_600, "1 h ago"],
    [86_399, "24 h ago"],
    [86_400, "1 day ago"],
    [129_600, "2 days ago"],
    [-500, "just now"],
  ])("an age of %d s reads %s", (age, text) => {
    expect(format_age(now / 1000 - age, now)).toBe(text);
  });
});

describe("short_path", () => {
  afterEach(() => set_home_prefix(""));

  it.each([
    ["/Users/me/Desktop", "~/Desktop"],
    ["/Users/me", "~"],
    ["/Volumes/Disk", "/Volumes/Disk"],
    ["/Users/meg/x", "/Users/meg/x"],
    ["/Users/me.old", "/Users/me.old"],
  ])("with home /Users/me, %s reads %s", (path, text) => {
    set_home_prefix("/Users/me");
    expect(short_path(path)).toBe(text);
  });

  it("takes the home folder without its trailing separator", () => {
    set_home_prefix("/Users/me/");
    expect(short_path("/Users/me/a")).toBe("~/a");
    expect(short_path("/Users/me")).toBe("~");
  });

  it("leaves every path unchanged while the home folder is unknown", () => {
    for (const p of ["/Users/me/Desktop", "/", ""]) expect(short_path(p)).toBe(p);
  });
});

describe("tilde_paths", () => {
  afterEach(() => set_home_prefix(""));

  it.each([
    ["/Users/me/gone is not a folder", "~/gone is not a folder"],
    [
      "“/Users/me/Desktop/Images” is not a folder, so nothing was moved.",
      "“~/Desktop/Images” is not a folder, so nothing was moved.",
    ],
    ["/Users/me/a.txt: busy; /Users/me/b.txt: busy", "~/a.txt: busy; ~/b.txt: busy"],
    ["cannot read /Users/me", "cannot read ~"],
    ["/Users/meg/x and /Users/me.old and /x/Users/me/y", "/Users/meg/x and /Users/me.old and /x/Users/me/y"],
  ])("with home /Users/me, %s reads %s", (text, shown) => {
    set_home_prefix("/Users/me");
    expect(tilde_paths(text)).toBe(shown);
  });

  it("leaves the text as it is while the home folder is unknown", () => {
    expect(tilde_paths("/Users/me/a: busy")).toBe("/Users/me/a: busy");
  });
});

describe("base_name", () => {
  it.each([
    ["/Users/me/Desktop/", "Desktop"],
    ["C:\\Files\\a.txt", "a.txt"],
    ["/", "/"],
    ["", ""],
    ["plain", "plain"],
  ])("%s gives %s", (path, name) => {
    expect(base_name(path)).toBe(name);
  });
});
