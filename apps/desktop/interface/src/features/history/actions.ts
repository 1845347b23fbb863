// The history's actions: loading it (one load at a time), the history sheet's fields, putting back
// from the Trash or an archive, deleting from the Trash for good and acknowledging rule runs.
import { api } from "../../lib/commands";
import { formatSize, lastComponent } from "../../lib/format";
import { groupHistory, putBackToast, refusedEntry, restoreEach, restoredEntry } from "../../lib/history";
import { systemGuardsFolders, t } from "../../lib/i18n";
import { programWords, reasonOf, shortReason } from "../../lib/messages";
import { namingContext, type NamingContext } from "../../lib/items";
import type { HistoryEntry } from "../../lib/records";
import type { MainStore } from "../../lib/store";

export const HISTORY_LIMIT = 500;
export type HistoryFilter = "all" | "trash";

// The loads running, by the page's store: a second load is never started while one runs.
const loading = new WeakSet<object>();

export async function loadHistory(main: MainStore): Promise<void> {
  if (loading.has(main.store)) return;
  loading.add(main.store);
  try {
    const r = await api.history(HISTORY_LIMIT);
    const history = r.ok && Array.isArray(r.value) ? r.value : [];
    const patch: { history: HistoryEntry[]; histOpen?: Record<string, boolean> } = { history };
    if (Object.keys(main.store.get().histOpen).length === 0) {
      const newest = groupHistory(history)[0];
      if (newest) patch.histOpen = { [newest.key]: true };
    }
    main.store.set(patch);
  } finally {
    loading.delete(main.store);
  }
}

// Loads the history when it is not loaded and no load runs.
export function ensureHistory(main: MainStore): void {
  if (main.store.get().history === null) void loadHistory(main);
}

// Drops the history and loads it afresh.
function reloadHistory(main: MainStore): Promise<void> {
  main.store.set({ history: null });
  return loadHistory(main);
}

export function openHistory(main: MainStore, query = "", filter: HistoryFilter = "all"): void {
  main.actions.openSheet({ kind: "history", hq: query, hf: filter });
  ensureHistory(main);
}

function changeHistorySheet(main: MainStore, patch: { hq?: string; hf?: HistoryFilter }): void {
  const sheet = main.store.get().sheet;
  if (sheet?.kind !== "history") return;
  main.store.set({ sheet: { ...sheet, ...patch } });
}

export function setHistoryQuery(main: MainStore, text: string): void {
  changeHistorySheet(main, { hq: text });
}

export function setHistoryFilter(main: MainStore, filter: HistoryFilter): void {
  changeHistorySheet(main, { hf: filter });
}

export function toggleRun(main: MainStore, key: string): void {
  const open = { ...main.store.get().histOpen };
  if (open[key]) delete open[key];
  else open[key] = true;
  main.store.set({ histOpen: open });
}

const EMPTY_NAMING: NamingContext = { roots: [], claude: new Map() };

function naming(main: MainStore): NamingContext {
  const report = main.store.get().report;
  return report ? namingContext(report) : EMPTY_NAMING;
}

// Puts the rows back from the Trash, one after another. The toast says what came back and how many
// did not, with the program's reason when they share one; an open result sheet marks each row
// back in place, or left in the Trash with its reason, as the history will.
export async function putBack(main: MainStore, rows: readonly HistoryEntry[]): Promise<void> {
  const run = await restoreEach(rows.map((row) => row.id));
  const backIds = new Set(run.back.map((b) => b.operationId));
  const back = rows.filter((row) => backIds.has(row.id));
  const s = main.store.get();
  const removed = { ...s.removed };
  for (const row of back) if (row.target) delete removed[row.target];
  const patch: Parameters<MainStore["store"]["set"]>[0] = { removed, done: null };
  if (s.sheet?.kind === "result" && rows.length > 0) {
    const now = Date.now();
    const entries = Array.isArray(s.sheet.entries) ? (s.sheet.entries as HistoryEntry[]) : [];
    const marks = [...run.back.map((b) => restoredEntry(b.operationId, now)), ...run.refused.map((r) => refusedEntry(r.operationId, now, r.why))];
    patch.sheet = { ...s.sheet, entries: [...entries, ...marks] };
  }
  main.store.set(patch);
  const toast = putBackToast(run, naming(main));
  main.actions.showToast(toast.text, null, toast.failed ? "fail" : "done");
  await reloadHistory(main);
  main.actions.afterCleanup();
}

// The reasons of an emptying that found nothing to delete: the entry is no longer there.
const GONE: ReadonlySet<string> = new Set(["it is no longer in the Trash", "it was gone before it started", "it could not be done"]);

// Deletes the rows' Trash entries for good.
export async function deleteForGood(main: MainStore, rows: readonly HistoryEntry[]): Promise<void> {
  const r = await api.emptyTrash(rows.map((row) => row.id));
  if (!r.ok) main.actions.showFailure(r.error);
  else if (systemGuardsFolders() && r.value.some((o) => o.message.includes("Full Disk Access"))) {
    main.actions.showToast(
      t("macOS did not allow deleting from the Trash"),
      { label: t("Open Settings"), act: () => void main.actions.openPrivacyPane("full_disk_access") },
      "fail",
    );
  } else {
    const freed = r.value.filter((o) => o.status === "succeeded");
    if (freed.length > 0) {
      const bytes = freed.reduce((sum, o) => sum + (o.freed_bytes || 0), 0);
      main.actions.showToast(t("{size} deleted for good from the Trash", { size: formatSize(bytes) }), null, "done");
    } else {
      // Refused for a reason of its own (no permission, a flag on a file): that reason; else the
      // entry is most likely gone from the Trash.
      const refused = r.value.find((o) => !GONE.has(reasonOf(o.message).key ?? "it could not be done"));
      if (refused) main.actions.showToast(t("Nothing was deleted: {why}", { why: shortReason(refused.message) }), null, "fail", { more: programWords(refused.message) });
      else main.actions.showToast(t("Nothing was deleted. It may be gone from the Trash already."), null, "fail");
    }
  }
  await reloadHistory(main);
}

export async function putBackArchive(main: MainStore, operationId: number, target: string | null): Promise<void> {
  const r = await api.restoreArchive(operationId);
  if (!r.ok) main.actions.showFailure(r.error);
  else if (r.value.status === "succeeded") {
    main.actions.showToast(t("Put back the conversations of {name}", { name: lastComponent(r.value.target || target || "") }), null, "done");
  } else main.actions.showFailure(r.value.message);
  await reloadHistory(main);
  main.actions.afterCleanup();
}

// The batches of rule runs the user has now seen in the history sheet; failures are ignored.
export function ruleBatchesToAcknowledge(history: readonly HistoryEntry[]): number[] {
  const batches = new Set<number>();
  for (const row of history) {
    if (typeof row.source === "string" && row.source.startsWith("rule:") && !row.seen && row.batch !== null) batches.add(row.batch);
  }
  return [...batches];
}

const acknowledged = new WeakSet<readonly HistoryEntry[]>();

export function acknowledgeRuleBatches(history: readonly HistoryEntry[]): void {
  if (acknowledged.has(history)) return;
  acknowledged.add(history);
  const batches = ruleBatchesToAcknowledge(history);
  if (batches.length > 0) void api.acknowledgeBatches(batches);
}
