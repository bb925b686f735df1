// How a failure reaches the page: the back end's or the shell's text alone,
// exactly as written, whatever form the rejection took.
export function error_text(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
