// The window's global events, subscribed once, and the automatic report they announce.
import { api } from "../commands";
import { isTabName } from "../events";
import { formatSize } from "../format/size";
import { translate as t } from "../i18n/translate";
import { listen } from "../ipc";
import type { SpaceCheck } from "../records";
import type { Actions, Ctx } from "./context";
import { busy } from "./state";

// Short checks without a batch all count as one batch.
const NO_BATCH = "none";

export function eventActions(ctx: Ctx): Pick<Actions, "listenToEvents" | "reloadAutoReport"> {
  const { store, marks, hooks } = ctx;
  const a = () => ctx.actions;

  function spaceChecked(check: SpaceCheck) {
    if (!check || typeof check !== "object") return;
    store.set({ space: check });
    if (check.short !== true) return;
    const key = typeof check.batch === "number" ? String(check.batch) : NO_BATCH;
    if (marks.announced.has(key)) return;
    marks.announced.add(key);
    const change = typeof check.free_change === "number" ? Math.max(0, check.free_change) : 0;
    a().showToast(t("Deleted, but only {size} came back", { size: formatSize(change) }), {
      label: t("Why?"),
      act: () => a().explainSpace(),
    });
  }

  function trayClean() {
    const s = store.get();
    if (s.report === null || busy(s)) return;
    a().switchTab("storage");
    const ids = hooks.defaultCleanSelection(ctx.items, store.get());
    if (ids.length > 0) openClean(ctx, ids);
  }

  return {
    async listenToEvents() {
      if (marks.listening || marks.disposed) return;
      marks.listening = true;
      const subscribed = await Promise.all([
        listen("offer-ready", () => void a().pickUpOffer()),
        listen("search-hits", (p) => hooks.searchHits(p)),
        listen("search-done", (p) => hooks.searchDone(p)),
        listen("open-tab", (tab) => {
          if (isTabName(tab) && store.get().sheet === null) a().switchTab(tab);
        }),
        // A quiet rescan gives way to it (`runScan`); a scan the user sees is left to run.
        listen("tray-scan", () => {
          const scan = store.get().scan;
          if (scan === null || scan.quiet) void a().runScan({ user: true });
        }),
        listen("tray-clean", trayClean),
        listen("space-check", spaceChecked),
        listen("report-changed", (p) => {
          if (p?.auto !== true) return;
          marks.autoPending = true;
          void a().reloadAutoReport();
        }),
      ]);
      addEnding(ctx, ...subscribed);
      if (marks.disposed) return;
      if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
        const focused = () => void a().pickUpOffer();
        window.addEventListener("focus", focused);
        addEnding(ctx, () => window.removeEventListener("focus", focused));
      }
      if (typeof document !== "undefined" && typeof document.addEventListener === "function") {
        const shown = () => {
          if (document.visibilityState === "visible") void a().pickUpOffer();
        };
        document.addEventListener("visibilitychange", shown);
        addEnding(ctx, () => document.removeEventListener("visibilitychange", shown));
      }
    },
    async reloadAutoReport() {
      const s = store.get();
      if (!marks.autoPending || busy(s) || s.done !== null) return;
      marks.autoPending = false;
      const r = await api.lastReport();
      if (!r.ok || !r.value) return;
      // Something came in the way meanwhile: the report is taken once it is out of the way.
      const now = store.get();
      if (busy(now) || now.done !== null) marks.autoPending = true;
      else a().takeReport(r.value, false);
    },
  };
}

// Keeps what ends a subscription until the store is given up; once it is, ends it at once.
function addEnding(ctx: Ctx, ...endings: (() => void)[]): void {
  if (ctx.marks.disposed) for (const end of endings) end();
  else ctx.marks.unlisten.push(...endings);
}

// Ends every subscription and listener `listenToEvents` made.
export function endEvents(ctx: Ctx): void {
  ctx.marks.disposed = true;
  for (const end of ctx.marks.unlisten.splice(0)) end();
}

// Opens a clean-up sheet of `kind` over `ids` (the clean-up flow fills in its preview when it sees
// the opening). `clean` opens its list until the first clean-up ever; the others except `wt` open
// it always.
export function openCleanup(ctx: Ctx, kind: string, ids: readonly string[]): void {
  const s = ctx.store.get();
  const more = kind === "clean" ? s.settings?.cleaned_before !== true : kind !== "wt";
  ctx.store.set({ hover: null });
  ctx.actions.openSheet({ kind, ids: [...ids], phase: "check", method: "trash", more, preview: null, base: null, error: null, ack: [] });
}

export function openClean(ctx: Ctx, ids: readonly string[]): void {
  openCleanup(ctx, "clean", ids);
}
