import { describe, expect, it } from "vitest";
import { is_open } from "./plan-sheet";
import { grouped, move } from "./test-records";
import {
  grid_columns,
  rows_in,
  run_of_rows,
  SHEET,
  sheet_layout,
  sheet_window,
  span_of,
  with_pinned,
  type Pin,
  type SheetMode,
} from "./windowed";

describe("rows near the visible part", () => {
  it.each([
    // count, top, pitch, from, to, rows
    [100, 0, 34, 0, 340, [0, 10]],
    [100, 0, 34, 35, 100, [1, 3]],
    [100, 0, 34, -500, -1, [0, 0]],
    [100, 1000, 34, 0, 1000, [0, 0]],
    [100, 0, 34, 3390, 9999, [99, 100]],
    [100, 0, 34, 3400, 9999, [0, 0]],
    [0, 0, 34, 0, 500, [0, 0]],
  ])("%d rows at %d every %d px, span %d..%d: %j", (count, top, pitch, from, to, rows) =>
    expect(rows_in(count, top, pitch, { from, to })).toEqual(rows),
  );

  it.each([
    [[10, 15], null, [10, 11, 12, 13, 14]],
    [[10, 15], 12, [10, 11, 12, 13, 14]],
    [[10, 15], 3, [2, 3, 4, 10, 11, 12, 13, 14]],
    [[10, 15], 40, [10, 11, 12, 13, 14, 39, 40, 41]],
    [[10, 15], 15, [10, 11, 12, 13, 14, 15, 16]],
    [[0, 0], 0, [0, 1]],
    [[0, 0], 49, [48, 49]],
  ])("range %j with row %j focused draws %j", (range, pinned, rows) =>
    expect(with_pinned(range as [number, number], pinned, 50)).toEqual(rows),
  );
});

describe("a short list drawn as one run", () => {
  it.each([
    // count, from, to, focused row, run
    [200, -220, 440, null, [0, 10]],
    [200, 4400, 5060, null, [100, 115]],
    [200, 4400, 5060, 3, [2, 115]],
    [200, 0, 660, 150, [0, 152]],
    [200, 8580, 9240, 199, [195, 200]],
    [200, 9000, 9500, 0, [0, 2]],
    [0, 0, 440, 0, [0, 0]],
  ])("%d rows of 44 px, span %d..%d, row %j focused: %j", (count, from, to, pinned, run) =>
    expect(run_of_rows(count, 44, { from, to }, pinned)).toEqual(run),
  );
});

// 30,000 moves into 40 folders of 300 to 1,170 moves.
function big_plan() {
  const plan = [];
  for (let k = 0; k < 30_000; k++) {
    const f = k % 40 < 20 ? k % 40 : (k % 40) % 3;
    plan.push(move(`/h/Desktop/file ${k}.${k % 2 ? "png" : "txt"}`, `/h/Desktop/F${f}/file ${k}`, `F${f}`));
  }
  return plan;
}

/** What the sheet draws at one scroll position: each drawn group's key and the sources of its drawn moves. */
function drawn(
  groups: ReturnType<typeof grouped>,
  filter: string,
  explicit: Map<string, boolean>,
  mode: SheetMode,
  scroll: number,
  pin: Pin | null = null,
) {
  const open = groups.map((g) => is_open(groups.length, filter, explicit, g.key));
  const layout = sheet_layout(
    groups.map((g) => g.moves.length),
    open,
    mode,
    700,
  );
  return sheet_window(layout.boxes, span_of(scroll, 500), pin).map((d) => {
    const box = layout.boxes[d.index];
    const from = d.rows.flatMap((r) =>
      groups[d.index].moves.slice(r * box.per_row, Math.min((r + 1) * box.per_row, box.shown)).map((m) => m.from),
    );
    return { key: groups[d.index].key, from };
  });
}

describe("the plan sheet's window", () => {
  const plan = big_plan();
  const groups = grouped(plan, ["/h/Desktop"], "");
  const all_open = new Map(groups.map((g) => [g.key, true]));

  it("places open and closed groups one after another, rows and the more line within", () => {
    const { boxes, total } = sheet_layout([3, 600, 2], [true, true, false], "list", 700);
    const list = SHEET.head + SHEET.list_top;
    expect(boxes[0]).toMatchObject({ top: 0, rows: 3, pitch: 34, rows_top: list, more_top: null });
    expect(boxes[0].height).toBe(list + 3 * 34 - 2 + SHEET.list_bottom);
    expect(boxes[1]).toMatchObject({ top: boxes[0].height + 6, rows: 500, shown: 500, more_top: list + 500 * 34 });
    expect(boxes[2]).toMatchObject({ top: boxes[1].top + boxes[1].height + 6, height: SHEET.head, open: false });
    expect(total).toBe(boxes[2].top + SHEET.head);

    const pictures = sheet_layout([301], [true], "pictures", 700);
    const { cols, tile } = grid_columns(700);
    expect(cols).toBe(5);
    expect(pictures.boxes[0]).toMatchObject({ per_row: 5, rows: 60, shown: 300, pitch: tile + 10 });
  });

  it("draws the rows in view in plan order, each move once, and the same moves again when scrolled back", () => {
    for (const mode of ["list", "pictures"] as const) {
      const top = drawn(groups, "", all_open, mode, 0);
      const far = drawn(groups, "", all_open, mode, 20_000);
      const back = drawn(groups, "", all_open, mode, 0);
      expect(back).toEqual(top);
      for (const view of [top, far]) {
        const rows = view.flatMap((d) => d.from);
        expect(new Set(rows).size).toBe(rows.length);
        expect(rows.length).toBeGreaterThan(0);
        expect(rows.length).toBeLessThan(200);
        // Within each drawn group the moves are a run of the group's own, in order.
        for (const d of view) {
          const own = groups.find((g) => g.key === d.key)!.moves.map((m) => m.from);
          const at = own.indexOf(d.from[0]);
          if (d.from.length > 0) expect(own.slice(at, at + d.from.length)).toEqual(d.from);
        }
      }
      expect(far[0].key).not.toBe(top[0].key);
    }
  });

  it("keeps the focused row, its neighbours and the next headers drawn when scrolled far away", () => {
    const pin: Pin = { group: 0, row: 40 };
    const view = drawn(groups, "", all_open, "list", 200_000, pin);
    const first = groups[0].moves.map((m) => m.from);
    expect(view[0]).toEqual({ key: groups[0].key, from: first.slice(39, 42) });
    // The next group's header stays too, so Tab goes on from the last row.
    expect(view[1]).toEqual({ key: groups[1].key, from: [] });
    // Without the focus those rows go.
    expect(drawn(groups, "", all_open, "list", 200_000)[0].key).not.toBe(groups[0].key);
  });

  it("a focused header keeps the group and its first rows", () => {
    const view = drawn(groups, "", all_open, "list", 300_000, { group: 3, row: -1 });
    expect(view.slice(0, 3).map((d) => d.key)).toEqual([groups[2].key, groups[3].key, groups[4].key]);
    expect(view[1].from).toEqual(groups[3].moves.slice(0, 2).map((m) => m.from));
  });

  it("counts every matching move whatever is drawn, and draws only matching ones", () => {
    const filtered = grouped(plan, ["/h/Desktop"], "png");
    const matching = filtered.reduce((n, g) => n + g.moves.length, 0);
    expect(matching).toBe(15_000);
    const view = drawn(filtered, "png", new Map(), "list", 10_000);
    const rows = view.flatMap((d) => d.from);
    expect(rows.length).toBeLessThan(100);
    expect(rows.every((f) => f.endsWith(".png"))).toBe(true);
  });

  it("draws only the headers of closed groups, those near the view", () => {
    const view = drawn(groups, "", new Map(), "pictures", 0);
    expect(view.map((d) => d.key)).toEqual(
      groups.slice(0, Math.ceil((500 + 320) / (SHEET.head + SHEET.group_gap))).map((g) => g.key),
    );
    expect(view.every((d) => d.from.length === 0)).toBe(true);
  });
});
