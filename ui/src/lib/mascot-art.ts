// The mascot's head: the page draws the embedded picture's own drawing inline,
// so that it shows without loading the file and its eyes can blink.

import file from "../../public/mascot.svg?raw";

export const MASCOT_VIEW_BOX = "70 80 372 352";

/** The drawing inside the picture's outer svg element. */
export const MASCOT_INNER = file.slice(file.indexOf(">", file.indexOf("<svg")) + 1, file.lastIndexOf("</svg>"));

// The eyes' group, and the definitions (the iris's gradient) it draws with.
const EYES_START = MASCOT_INNER.indexOf('<g class="r-eyes">');
const EYES_END = MASCOT_INNER.indexOf("</g>", EYES_START) + "</g>".length;
const DEFS = MASCOT_INNER.slice(MASCOT_INNER.indexOf("<defs>"), MASCOT_INNER.indexOf("</defs>") + "</defs>".length);

/**
 * The head drawn in two pictures, one over the other: the head without its
 * eyes, and the eyes alone in the box that just holds them. Nothing drawn
 * after the eyes overlaps them, so the two look as the one picture does; the
 * eyes' picture can then blink as a whole layer, which the compositor moves
 * without drawing the head again.
 */
export const MASCOT_HEAD = MASCOT_INNER.slice(0, EYES_START) + MASCOT_INNER.slice(EYES_END);
export const MASCOT_EYES =
  DEFS + MASCOT_INNER.slice(MASCOT_INNER.indexOf(">", EYES_START) + 1, EYES_END - "</g>".length);

/** The eyes' box in the drawing's units: the two outer circles, 46 around 200,258 and 312,258. */
const EYES = { x: 154, y: 212, width: 204, height: 92 };
export const MASCOT_EYES_VIEW_BOX = `${EYES.x} ${EYES.y} ${EYES.width} ${EYES.height}`;

/**
 * Where the eyes' box lies in the head's square, in per cent of its side: the
 * drawing is fitted to the square's width and centred in its height.
 */
export const MASCOT_EYES_PLACE = (() => {
  const [x, y, w, h] = MASCOT_VIEW_BOX.split(" ").map(Number);
  const pc = (v: number) => `${((v / w) * 100).toFixed(4)}%`;
  return `left: ${pc(EYES.x - x)}; top: ${pc(EYES.y - y + (w - h) / 2)}; width: ${pc(EYES.width)}; height: ${pc(EYES.height)}`;
})();
