// Long lists draw only the rows near the visible part of their scroller. Every
// row kind has a fixed height, so where each row sits follows from counts alone
// and nothing is measured row by row. The row that holds the keyboard focus,
// and its neighbours, stay drawn wherever the list is scrolled, so the focus
// is never dropped and Tab still reaches the next row.

import { ROW_LIMIT, TILE_LIMIT } from "./plan-sheet";

/** The part of a scroller to draw, in pixels from its content's top. */
export interface Span {
  from: number;
  to: number;
}

/** How far beyond the visible part rows are drawn. */
export const OVERSCAN = 320;

export function span_of(scroll_top: number, height: number, overscan = OVERSCAN): Span {
  return { from: scroll_top - overscan, to: scroll_top + height + overscan };
}

/**
 * The rows, among `count` rows of `pitch` pixels starting at `top`, that meet
 * the span: the first and one past the last.
 */
export function rows_in(count: number, top: number, pitch: number, span: Span): [number, number] {
  if (count <= 0 || pitch <= 0) return [0, 0];
  const first = Math.max(0, Math.floor((span.from - top) / pitch));
  const end = Math.min(count, Math.max(0, Math.ceil((span.to - top) / pitch)));
  return first < end ? [first, end] : [0, 0];
}

/**
 * The indices to draw, in order: the range, and the pinned row with one row on
 * either side of it (all within `count`).
 */
export function with_pinned(range: [number, number], pinned: number | null, count: number): number[] {
  const out: number[] = [];
  const [a, b] = range;
  const extra =
    pinned === null ? [] : [pinned - 1, pinned, pinned + 1].filter((k) => k >= 0 && k < count && (k < a || k >= b));
  const before = extra.filter((k) => k < a);
  const after = extra.filter((k) => k >= b);
  out.push(...before);
  for (let k = a; k < b; k++) out.push(k);
  out.push(...after);
  return out;
}

/**
 * One run of rows to draw, for a short list drawn with spacers above and below:
 * the rows that meet the span, stretched to take in the pinned row and its
 * neighbours.
 */
export function run_of_rows(count: number, pitch: number, span: Span, pinned: number | null): [number, number] {
  let [a, b] = rows_in(count, 0, pitch, span);
  if (pinned !== null && pinned >= 0 && pinned < count) {
    if (a === b) [a, b] = [pinned, pinned + 1];
    a = Math.max(0, Math.min(a, pinned - 1));
    b = Math.min(count, Math.max(b, pinned + 2));
  }
  return [a, b];
}

/** A clean card's item row, in pixels; the style sheet gives it the same height. */
export const ITEM_ROW = 44;

/** The plan sheet's fixed heights, in pixels; the style sheet gives them the same values. */
export const SHEET = {
  head: 38,
  group_gap: 6,
  list_top: 4,
  list_bottom: 8,
  row: 32,
  row_gap: 2,
  grid_top: 8,
  grid_bottom: 12,
  tile_gap: 10,
  tile_min: 112,
  // A tile's border, padding, gap and name line around its square picture.
  tile_frame: 34,
  more: 20,
  indent: 26,
} as const;

export type SheetMode = "pictures" | "list";

/** The picture grid's columns for a body of this inner width: as many of at least 112 px as fit. */
export function grid_columns(width: number): { cols: number; tile: number } {
  const room = Math.max(0, width - SHEET.indent);
  const cols = Math.max(1, Math.floor((room + SHEET.tile_gap) / (SHEET.tile_min + SHEET.tile_gap)));
  const col = Math.max(0, (room - (cols - 1) * SHEET.tile_gap) / cols);
  // The picture is a square as wide as the column less the tile's frame.
  return { cols, tile: Math.ceil(col - 14) + SHEET.tile_frame };
}

/** Where one destination group sits in the sheet's body. */
export interface GroupBox {
  top: number;
  height: number;
  open: boolean;
  /** Tile rows or list rows drawn for the group when open. */
  rows: number;
  /** The distance from one row's top to the next one's. */
  pitch: number;
  /** The first row's top, from the group's top. */
  rows_top: number;
  /** Moves per row: the columns in Pictures, 1 in List. */
  per_row: number;
  /** How many of the group's moves are shown; the others are reached through the filter. */
  shown: number;
  /** The "+ k more" line's top from the group's top, when the group has more moves than it shows. */
  more_top: number | null;
}

export function sheet_layout(
  counts: readonly number[],
  open: readonly boolean[],
  mode: SheetMode,
  width: number,
): { boxes: GroupBox[]; total: number; tile: number; cols: number } {
  const { cols, tile } = grid_columns(width);
  const boxes: GroupBox[] = [];
  let top = 0;
  counts.forEach((n, k) => {
    if (k > 0) top += SHEET.group_gap;
    let height = SHEET.head;
    let box: GroupBox = {
      top,
      height,
      open: false,
      rows: 0,
      pitch: 0,
      rows_top: 0,
      per_row: 1,
      shown: 0,
      more_top: null,
    };
    if (open[k]) {
      const pictures = mode === "pictures";
      const shown = Math.min(n, pictures ? TILE_LIMIT : ROW_LIMIT);
      const per_row = pictures ? cols : 1;
      const rows = Math.ceil(shown / per_row);
      const gap = pictures ? SHEET.tile_gap : SHEET.row_gap;
      const pitch = (pictures ? tile : SHEET.row) + gap;
      const rows_top = SHEET.head + (pictures ? SHEET.grid_top : SHEET.list_top);
      let end = rows_top + (rows > 0 ? rows * pitch - gap : 0);
      let more_top: number | null = null;
      if (n > shown) {
        more_top = end + gap;
        end = more_top + SHEET.more;
      }
      height = end + (pictures ? SHEET.grid_bottom : SHEET.list_bottom);
      box = { top, height, open: true, rows, pitch, rows_top, per_row, shown, more_top };
    }
    boxes.push(box);
    top += height;
  });
  return { boxes, total: top, tile, cols };
}

/** A group to draw, with the rows of it to draw. */
export interface DrawnGroup {
  index: number;
  rows: number[];
}

/** Where the keyboard focus is: a group's header (row -1) or one of its rows. */
export interface Pin {
  group: number;
  row: number;
}

/**
 * The groups and rows that meet the span, plus the focused row with its
 * neighbours and the groups on either side of the focused one (so that Tab
 * reaches the next header).
 */
export function sheet_window(boxes: readonly GroupBox[], span: Span, pin: Pin | null): DrawnGroup[] {
  const out: DrawnGroup[] = [];
  const first = first_group_ending_after(boxes, span.from);
  const near = (k: number) => pin !== null && Math.abs(k - pin.group) <= 1;
  for (let k = 0; k < boxes.length; k++) {
    const b = boxes[k];
    const meets = k >= first && b.top < span.to;
    if (!meets && !near(k)) {
      if (k >= first && b.top >= span.to && (pin === null || k > pin.group + 1)) break;
      continue;
    }
    const range: [number, number] = meets && b.open ? rows_in(b.rows, b.top + b.rows_top, b.pitch, span) : [0, 0];
    const pinned = pin !== null && pin.group === k && b.open ? Math.max(0, pin.row) : null;
    out.push({ index: k, rows: with_pinned(range, pinned, b.rows) });
  }
  return out;
}

function first_group_ending_after(boxes: readonly GroupBox[], y: number): number {
  let lo = 0;
  let hi = boxes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (boxes[mid].top + boxes[mid].height <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
