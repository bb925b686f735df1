// Moves an element to the end of the page's body while it is shown. The stage
// keeps a transform from its entry animation, which would make a fixed layer
// inside it cover the stage instead of the window.
export function portal(node: HTMLElement): { destroy(): void } {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}
