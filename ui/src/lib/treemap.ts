// Squarified treemap: rows of boxes whose sides stay close to square.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// How far from square the worst box of a row along `side` would be.
function worst(total: number, largest: number, smallest: number, side: number): number {
  const s2 = side * side;
  const t2 = total * total;
  return Math.max((s2 * largest) / t2, t2 / (s2 * smallest));
}

/** One rectangle per value, in the order given; values are expected largest first. */
export function squarify(values: readonly number[], x: number, y: number, w: number, h: number): Rect[] {
  const clean = values.map((v) => (v > 0 ? v : 0));
  const sum = clean.reduce((a, v) => a + v, 0);
  if (!(sum > 0) || !(w > 0) || !(h > 0)) return values.map(() => ({ x, y, w: 0, h: 0 }));

  const scale = (w * h) / sum;
  const areas = clean.map((v) => v * scale);
  const out: Rect[] = [];
  const free = { x, y, w, h };
  let i = 0;
  while (i < areas.length) {
    if (areas[i] === 0) {
      // Only zeros remain (values come largest first): each is an empty box
      // at the free corner that takes no room.
      out.push({ x: free.x, y: free.y, w: 0, h: 0 });
      i += 1;
      continue;
    }
    const side = Math.min(free.w, free.h);
    let total = areas[i];
    let largest = areas[i];
    let smallest = areas[i];
    let j = i + 1;
    while (j < areas.length) {
      const a = areas[j];
      const grown = worst(total + a, Math.max(largest, a), Math.min(smallest, a), side);
      if (!(grown <= worst(total, largest, smallest, side))) break;
      total += a;
      largest = Math.max(largest, a);
      smallest = Math.min(smallest, a);
      j += 1;
    }
    if (free.w >= free.h) {
      const c = total / free.h;
      let top = free.y;
      for (let k = i; k < j; k++) {
        const hk = areas[k] / c;
        out.push({ x: free.x, y: top, w: c, h: hk });
        top += hk;
      }
      free.x += c;
      free.w -= c;
    } else {
      const s = total / free.w;
      let left = free.x;
      for (let k = i; k < j; k++) {
        const wk = areas[k] / s;
        out.push({ x: left, y: free.y, w: wk, h: s });
        left += wk;
      }
      free.y += s;
      free.h -= s;
    }
    i = j;
  }
  return out;
}
