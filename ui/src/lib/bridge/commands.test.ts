// The table is checked by the type checker (`npm run check`): each line marked
// as an expected error must stay an error, and each typed answer must hold.
import { describe, expect, it } from "vitest";
import type { BackEnd } from "./commands";
import type { AnalysisReply, HistoryItem, PlanCheck, PlanRequest } from "../records";

describe("the command table", () => {
  it("takes only its commands, each with its own arguments, and answers in its shapes", () => {
    const sent: string[] = [];
    const back: BackEnd = {
      invoke: (cmd: string) => {
        sent.push(cmd);
        return Promise.resolve(null as never);
      },
    };
    const req: PlanRequest = { moves: [], removes: [], restGroups: [] };

    const history: Promise<HistoryItem[]> = back.invoke("history");
    const check: Promise<PlanCheck> = back.invoke("check_plan", req);
    const scan: Promise<AnalysisReply> = back.invoke("analyze_folder", { path: "/h", cached: false });
    // @ts-expect-error: not a command of the table
    void back.invoke("no_such_command");
    // @ts-expect-error: the check needs the plan
    void back.invoke("check_plan");
    // @ts-expect-error: a command without arguments takes none
    void back.invoke("history", { started: 1 });
    // @ts-expect-error: the arguments are the command's own
    void back.invoke("undo_clean", { start: 1 });
    // @ts-expect-error: the answer is the command's own
    const wrong: Promise<PlanCheck> = back.invoke("history");

    void [history, check, scan, wrong];
    expect(sent).toEqual([
      "history",
      "check_plan",
      "analyze_folder",
      "no_such_command",
      "check_plan",
      "history",
      "undo_clean",
      "history",
    ]);
  });
});
