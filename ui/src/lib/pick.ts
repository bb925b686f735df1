// What the person picked to clean in one group of the clean view: the items
// ticked, whether the group's rest goes too, and why an item is kept.

import type { DeleteGroup } from "./records";

export interface GroupPick {
  paths: ReadonlySet<string>;
  rest: boolean;
  notes: ReadonlyMap<string, string>;
  /** The AI's summary, when an AI pick made this one. */
  ai?: string;
}

export function all_pick(group: DeleteGroup): GroupPick {
  return { paths: new Set(group.items.map((i) => i.path)), rest: true, notes: new Map() };
}

export function empty_pick(): GroupPick {
  return { paths: new Set(), rest: false, notes: new Map() };
}
