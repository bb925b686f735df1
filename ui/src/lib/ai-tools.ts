// The AI tools and depths as the AI settings and the features that use them
// read them: the depths, the failure of a dialog closed without a tool, and
// what the dialog shows of each tool and of the choice.

import { error_text } from "./bridge/errors";
import type { ProviderStatus } from "./records";

export type { ProviderStatus };

export type Depth = "quick" | "smart" | "detailed";
export const DEPTHS: readonly Depth[] = ["quick", "smart", "detailed"];
export const DEFAULT_DEPTH: Depth = "smart";

/** The rejection of `pick_provider` when the dialog closed without a tool. */
export const PICK_AN_AI = "Pick an AI to continue.";

/** Whether a failure is the dialog closing without a tool: callers then show nothing. */
export function is_no_tool(e: unknown): boolean {
  return error_text(e).includes("Pick an AI");
}

export type ToolTest = { state: "testing" } | { state: "ok"; text: string } | { state: "fail"; text: string };

/** What the dialog draws. */
export interface DialogData {
  open: boolean;
  list: ProviderStatus[];
  selected: string;
  tests: Readonly<Record<string, ToolTest>>;
  /** Per tool, why its last sign-in did not start (it names the command to run by hand). */
  sign_ins: Readonly<Record<string, string>>;
  depth: Depth;
}

/** "Use Claude", or "Use this AI" when the list has no such tool. */
export function use_label(d: DialogData): string {
  const p = d.list.find((x) => x.id === d.selected);
  return `Use ${p ? p.label : "this AI"}`;
}

/** The use button works with a tool chosen, or with rules only; never for a tool whose last test failed. */
export function can_use(d: DialogData): boolean {
  if (d.selected !== "" && d.tests[d.selected]?.state === "fail") return false;
  return d.selected !== "" || d.depth === "quick";
}

/** A status line under a tool's name. */
export function tool_status(p: ProviderStatus, test: ToolTest | undefined): string {
  if (!p.installed) return "Not installed";
  if (test?.state === "ok") return "Connected";
  if (test?.state === "fail") return test.text;
  return "Installed";
}

/** The label of a tool's test button. */
export function test_label(test: ToolTest | undefined): string {
  if (test?.state === "testing") return "Testing…";
  if (test?.state === "ok") return "Works";
  return "Test";
}
