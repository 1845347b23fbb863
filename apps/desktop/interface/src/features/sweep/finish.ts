// The end of a clean-up the sweep played: what succeeded leaves the stage, the done record stands
// in the dock, and the after-clean-up rule applies.
import { itemState, outcomeEntries, type ItemState } from "../../lib/history";
import { programWords, shortReason } from "../../lib/messages";
import type { ActionOutcome } from "../../lib/records";
import type { Actions, State, Store, Timers } from "../../lib/store";

export const TRASH_OFFER_MS = 2600;
export const REDRAW_MS = 1450;

export interface FinishHost {
  store: Store<State>;
  actions: Pick<Actions, "afterCleanup" | "offerTrashEmptying">;
  timers: Timers;
}

export interface DoneRecord {
  ids: string[];
  bytes: number;
  method: "trash" | "delete";
  opIds: number[];
  // What was not done, named as the history names each item (failed, left alone, not started),
  // with the short reason of why and the program's own words for a "More".
  failed: NotDone[];
  skipped: NotDone[];
  notStarted: string[];
  outcomes: ActionOutcome[];
  entries: unknown[];
  at: string;
  atMs: number;
}

export interface NotDone {
  path: string;
  why: string;
  words: string;
}

const notDone = (o: ActionOutcome): NotDone => ({ path: o.target, why: shortReason(o.message), words: programWords(o.message) });

export function doneRecord(outcomes: readonly ActionOutcome[], method: "trash" | "delete", bytesOf: (id: string) => number | undefined, s: Pick<State, "report">, atMs: number): DoneRecord {
  const wins = outcomes.filter((o) => o.status === "succeeded");
  const report = s.report;
  // The first worktree of each path, as a search from the start would find it.
  const worktrees = new Map<string, NonNullable<typeof report>["worktrees"][number]>();
  for (const w of report?.worktrees ?? []) if (!worktrees.has(w.path)) worktrees.set(w.path, w);
  // A move to the Trash frees nothing yet, so a folder's row shows the size it had, not its
  // freed bytes (0).
  const entries = outcomeEntries(outcomes, {
    disposal: method,
    atMs,
    worktree: (target) => worktrees.get(target) ?? null,
    bytes: (o) => (o.operation === "clean_artifact" ? bytesOf(o.target) : undefined),
  });
  // Each item named as the history names it, so that the dock counts what Details lists.
  const none = new Set<number>();
  const inState = (...wanted: ItemState[]) => outcomes.filter((o, i) => o.status !== "succeeded" && wanted.includes(itemState(entries[i], none, none)));
  return {
    ids: wins.map((o) => o.target),
    bytes: wins.reduce((n, o) => n + (bytesOf(o.target) ?? o.freed_bytes), 0),
    method,
    opIds: wins.filter((o) => o.trashed_to !== null && o.operation_id !== null).map((o) => o.operation_id!),
    failed: inState("failed", "halt").map(notDone),
    skipped: inState("skipped").map(notDone),
    notStarted: inState("notStarted").map((o) => o.target),
    outcomes: [...outcomes],
    entries,
    at: new Date(atMs).toISOString(),
    atMs,
  };
}

// Called once per run with every item's outcome.
export function finishSweep(host: FinishHost, outcomes: readonly ActionOutcome[], method: "trash" | "delete", bytesOf: (id: string) => number | undefined): void {
  const { store, timers, actions } = host;
  const done = doneRecord(outcomes, method, bytesOf, store.get(), Date.now());
  const record = done as unknown as Record<string, unknown>;
  store.set((s) => {
    const removed = { ...s.removed };
    const inc = { ...s.inc };
    for (const p of done.ids) {
      removed[p] = method;
      delete inc[p];
    }
    const settings = done.ids.length > 0 && s.settings && s.settings.cleaned_before !== true ? { ...s.settings, cleaned_before: true } : s.settings;
    return { removed, inc, history: null, sweep: null, done: record, settings };
  });
  if (method === "trash" && done.opIds.length > 0) {
    timers.set("sweep-trash-offer", TRASH_OFFER_MS, () => void actions.offerTrashEmptying(done.opIds));
  }
  // The orb's afterglow ends by the clock, which no view watches: the same record made anew has the
  // window draw again. A change of nothing would not (the window skips a change of no field it
  // draws), and after a clean-up that cleaned nothing, no other change may come to end it.
  timers.set("sweep-redraw", REDRAW_MS, () => store.set((s) => (s.done === record ? { done: { ...record } } : {})));
  actions.afterCleanup();
}
