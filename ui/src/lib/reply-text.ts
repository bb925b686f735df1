// A command's answer taken in from its text, and reading in slices. Divisions,
// in this order:
//   1. reading in slices: work that stops at each `yield`, so that the page
//      can answer the person between two runs of it;
//   2. TextList: a list of texts kept as the answer's own text, each read when
//      asked for;
//   3. taking in an answer: its packed members sliced out of the text, the
//      rest parsed.
//
// An analysis of a million loose files answers some 50 MB of text, nearly all
// of it the packed plans' texts of numbers and the list of their files' names.
// Parsed at once, that text held the page for seconds. The numbers are plain
// digits, so their text between the quotes is their value: it is taken as it
// stands, a part of the answer's text. The names are left as text too, and
// each is read when a view draws its file. The rest, about a hundred
// kilobytes, is parsed as before.

// 1. Reading in slices

/**
 * Reading that stops at each `yield`, so that the page can answer the person
 * between two slices; run through at once with `finish`.
 */
export type Sliced<T> = Generator<void, T, void>;

/** Does what is left of `work` now and answers its result. */
export function finish<T>(work: Sliced<T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}

/** How long the page reads slices on end before it pauses, in milliseconds. */
export const READING_MS = 10;

/**
 * Reads `work` a slice at a time, awaiting `pause` once slices have been read
 * for `budget_ms` (0: after every slice), and answers its result; undefined
 * when a pause answered false, after which no slice more is read. A pause
 * costs a task of the page, a few milliseconds even when nothing else runs,
 * so large work is read in runs of a few milliseconds, not one slice per pause.
 */
export async function in_runs<T>(
  work: Sliced<T>,
  pause: () => Promise<boolean>,
  budget_ms = 0,
): Promise<T | undefined> {
  let since = performance.now();
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
    if (performance.now() - since < budget_ms) continue;
    if (!(await pause())) return undefined;
    since = performance.now();
  }
}

// 2. TextList

const QUOTE = 34;
const COMMA = 44;
const BACKSLASH = 92;
const CLOSE_BRACKET = 93;

/**
 * The position of the quote that ends the JSON string opened at `open`, or -1
 * when the text ends first. A quote ends it when an even number of
 * backslashes stands before it: each pair is one escaped backslash.
 */
function closing_quote(text: string, open: number): number {
  for (let q = text.indexOf('"', open + 1); q >= 0; q = text.indexOf('"', q + 1)) {
    let b = q;
    while (text.charCodeAt(b - 1) === BACKSLASH) b--;
    if ((q - b) % 2 === 0) return q;
  }
  return -1;
}

/**
 * A list of texts left as the JSON text of their array: a text is made only
 * when it is asked for, from its place in the answer's text. A million file
 * names are a million strings once parsed; a view draws a few hundred of them.
 */
export class TextList {
  /** `starts`: the position of each text's opening quote in `text`. */
  constructor(
    private readonly text: string,
    private readonly starts: Int32Array,
  ) {}

  get length(): number {
    return this.starts.length;
  }

  /** Text `i`, as parsing the array would have made it; undefined past the end, as an array's `at`. */
  at(i: number): string | undefined {
    const open = this.starts[i];
    if (open === undefined) return undefined;
    const close = closing_quote(this.text, open);
    const raw = this.text.slice(open + 1, close);
    return raw.includes("\\") ? (JSON.parse(this.text.slice(open, close + 1)) as string) : raw;
  }

  /** Every text, in order. */
  all(): string[] {
    const out: string[] = [];
    for (let i = 0; i < this.length; i++) out.push(this.at(i)!);
    return out;
  }
}

// 3. Taking in an answer

/** How many texts of a list one slice of taking in walks over at most. */
export const LIST_SLICE = 4096;

// A packed member, a text of numbers: `moves` of a packed plan, `dir_of` of
// the plan's files. Only in the text as the back end writes it, without blanks.
const PACKED = /"(moves|dir_of)":"/g;
// The files' names stand right after their `dir_of`.
const NAMES_AFTER = /,"names":\["/y;

// What stands in the text parsed for each member sliced out of it: an object
// whose one key is empty, numbered. The back end writes no such object; should
// one stand in an answer, more stand-ins are found than members were sliced
// out, and the answer is parsed whole instead.
const stand_in = (k: number) => `{"":${k}}`;

/**
 * The answer of `text`, as `JSON.parse` makes it, but for its packed members:
 * each text of numbers is the part of `text` between its quotes (it holds no
 * backslash, so that is its value) and the list of file names beside `dir_of`
 * a `TextList`. Slices of the work stop at each `yield`: at each member, and
 * every `list_slice` names. Any text not laid out as the back end writes it is
 * parsed whole.
 */
export function* take_in(text: string, list_slice = LIST_SLICE): Sliced<unknown> {
  const pieces: string[] = [];
  const cuts: (string | TextList)[] = [];
  const packed = new RegExp(PACKED.source, "g");
  const names_after = new RegExp(NAMES_AFTER.source, "y");
  // Where the text not sliced out goes on; the first backslash at or after a
  // member's opening quote (the text's length when there is none), looked
  // for again only past it, so that the text is searched for it once.
  let from = 0;
  let backslash = -1;
  const cut = (start: number, end: number, value: string | TextList) => {
    pieces.push(text.slice(from, start), stand_in(cuts.length));
    cuts.push(value);
    from = end;
  };
  for (let m = packed.exec(text); m; m = packed.exec(text)) {
    // A quote with a backslash before it lies inside a text: no key begins there.
    const key = m.index;
    if (text.charCodeAt(key - 1) === BACKSLASH) continue;
    const open = key + m[0].length - 1;
    const close = closing_quote(text, open);
    if (close < 0) return JSON.parse(text);
    if (backslash < open) {
      backslash = text.indexOf("\\", open);
      if (backslash < 0) backslash = text.length;
    }
    if (backslash < close) continue;
    cut(open, close + 1, text.slice(open + 1, close));
    packed.lastIndex = from;
    if (m[1] === "dir_of") {
      names_after.lastIndex = from;
      if (names_after.test(text)) {
        const list = yield* list_of_texts(text, names_after.lastIndex - 1, list_slice);
        if (list) {
          cut(from + ',"names":'.length, list.end, list.texts);
          packed.lastIndex = from;
        }
      }
    }
    yield;
  }
  if (cuts.length === 0) return JSON.parse(text);
  pieces.push(text.slice(from));
  const rest: unknown = JSON.parse(pieces.join(""));
  const put = put_back(rest, cuts);
  return put.count === cuts.length && put.value !== undefined ? put.value : JSON.parse(text);
}

/**
 * The texts of the array whose first text opens at `first`, and the position
 * after its closing bracket; null when it is not an array of texts alone,
 * written without blanks.
 */
function* list_of_texts(
  text: string,
  first: number,
  list_slice: number,
): Sliced<{ texts: TextList; end: number } | null> {
  let starts = new Int32Array(1024);
  let n = 0;
  for (let open = first; ;) {
    if (text.charCodeAt(open) !== QUOTE) return null;
    if (n === starts.length) {
      const more = new Int32Array(n * 2);
      more.set(starts);
      starts = more;
    }
    starts[n++] = open;
    const close = closing_quote(text, open);
    if (close < 0) return null;
    const after = text.charCodeAt(close + 1);
    if (after === CLOSE_BRACKET) return { texts: new TextList(text, starts.slice(0, n)), end: close + 2 };
    if (after !== COMMA) return null;
    open = close + 2;
    if (n % list_slice === 0) yield;
  }
}

/**
 * `value` with each stand-in replaced by what was sliced out for it, and how
 * many were replaced; value undefined when a stand-in's number is not one of
 * them.
 */
function put_back(value: unknown, cuts: readonly (string | TextList)[]): { value: unknown; count: number } {
  let count = 0;
  let wrong = false;
  const walk = (v: unknown): unknown => {
    if (typeof v !== "object" || v === null) return v;
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) v[i] = walk(v[i]);
      return v;
    }
    const o = v as Record<string, unknown>;
    const keys = Object.keys(o);
    if (keys.length === 1 && keys[0] === "") {
      const k = o[""];
      if (typeof k !== "number" || !(k >= 0 && k < cuts.length)) wrong = true;
      count++;
      return cuts[k as number];
    }
    for (const key of keys) o[key] = walk(o[key]);
    return o;
  };
  const out = walk(value);
  return { value: wrong ? undefined : out, count };
}
