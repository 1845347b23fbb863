// Tabs, the Analytics page, popovers, sheets and the context menu.
import { api } from "../commands";
import type { TabName } from "../events";
import type { Actions, Ctx } from "./context";
import { isCleanupSheet, type Sheet, type Tween } from "./state";

const INTRO_MS = 1900;
const CUES: Record<TabName, Tween["tag"]> = { storage: "ov", worktrees: "wt", sessions: "ss", devices: "dv" };
// Sheets that hold back a rescan while they are open, and those whose closing lets it run.
export const HOLDING_SHEETS: readonly string[] = ["settings", "folders", "keys", "lang"];
const RELEASING_SHEETS: readonly string[] = [...HOLDING_SHEETS, "rules", "agents", "integrations"];
// The hold-to-confirm's timer, set by the clean-up flow.
export const HOLD_TIMER = "hold";
const MENU_MARGIN = 8;
const MENU_WIDTH = 248;
const MENU_HEIGHT = 200;

// Gives the counting cue `tag`: a new tween with the next sequence number.
export function giveCue(ctx: Ctx, tag: Tween["tag"], from = 0): void {
  ctx.store.set({ tween: { tag, seq: ++ctx.marks.tweenSeq, from } });
  if (tag === "ov") ctx.timers.set("intro", INTRO_MS, () => ctx.store.set({ intro: false }));
}

type NavigationActions =
  | "switchTab"
  | "togglePopover"
  | "closePopover"
  | "openSheet"
  | "closeSheet"
  | "discardPlan"
  | "toggleAnalytics"
  | "loadInsights"
  | "openSettingsPane"
  | "backToSettings"
  | "openContextMenu"
  | "closeContextMenu";

export function navigationActions(ctx: Ctx): Pick<Actions, NavigationActions> {
  const { store, timers, hooks } = ctx;
  const a = () => ctx.actions;
  return {
    switchTab(tab) {
      if (store.get().page !== null) store.set({ page: null });
      const s = store.get();
      if (tab === s.tab) return;
      store.set({
        tab,
        pop: null,
        focus: null,
        hover: null,
        find: null,
        cmenu: null,
        exp: {},
        done: s.sweep !== null ? s.done : null,
        intro: tab === "storage",
      });
      giveCue(ctx, CUES[tab]);
    },
    togglePopover(name) {
      if (store.get().pop === name) {
        store.set({ pop: null });
        return;
      }
      store.set({ pop: name });
      if (name === "running") void a().refreshRunningSessions();
      else hooks.loadHistory();
    },
    closePopover() {
      store.set({ pop: null });
    },
    openSheet(sheet: Sheet) {
      store.set({ sheet, pop: null, holding: false });
      hooks.sheetOpened(sheet);
    },
    closeSheet(options = {}) {
      timers.cancel(HOLD_TIMER);
      const sheet = store.get().sheet;
      if (isCleanupSheet(sheet)) {
        if (!options.keepPreview) a().discardPlan(sheet.preview);
        a().discardPlan(sheet.base);
      }
      store.set({ sheet: null, holding: false, rec: null, recWarn: null, recHint: "" });
      if (sheet && RELEASING_SHEETS.includes(sheet.kind) && ctx.marks.rescanHeld) {
        ctx.marks.rescanHeld = false;
        askForRescan(ctx);
      }
    },
    discardPlan(preview) {
      if (preview && typeof preview.plan_id === "number") void api.discardPreview(preview.plan_id);
    },
    toggleAnalytics() {
      if (store.get().page === "analytics") {
        store.set({ page: null });
        return;
      }
      store.set({ page: "analytics", pop: null, find: null, focus: null, cmenu: null });
      void a().loadInsights();
    },
    async loadInsights() {
      const r = await api.insights();
      store.set(r.ok ? { insights: r.value, insightsError: null } : { insightsError: r.error });
    },
    openSettingsPane(kind) {
      store.set({ rec: null, recWarn: null, recHint: "" });
      a().openSheet(paneSheet(kind));
    },
    backToSettings() {
      if (store.get().sheet?.from === "settings") a().openSheet({ kind: "settings", dir: "back" });
      else a().closeSheet();
    },
    openContextMenu(menu) {
      const width = typeof window === "undefined" ? 1024 : window.innerWidth;
      const height = typeof window === "undefined" ? 768 : window.innerHeight;
      const x = clamp(menu.x, MENU_MARGIN, width - MENU_WIDTH);
      const y = clamp(menu.y, MENU_MARGIN, height - MENU_HEIGHT);
      store.set({ cmenu: { ...menu, x, y } });
    },
    closeContextMenu() {
      store.set({ cmenu: null });
    },
  };
}

function paneSheet(kind: string): Sheet {
  switch (kind) {
    case "folders":
      return { kind: "folders", ftab: "scan", fq: "", from: "settings" };
    case "auto":
      return { kind: "rules", from: "settings", open: null };
    case "agents":
    case "keys":
      return { kind, from: "settings" };
    default:
      return { kind: "settings" };
  }
}

// At least `low`; at most `high` unless that is below `low`.
function clamp(v: number, low: number, high: number): number {
  return Math.max(low, Math.min(v, high));
}

// A rescan after a change of folders, kept names or developer caches: held while a settings
// sheet is open, after the running scan when one runs, else at once as an ordinary scan.
export function askForRescan(ctx: Ctx): void {
  const s = ctx.store.get();
  if (s.sheet && HOLDING_SHEETS.includes(s.sheet.kind)) {
    ctx.marks.rescanHeld = true;
    return;
  }
  if (s.scan !== null) {
    ctx.marks.scanAsked = { user: ctx.marks.scanAsked?.user === true };
    return;
  }
  void ctx.actions.runScan();
}
