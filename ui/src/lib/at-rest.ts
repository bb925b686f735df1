// The page at rest: while the window has not the focus, or is hidden, the
// endless animations (the mascot's bob and blink, the glow, the waiting bar,
// the digging scene) hold still. Each of their frames costs the software
// rasterizer tens of milliseconds, and WebKit stops drawing only for a window
// that is unmapped: one behind another window, or merely unfocused, would draw
// as much as one in front. A covered window is seen only through its lost
// focus. The page marks its root (`REST_CLASS`); the style sheet pauses those
// animations under the mark, and they go on from where they stood.

export const REST_CLASS = "at-rest";

/** Whether the page rests: hidden, or without the window's focus. */
export function at_rest(hidden: boolean, focused: boolean): boolean {
  return hidden || !focused;
}

/** Keeps the mark on `doc`'s root in step with the window's focus and visibility; answers a function that stops. */
export function rest_when_away(win: Window, doc: Document = win.document): () => void {
  const set = (focused: boolean) =>
    doc.documentElement.classList.toggle(REST_CLASS, at_rest(doc.visibilityState === "hidden", focused));
  // At the event itself the window's focus is said by the event, not yet by `hasFocus`.
  const on_focus = () => set(true);
  const on_blur = () => set(false);
  const on_visibility = () => set(doc.hasFocus());
  win.addEventListener("focus", on_focus);
  win.addEventListener("blur", on_blur);
  doc.addEventListener("visibilitychange", on_visibility);
  set(doc.hasFocus());
  return () => {
    win.removeEventListener("focus", on_focus);
    win.removeEventListener("blur", on_blur);
    doc.removeEventListener("visibilitychange", on_visibility);
    doc.documentElement.classList.remove(REST_CLASS);
  };
}
