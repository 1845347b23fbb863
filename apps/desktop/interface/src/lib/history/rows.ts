// History rows the interface makes itself: those of a clean-up that just ran, made from its
// outcomes so that its result reads as it will later in the history, and the rows that mark an
// item of that result as put back, or as not put back and why.
import type { ActionOutcome, Disposal, HistoryEntry } from "../records";

// The batch of rows made from one clean-up's outcomes: they all form one run.
export const OUTCOME_BATCH = -1;

// What the rows of a clean-up need besides its outcomes.
export interface OutcomeContext {
  // The clean-up's disposal, given to its "clean_artifact" rows.
  disposal: Disposal;
  // When it finished.
  atMs: number;
  // The size an outcome's item had as planned (the item's size for "clean_artifact", the
  // project's for "delete_session"); none gives the freed bytes.
  bytes?: (outcome: ActionOutcome) => number | null | undefined;
  // The report's worktree at a target.
  worktree?: (target: string) => { repository: string | null; branch: string | null } | null | undefined;
  // The name to show for an outcome (a tool entry's label for "run_tool_command").
  label?: (outcome: ActionOutcome) => string | null | undefined;
}

// A row with nothing known but what `fields` gives.
function row(fields: Pick<HistoryEntry, "id" | "kind" | "status" | "at_ms"> & Partial<HistoryEntry>): HistoryEntry {
  return {
    target: null,
    message: "",
    bytes: null,
    freed_bytes: null,
    trashed_to: null,
    batch: null,
    disposal: null,
    restores: null,
    in_trash: false,
    empties: null,
    touched: null,
    space: null,
    source: "",
    seen: false,
    recovery_ref: null,
    repository: null,
    branch: null,
    label: null,
    was: null,
    archived: false,
    back_in_place: null,
    ...fields,
  };
}

// One row per outcome, in order; outcomes without an operation get the ids -1, -2, ...
export function outcomeEntries(outcomes: readonly ActionOutcome[], context: OutcomeContext): HistoryEntry[] {
  let unnumbered = 0;
  return outcomes.map((o) => {
    const worktree = context.worktree?.(o.target) ?? null;
    return row({
      id: o.operation_id ?? --unnumbered,
      kind: o.operation,
      status: o.status,
      target: o.target,
      message: o.message,
      freed_bytes: o.freed_bytes,
      trashed_to: o.trashed_to,
      at_ms: context.atMs,
      batch: OUTCOME_BATCH,
      bytes: context.bytes?.(o) ?? o.freed_bytes,
      disposal: o.operation === "clean_artifact" ? context.disposal : null,
      in_trash: o.trashed_to != null,
      recovery_ref: o.recovery_ref,
      repository: worktree?.repository ?? null,
      branch: worktree?.branch ?? null,
      label: context.label?.(o) ?? null,
      // An archive of conversations that was made stays visible even when the action failed in part.
      archived: o.archive != null,
    });
  });
}

// The largest integer a double holds exactly; put-back rows count down from it, clear of the
// journal's own operation ids.
const TOP_ID = Number.MAX_SAFE_INTEGER;

// The row that marks operation `operationId` as put back at `atMs`.
export function restoredEntry(operationId: number, atMs: number): HistoryEntry {
  return row({
    id: TOP_ID - operationId,
    kind: "restore_from_trash",
    status: "succeeded",
    at_ms: atMs,
    restores: operationId,
  });
}

// The row that marks a put-back of operation `operationId` as refused at `atMs`, for `message`:
// the item stays in the Trash, and says why.
export function refusedEntry(operationId: number, atMs: number, message: string): HistoryEntry {
  return row({
    id: TOP_ID - operationId,
    kind: "restore_from_trash",
    status: "aborted",
    message,
    at_ms: atMs,
    restores: operationId,
  });
}
