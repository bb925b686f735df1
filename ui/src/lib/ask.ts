// The ask view's rules: how each answer looks and how many differ from the suggestions.

import type { Analysis, AnswerId, Question } from "./records";

export const answer_labels: Record<AnswerId, { label: string; color: string }> = {
  keep: { label: "Keep", color: "#9aa1ad" },
  archive: { label: "Archive", color: "#3b82f6" },
  offload: { label: "To disk", color: "#4fa593" },
  delete: { label: "Delete", color: "#c2410c" },
};

export const answer_label = (id: string) => answer_labels[id as AnswerId]?.label ?? id;
export const answer_color = (id: string) => answer_labels[id as AnswerId]?.color ?? "#9aa1ad";

export function changed_count(a: Analysis, answers: Record<string, string>): number {
  return a.questions.filter((q) => (answers[q.id] ?? q.suggested) !== q.suggested).length;
}

export function suggested_answers(a: Analysis): Record<string, string> {
  return Object.fromEntries(a.questions.map((q) => [q.id, q.suggested]));
}

export function reset_label(n: number): string {
  return n > 0 ? `Reset to my picks (${n} changed)` : "All on my picks";
}

export function samples_line(q: Question): string {
  const more = q.count > q.samples.length ? ` · +${q.count - q.samples.length}` : "";
  return q.samples.join(" · ") + more;
}
