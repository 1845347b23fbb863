// The journal's rows as the clean-ups the user remembers: one run per clean-up, the state of every
// item in it, and the run's status and method.
import type { HistoryEntry, OperationKind, RecoveredOperation } from "../records";

export type ItemState =
  | "notStarted"
  | "halt"
  | "restored"
  | "archived"
  | "purged"
  | "git"
  | "trash"
  | "emptied"
  | "deleted"
  | "skipped"
  | "failed";

// The states in which an item's action was carried out.
export const DONE_STATES: ReadonlySet<ItemState> = new Set<ItemState>([
  "trash",
  "restored",
  "emptied",
  "deleted",
  "git",
  "purged",
  "archived",
]);

export type RunMethod = "trash" | "delete" | "git" | "purge" | "archive";
export type RunStatus = "ok" | "back" | "interrupted" | "abort" | "part";

export interface RunItem {
  entry: HistoryEntry;
  state: ItemState;
  // It lies in the Trash and can be put back from there.
  canPut: boolean;
  bytes: number;
  // Why the last try to put it back left it where it was (the program's message); null when no
  // try failed.
  notBack: string | null;
}

export interface Run {
  // "b" and the batch id, or "o" and the operation id of an entry without a batch.
  key: string;
  // The latest time of its entries.
  at: number;
  method: RunMethod;
  status: RunStatus;
  // Oldest first.
  items: RunItem[];
  // Of the items that were done.
  bytes: number;
  done: number;
  // Failed items and items that didn't finish.
  failed: number;
  skipped: number;
  notStarted: number;
  // Of the items that went to the Trash: those still there, and those gone from it (emptied by
  // Quorvel or by other means, and not back at their place).
  inTrash: number;
  gone: number;
  source: string | null;
}

const WORKTREE_KINDS: ReadonlySet<OperationKind> = new Set<OperationKind>([
  "remove_worktree",
  "prune_worktree_metadata",
  "repair_worktree",
]);
const RESTORE_KINDS: ReadonlySet<OperationKind> = new Set<OperationKind>(["restore_from_trash", "restore_archive"]);
// Rows that are no item of a clean-up: they act on other rows' items, or stop a process.
const OUTSIDE_RUNS: ReadonlySet<OperationKind> = new Set<OperationKind>([
  ...RESTORE_KINDS,
  "empty_from_trash",
  "terminate_process",
]);
// Entries without a batch this close together belong to one clean-up.
const SAME_RUN_MS = 60_000;

// The state of one entry, given the ids of the operations put back and of those whose Trash entry
// was emptied. An interrupted operation counts by the status recovery settled it with, as every
// other reader of the journal does: a move that reached the Trash before the program was stopped
// was settled as done, with its place in the Trash, and one found running whose folder never left
// its place was settled as aborted: it never started.
export function itemState(entry: HistoryEntry, restored: ReadonlySet<number>, emptied: ReadonlySet<number>): ItemState {
  if (entry.was != null && entry.status !== "succeeded") {
    if (entry.was === "planned" || entry.was === "verifying") return "notStarted";
    if (entry.was === "running") return entry.status === "aborted" ? "notStarted" : "halt";
  }
  if (
    entry.kind === "archive_sessions" &&
    (entry.status === "succeeded" || (entry.status === "partially_failed" && entry.archived))
  ) {
    return restored.has(entry.id) ? "restored" : "archived";
  }
  if (entry.status === "succeeded") {
    if (entry.kind === "delete_session") return "purged";
    if (WORKTREE_KINDS.has(entry.kind)) return "git";
    if (entry.trashed_to || entry.disposal === "trash") {
      // Put back by Quorvel, or by other means (a file manager, trash-restore).
      if (restored.has(entry.id) || entry.back_in_place === true) return "restored";
      if (entry.in_trash === false || emptied.has(entry.id)) return "emptied";
      return "trash";
    }
    return "deleted";
  }
  if (entry.status === "aborted") {
    const message = (entry.message ?? "").toLowerCase();
    return message.includes("cancelled before") || message.includes("not started") ? "notStarted" : "skipped";
  }
  return "failed";
}

// The ids of the operations put back and of those whose Trash entry an emptying deleted, and the
// message of the latest put-back that failed, by the operation it was to undo.
export function undoneIds(entries: readonly HistoryEntry[]): {
  restored: Set<number>;
  emptied: Set<number>;
  refused: Map<number, string>;
} {
  const restored = new Set<number>();
  const emptied = new Set<number>();
  const refused = new Map<number, { id: number; message: string }>();
  for (const e of entries) {
    if (RESTORE_KINDS.has(e.kind) && e.restores != null) {
      if (e.status === "succeeded") restored.add(e.restores);
      else if (e.kind === "restore_from_trash" && (refused.get(e.restores)?.id ?? -Infinity) <= e.id) {
        refused.set(e.restores, { id: e.id, message: e.message });
      }
    }
    if (e.kind === "empty_from_trash" && e.touched !== false && e.empties != null) emptied.add(e.empties);
  }
  return { restored, emptied, refused: new Map([...refused].map(([of, r]) => [of, r.message])) };
}

// The runs the entries make, newest first. `notices` are the operations an interruption left
// unfinished, as the program reported them at start.
export function groupHistory(entries: readonly HistoryEntry[], notices: readonly RecoveredOperation[] = []): Run[] {
  const undone = undoneIds(entries);
  const interrupted = new Set<number>();
  for (const n of notices) if (typeof n.operation_id === "number") interrupted.add(n.operation_id);

  const groups: { key: string; entries: HistoryEntry[] }[] = [];
  const taken = entries.filter((e) => !OUTSIDE_RUNS.has(e.kind)).sort((a, b) => b.id - a.id);
  for (const entry of taken) {
    const group = groups.at(-1);
    if (group && joins(group, entry)) group.entries.push(entry);
    else groups.push({ key: entry.batch != null ? `b${entry.batch}` : `o${entry.id}`, entries: [entry] });
  }
  return groups.map((g) => makeRun(g.key, g.entries, undone, interrupted));
}

function joins(group: { key: string; entries: HistoryEntry[] }, entry: HistoryEntry): boolean {
  if (entry.batch != null) return group.key === `b${entry.batch}`;
  const last = group.entries[group.entries.length - 1];
  if (last.batch != null) return false;
  if (Math.abs(last.at_ms - entry.at_ms) >= SAME_RUN_MS) return false;
  return last.kind === entry.kind || (last.kind !== "delete_session" && entry.kind !== "delete_session");
}

function makeRun(key: string, entries: HistoryEntry[], undone: ReturnType<typeof undoneIds>, interrupted: ReadonlySet<number>): Run {
  const items = entries
    .map((entry): RunItem => {
      const state = itemState(entry, undone.restored, undone.emptied);
      const canPut = state === "trash" && entry.in_trash !== false;
      return {
        entry,
        state,
        canPut,
        bytes: entry.bytes ?? entry.freed_bytes ?? 0,
        notBack: canPut ? (undone.refused.get(entry.id) ?? null) : null,
      };
    })
    .sort((a, b) => a.entry.id - b.entry.id);
  const count = (...states: ItemState[]) => items.filter((i) => states.includes(i.state)).length;
  const doneItems = items.filter((i) => DONE_STATES.has(i.state));
  const done = doneItems.length;
  const failed = count("failed", "halt");
  const skipped = count("skipped");
  const notStarted = count("notStarted");
  const trashed = items.filter((i) => i.state === "trash" || i.state === "restored" || i.state === "emptied");

  let status: RunStatus;
  if (trashed.length > 0 && trashed.every((i) => i.state === "restored") && trashed.length === done) status = "back";
  else if (entries.some((e) => interrupted.has(e.id) || e.was != null)) status = "interrupted";
  else if (notStarted > 0 && (done === 0 || failed + skipped === 0)) status = "abort";
  else if (failed + skipped + notStarted > 0) status = "part";
  else status = "ok";

  return {
    key,
    at: Math.max(...entries.map((e) => e.at_ms)),
    method: runMethod(items),
    status,
    items,
    bytes: doneItems.reduce((sum, i) => sum + i.bytes, 0),
    done,
    failed,
    skipped,
    notStarted,
    inTrash: count("trash"),
    gone: count("emptied"),
    source: items.find((i) => i.entry.source)?.entry.source ?? null,
  };
}

function runMethod(items: readonly RunItem[]): RunMethod {
  const first = items[0].entry.kind;
  if (first === "delete_session") return "purge";
  if (first === "archive_sessions") return "archive";
  if (WORKTREE_KINDS.has(first)) return "git";
  const deletes = items.some((i) => i.entry.disposal === "delete" || (i.state === "deleted" && !i.entry.trashed_to));
  return deletes && !items.some((i) => i.entry.trashed_to) ? "delete" : "trash";
}
