// The ask view's rules: how each answer looks and how many differ from the suggestions.

import { format_size, plural } from "./format";
import type { Analysis, AnswerId, Question } from "./records";

// Each colour names the theme's custom property, so that it is written once, in
// the style sheet; a view puts it into a style attribute.
export const answer_labels: Record<AnswerId, { label: string; color: string }> = {
  keep: { label: "Keep", color: "var(--sk-answer-keep)" },
  archive: { label: "Archive", color: "var(--sk-answer-archive)" },
  offload: { label: "To disk", color: "var(--sk-answer-offload)" },
  delete: { label: "Delete", color: "var(--sk-answer-delete)" },
};

export const answer_label = (id: string) => answer_labels[id as AnswerId]?.label ?? id;
export const answer_color = (id: string) => answer_labels[id as AnswerId]?.color ?? answer_labels.keep.color;

export function changed_count(a: Analysis, answers: Record<string, string>): number {
  return a.questions.filter((q) => (answers[q.id] ?? q.suggested) !== q.suggested).length;
}

export function suggested_answers(a: Analysis): Record<string, string> {
  return Object.fromEntries(a.questions.map((q) => [q.id, q.suggested]));
}

/** The action row's count: how many questions and how much they weigh. */
export function groups_line(a: Analysis): string {
  const n = a.questions.length;
  return `${n} ${plural(n, "group", "groups")} · ${format_size(a.questions.reduce((s, q) => s + q.bytes, 0))}`;
}

export function reset_label(n: number): string {
  return n > 0 ? `Reset to my picks (${n} changed)` : "All on my picks";
}

export function samples_line(q: Question): string {
  const more = q.count > q.samples.length ? ` · +${q.count - q.samples.length}` : "";
  return q.samples.join(" · ") + more;
}
