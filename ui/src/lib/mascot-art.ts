// The mascot's head: the page draws the embedded picture's own drawing inline,
// so that it shows without loading the file and its eyes can blink.

import file from "../../public/mascot.svg?raw";

export const MASCOT_VIEW_BOX = "70 80 372 352";

/** The drawing inside the picture's outer svg element. */
export const MASCOT_INNER = file.slice(file.indexOf(">", file.indexOf("<svg")) + 1, file.lastIndexOf("</svg>"));
