// The clean-up flow: opening a clean-up sheet, the one preview queue behind every sheet, the
// sheet's choices, hold to confirm, and the runs that follow a confirmation.
import { api } from "../../lib/commands";
import { formatSize } from "../../lib/format/size";
import { deviceItemLabel } from "../../lib/format/devices";
import { lastComponent } from "../../lib/format/paths";
import { outcomeEntries, putBackToast, restoreEach } from "../../lib/history";
import { t, translatePlural } from "../../lib/i18n";
import { knownReason, outcomeWhy, programWords, reasonOf, refusalText } from "../../lib/messages";
import { namingContext, type Item } from "../../lib/items";
import type { ActionOutcome, Preview } from "../../lib/records";
import { giveCue, HOLD_TIMER, isCleanupSheet, permanentDeleteForbidden, type Ctx, type Extension } from "../../lib/store";
import { frameHooks } from "../frame/hooks";
import { ACK_KINDS, asCleanupSheet, includedRow, pairRows, rowsOf, selectionOf, type CleanupSheet } from "./kinds";

// The check is shown at least this long; the plan stays in view this long before the confirm phase.
export const CHECK_MIN_MS = 650;
export const TO_CONFIRM_MS = 380;
const SWEEP_AFTER_FOCUS_MS = 760;
const SWEEP_AFTER_MS = 260;
const PURGE_SETTLE_MS = 520;
const DIRECT_SETTLE_MS = 640;
const CONFIRM_TIMER = "cleanup-confirm";
const SWEEP_TIMER = "sweep-start";
const SETTLE_TIMER = "cleanup-settle";

export interface CleanupActions {
  openClean(ids: readonly string[]): void;
  openCleanupSheet(kind: string, ids: readonly string[]): void;
  openStop(pids: readonly (string | number)[]): void;
  switchMethod(method: "trash" | "delete"): void;
  toggleAcknowledge(id: string): void;
  checkAgain(): void;
  toggleMore(): void;
  toggleLeftOut(): void;
  startHold(): void;
  cancelHold(): void;
  confirmCleanup(): void;
  stopClean(): void;
  clearDone(): void;
  putBackDone(): Promise<void>;
  openDoneResult(): void;
}

// The sweep record a `clean` confirmation stores; the sweep plays it.
export interface SweepRecord {
  ids: string[];
  method: "trash" | "delete";
  planId: number;
  t0: number;
  bytes: number;
  stopping?: boolean;
  sealed?: { bytes: number; n: number } | null;
}

const succeeded = (o: ActionOutcome) => o.status === "succeeded";

export function cleanupFlow(ctx: Ctx): { actions: CleanupActions; sheetOpened(sheet: unknown): void } {
  const { store, timers, counters } = ctx;
  const a = () => ctx.actions;
  // A clean-up command refused as a whole: why in the window's words, the program's behind "More".
  const refused = (error: string) => {
    const { text, more } = refusalText(error);
    a().showToast(text, null, "fail", { more });
  };
  const items = () => ctx.items as readonly Item[];
  // One counter for every clean-up sheet, and one queue so that previews never overlap.
  let reqSeq = 0;
  let queue: Promise<void> = Promise.resolve();

  const sheetNow = (): CleanupSheet | null => {
    const sheet = store.get().sheet;
    return isCleanupSheet(sheet) ? asCleanupSheet(sheet) : null;
  };
  const setSheet = (patch: Partial<CleanupSheet>) => {
    const sheet = sheetNow();
    if (sheet) store.set({ sheet: { ...sheet, ...patch } });
  };
  const rows = (sheet: CleanupSheet) => rowsOf(sheet.kind, sheet.ids, store.get().report, items());
  const scanShown = () => store.get().scan !== null && !store.get().scan!.quiet;

  // Takes a new request number, writes it into the sheet and queues its run.
  function queuePreview(patch: Partial<CleanupSheet> = {}) {
    const req = ++reqSeq;
    setSheet({ ...patch, req });
    queue = queue.then(() => runPreview(req)).catch(() => {});
  }

  async function runPreview(req: number) {
    const sheet = sheetNow();
    if (!sheet || sheet.req !== req) return;
    const started = Date.now();
    const r = await api.previewCleanup(selectionOf(sheet, rows(sheet), store.get().inc), sheet.method, sheet.base?.plan_id ?? null);
    if (!r.ok) {
      if (sheetNow()?.req === req) setSheet({ phase: "confirm", error: r.error });
      return;
    }
    if (sheetNow()?.phase === "check") {
      const left = CHECK_MIN_MS - (Date.now() - started);
      if (left > 0) await new Promise((done) => setTimeout(done, left));
    }
    const now = sheetNow();
    if (!now || now.kind !== sheet.kind || now.req !== req) {
      void api.discardPreview(r.value.plan_id);
      return;
    }
    a().discardPlan(now.base);
    setSheet({ preview: r.value, base: null, error: null });
    timers.set(CONFIRM_TIMER, TO_CONFIRM_MS, () => {
      const later = sheetNow();
      if (later && later.req === req && later.phase === "check") setSheet({ phase: "confirm" });
    });
  }

  // A new plan for a changed choice: the current plan waits as the base until the new one comes.
  function replan(patch: Partial<CleanupSheet>) {
    const sheet = sheetNow();
    if (!sheet) return;
    cancelHold();
    queuePreview({ ...patch, preview: null, base: sheet.preview ?? sheet.base, error: null });
  }

  function open(kind: string, ids: readonly string[]) {
    const s = store.get();
    if (ids.length === 0 || s.report === null || s.sweep !== null || scanShown()) return;
    timers.cancel(HOLD_TIMER);
    const more = kind === "clean" ? s.settings?.cleaned_before !== true : kind !== "wt";
    store.set({ hover: null, pop: null, holding: false });
    a().openSheet({ kind, ids: [...ids], phase: "check", method: "trash", more, preview: null, base: null, error: null, ack: [] });
  }

  function cancelHold() {
    timers.cancel(HOLD_TIMER);
    if (store.get().holding) store.set({ holding: false });
  }

  const noteCleaned = () => {
    const settings = store.get().settings;
    if (settings && settings.cleaned_before !== true) store.set({ settings: { ...settings, cleaned_before: true } });
  };

  const resultSheet = (outcomes: readonly ActionOutcome[], disposal: "trash" | "delete", label?: (o: ActionOutcome) => string | null) => {
    const report = store.get().report;
    const entries = outcomeEntries(outcomes, {
      disposal,
      atMs: Date.now(),
      worktree: (target) => report?.worktrees.find((w) => w.path === target) ?? null,
      label,
    });
    return () => a().openSheet({ kind: "result", entries });
  };

  function startSweep(sheet: CleanupSheet, plan: Preview) {
    const focused = store.get().focus !== null;
    a().closeSheet({ keepPreview: true });
    store.set({ focus: null, find: null, hover: null, done: null });
    timers.set(SWEEP_TIMER, focused ? SWEEP_AFTER_FOCUS_MS : SWEEP_AFTER_MS, () => {
      counters.left = plan.total_bytes;
      counters.k = 0;
      counters.n = plan.actions.length;
      const sweep: SweepRecord = { ids: plan.actions.map((x) => x.path), method: sheet.method, planId: plan.plan_id, t0: Date.now(), bytes: plan.total_bytes };
      store.set({ sweep: sweep as unknown as Record<string, unknown> });
    });
  }

  async function directRun(sheet: CleanupSheet, plan: Preview) {
    const kind = sheet.kind;
    const gone = kind === "purge" ? "sGone" : "wGone";
    const report = store.get().report;
    // A tool item's action and outcome name its folder (a branch: its repository, which is also
    // the main worktree's path); the sheet's ids tell which of its items it was.
    const toolOf = (target: string) =>
      kind === "tool" ? ((report?.tools ?? []).find((e) => sheet.ids.includes(e.id) && (e.path ?? e.id) === target) ?? null) : null;
    const keyOf = (target: string) => toolOf(target)?.id ?? target;
    const paths = plan.actions.map((x) => keyOf(x.path));
    a().closeSheet({ keepPreview: true });
    store.set((s) => ({ [gone]: { ...s[gone], ...Object.fromEntries(paths.map((p) => [p, true])) }, flip: {} }));
    const r = await api.executePlan(plan.plan_id);
    const outcomes = r.ok ? (r.value as ActionOutcome[]) : [];
    const wins = outcomes.filter(succeeded);
    if (wins.length > 0) noteCleaned();
    // A tool's outcome names the entry's path, which entries can share: its row gives the label.
    const paired = pairRows(rows(sheet), outcomes.map((o) => ({ path: o.target })), includedRow(sheet));
    const labels = new Map(outcomes.map((o, i) => [o, paired[i]?.name ?? null]));
    const label = (o: ActionOutcome) => labels.get(o) ?? null;
    timers.set(`${SETTLE_TIMER}-${plan.plan_id}`, kind === "purge" ? PURGE_SETTLE_MS : DIRECT_SETTLE_MS, () => {
      const won = new Set(wins.map((o) => keyOf(o.target)));
      const method = kind === "purge" ? "purge" : "git";
      store.set((s) => {
        const left = { ...s[gone] };
        for (const p of paths) if (!won.has(p)) delete left[p];
        return {
          [gone]: left,
          removed: { ...s.removed, ...Object.fromEntries([...won].map((p) => [p, method])) },
          history: null,
        };
      });
      if (!r.ok) {
        refused(r.error);
      } else {
        const details = { label: t("Details"), act: resultSheet(outcomes, sheet.method, kind === "tool" ? label : undefined) };
        a().showToast(directToast(kind, outcomes, ctx, label), details, wins.length === outcomes.length ? "done" : "fail");
        if (kind === "purge" && wins.length > 0) giveCue(ctx, "ss", sessionsTotal(ctx) + projectBytes(ctx, won));
      }
      a().afterCleanup();
    });
  }

  async function archiveRun(sheet: CleanupSheet, plan: Preview) {
    a().closeSheet({ keepPreview: true });
    const r = await api.executePlan(plan.plan_id);
    if (!r.ok) {
      refused(r.error);
      return;
    }
    const outcomes = r.value as ActionOutcome[];
    const made = outcomes.filter((o) => o.status === "succeeded" || o.status === "partially_failed");
    let text: string;
    if (made.length === 1) text = t("Archived {name}. Put it back from History.", { name: lastComponent(made[0].target) });
    else if (made.length > 1) text = translatePlural(made.length, "Archived {n} project. Put them back from History.", "Archived {n} projects. Put them back from History.");
    else text = outcomes.length > 0 ? t("Nothing was changed: {why}", { why: outcomeWhy(outcomes[0].message) }) : t("Nothing was changed.");
    const more = made.length === 0 && outcomes.length > 0 ? programWords(outcomes[0].message) : "";
    a().showToast(text, { label: t("Details"), act: resultSheet(outcomes, sheet.method) }, made.length > 0 && made.length === outcomes.length ? "done" : "fail", { more });
    store.set({ history: null });
    if (made.length > 0) noteCleaned();
    a().afterCleanup();
  }

  async function stopRun(plan: Preview) {
    a().closeSheet({ keepPreview: true });
    store.set({ pop: null });
    const r = await api.executePlan(plan.plan_id);
    if (!r.ok) {
      refused(r.error);
      return;
    }
    const outcomes = r.value as ActionOutcome[];
    const stopped = outcomes.filter(succeeded);
    const failed = outcomes.length - stopped.length;
    const orphans = store.get().report?.orphans ?? [];
    const nameOf = (path: string) => orphans.find((o) => o.assessment?.target === path)?.name ?? lastComponent(path);
    let text =
      stopped.length === 0
        ? t("Nothing was stopped.")
        : stopped.length === 1
          ? t("Stopped {name}. Scanning again to see what it was holding.", { name: nameOf(stopped[0].target) })
          : translatePlural(stopped.length, "Stopped {n} process. Scanning again to see what it was holding.", "Stopped {n} processes. Scanning again to see what they were holding.");
    if (failed > 0) text += ` ${t("{n} could not be stopped.", { n: failed })}`;
    a().showToast(text, null, failed === 0 && stopped.length > 0 ? "done" : "fail");
    if (stopped.length > 0) a().rescanQuietly();
  }

  const actions: CleanupActions = {
    openClean: (ids) => open("clean", ids),
    openCleanupSheet: (kind, ids) => open(kind, ids),
    openStop: (pids) => open("stop", pids.map(String)),
    switchMethod(method) {
      const sheet = sheetNow();
      if (!sheet || sheet.phase !== "confirm" || sheet.method === method) return;
      if (method === "delete" && permanentDeleteForbidden(store.get().policy)) return;
      replan({ method });
    },
    toggleAcknowledge(id) {
      const sheet = sheetNow();
      if (!sheet || !ACK_KINDS.has(sheet.kind) || sheet.phase !== "confirm") return;
      const ack = sheet.ack.includes(id) ? sheet.ack.filter((x) => x !== id) : [...sheet.ack, id];
      replan({ ack });
    },
    checkAgain() {
      const sheet = sheetNow();
      if (!sheet || sheet.error === null || sheet.error === undefined) return;
      cancelHold();
      const back = sheet.base ? {} : { phase: "check" as const, checkStart: Date.now() };
      queuePreview({ ...back, error: null });
    },
    toggleMore() {
      const sheet = sheetNow();
      if (sheet) setSheet({ more: !sheet.more });
    },
    toggleLeftOut() {
      const sheet = sheetNow();
      if (sheet) setSheet({ outOpen: !(sheet.outOpen ?? ACK_KINDS.has(sheet.kind)) });
    },
    startHold() {
      const sheet = sheetNow();
      if (!sheet || sheet.phase !== "confirm" || !sheet.preview || store.get().holding) return;
      store.set({ holding: true });
      timers.set(HOLD_TIMER, 1200, () => {
        store.set({ holding: false });
        actions.confirmCleanup();
      });
    },
    cancelHold,
    confirmCleanup() {
      const sheet = sheetNow();
      const plan = sheet?.preview;
      if (!sheet || sheet.phase !== "confirm" || !plan || plan.actions.length === 0) return;
      if (store.get().sweep !== null || scanShown()) return;
      cancelHold();
      if (sheet.kind === "clean") startSweep(sheet, plan);
      else if (sheet.kind === "stop") void stopRun(plan);
      else if (sheet.kind === "archive") void archiveRun(sheet, plan);
      else void directRun(sheet, plan);
    },
    stopClean() {
      const sweep = store.get().sweep as SweepRecord | null;
      if (!sweep || sweep.sealed || sweep.stopping) return;
      store.set({ sweep: { ...sweep, stopping: true } as unknown as Record<string, unknown> });
      void api.cancel();
    },
    clearDone() {
      store.set({ done: null });
      giveCue(ctx, "ov");
    },
    async putBackDone() {
      const done = store.get().done as { method?: string; opIds?: number[] } | null;
      if (!done || done.method === "delete" || !done.opIds || done.opIds.length === 0) return;
      store.set({ done: null });
      const run = await restoreEach(done.opIds);
      store.set((s) => {
        const removed = { ...s.removed };
        for (const b of run.back) delete removed[b.target];
        return { removed, history: null };
      });
      const report = store.get().report;
      const toast = putBackToast(run, report ? namingContext(report) : { roots: [], claude: new Map() });
      a().showToast(toast.text, null, toast.failed ? "fail" : "done");
      giveCue(ctx, "ov");
      a().afterCleanup();
    },
    openDoneResult() {
      const done = store.get().done;
      if (done) a().openSheet({ kind: "result", entries: (done.entries as unknown[]) ?? [] });
    },
  };

  return {
    actions,
    sheetOpened(sheet) {
      if (!isCleanupSheet(sheet as never)) return;
      timers.cancel(CONFIRM_TIMER);
      queuePreview({ checkStart: Date.now() });
    },
  };
}

// The store extension that brings the clean-up flow.
// The frame's stop buttons open the `stop` sheet through it.
export const cleanupExtension: Extension = (ctx) => {
  const flow = cleanupFlow(ctx);
  frameHooks.openStop = (main, pids) => (main.actions as unknown as CleanupActions).openStop(pids);
  return { actions: flow.actions, hooks: { sheetOpened: flow.sheetOpened } };
};

// The Sessions view's total before a purge: the report's bytes of projects not gone yet.
function sessionsTotal(ctx: Ctx): number {
  const s = ctx.store.get();
  return (s.report?.projects ?? []).filter((p) => !Object.hasOwn(s.removed, p.folder)).reduce((sum, p) => sum + p.bytes, 0);
}

function projectBytes(ctx: Ctx, folders: ReadonlySet<string>): number {
  return (ctx.store.get().report?.projects ?? []).filter((p) => folders.has(p.folder)).reduce((sum, p) => sum + p.bytes, 0);
}

// What a direct run did not do, after its sentence: how many, and why when every one of them has
// the same reason the table knows (else Details tells each).
function notDone(failures: readonly ActionOutcome[]): string {
  if (failures.length === 0) return "";
  const whys = new Set(failures.map((o) => (reasonOf(o.message).key === "it could not be done" ? null : knownReason(o.message))));
  const [why] = whys;
  const text =
    whys.size === 1 && why
      ? translatePlural(failures.length, "{n} item could not be done: {why}.", "{n} items could not be done: {why}.", { why })
      : translatePlural(failures.length, "{n} item could not be done.", "{n} items could not be done.");
  return ` ${text}`;
}

// The toast after a direct run that the program answered.
// `label` names a tool's outcome (its row's label); without it the report's entry of that id does.
export function directToast(kind: string, outcomes: readonly ActionOutcome[], ctx: Pick<Ctx, "store">, label?: (o: ActionOutcome) => string | null): string {
  const wins = outcomes.filter(succeeded);
  const suffix = notDone(outcomes.filter((o) => !succeeded(o)));
  if (wins.length === 0) return t("Nothing was changed.") + suffix;
  const report = ctx.store.get().report;
  const one = wins.length === 1;
  const first = wins[0];
  switch (kind) {
    case "purge": {
      const text = one ? t("Purged {name}", { name: lastComponent(first.target) }) : translatePlural(wins.length, "Purged {n} folder", "Purged {n} folders");
      const bytes = (report?.projects ?? []).filter((p) => wins.some((o) => o.target === p.folder)).reduce((sum, p) => sum + p.bytes, 0);
      return `${text} · ${t("{size} freed", { size: formatSize(bytes) })}${suffix}`;
    }
    case "emu": {
      const name = deviceItemLabel(report, first.target);
      return (first.trashed_to ? t("Moved {name} to the Trash. Put it back from History.", { name }) : t("Deleted {name}", { name })) + suffix;
    }
    case "tool": {
      const name = label?.(first) ?? report?.tools?.find((e) => e.id === first.target)?.label ?? first.target;
      return (one ? t("Cleaned {name} with its tool", { name }) : translatePlural(wins.length, "Cleaned {n} item with its tool", "Cleaned {n} items with its tool")) + suffix;
    }
    case "tidy": {
      const removed = wins.some((o) => o.operation === "remove_worktree");
      return (
        (removed
          ? translatePlural(wins.length, "Tidied up {n} worktree. Branches are kept.", "Tidied up {n} worktrees. Branches are kept.")
          : translatePlural(wins.length, "Tidied up {n} worktree. No files were deleted.", "Tidied up {n} worktrees. No files were deleted.")) + suffix
      );
    }
    default: {
      const name = lastComponent(first.target);
      if (first.operation === "repair_worktree") return t("Repaired {name}. No files were deleted.", { name }) + suffix;
      if (first.operation === "prune_worktree_metadata") return t("Pruned {name}. No files were deleted.", { name }) + suffix;
      return (first.recovery_ref ? t("Removed {name}. Its HEAD is saved as a recovery ref.", { name }) : t("Removed {name}.", { name })) + suffix;
    }
  }
}
