// The Storage view's actions: focusing a pile, selecting items, the find bar and its filters,
// Look inside and Show in Finder.
import { api } from "../commands";
import { formatSize } from "../format/size";
import { translate as t, translatePlural } from "../i18n/translate";
import { filtersOn, NO_FILTERS, passesFilters } from "../items/find";
import { programWords } from "../messages/reasons";
import type { Item } from "../items/build";
import type { Actions, Ctx } from "./context";
import type { State } from "./state";
import type { Store } from "./store";

// How long the focused list takes to slide out before its evidence closes.
export const FOCUS_CLOSE_MS = 270;
export const FOCUS_CLOSE_TIMER = "focus-close";

export type StorageActionName =
  | "openFocus"
  | "closeFocus"
  | "clickBubble"
  | "toggleItem"
  | "toggleEvidence"
  | "resetSelection"
  | "selectAllInPile"
  | "setHover"
  | "setHoverPile"
  | "openFind"
  | "setFindText"
  | "closeFind"
  | "toggleQuickFilter"
  | "jumpToBiggestMatch"
  | "selectOnlyMatches"
  | "openLookInside"
  | "closeLookInside"
  | "revealInFinder";

export function storageActions(ctx: Ctx): Pick<Actions, StorageActionName> {
  const { store, timers } = ctx;
  const a = () => ctx.actions;
  // The item list's records carry every field of an item.
  const items = () => ctx.items as readonly Item[];
  const itemOf = (id: string) => items().find((i) => i.id === id);
  const scanShown = () => store.get().scan !== null && !store.get().scan!.quiet;
  // A leftover can be neither looked into nor shown in the Finder: the program refuses both.
  const leftover = (path: string) => itemOf(path)?.selKind === "leftover";

  // The live items that pass the find bar's text and filters, or null when it filters nothing.
  function matches(): Item[] | null {
    const s = store.get();
    if (s.find === null) return null;
    const query = s.find.trim().toLowerCase();
    if (query === "" && !filtersOn(s.fc)) return null;
    const now = Date.now();
    return items().filter((i) => !Object.hasOwn(s.removed, i.id) && passesFilters(i, query, s.fc, now));
  }

  return {
    openFocus(verdict, id) {
      const s = store.get();
      if (s.report === null || scanShown() || s.sweep !== null) return;
      timers.cancel(FOCUS_CLOSE_TIMER);
      store.set({ focus: verdict, hover: null, hoverPile: null, exp: id ? { [id]: true } : {}, done: null, find: null, fc: NO_FILTERS });
    },
    closeFocus() {
      store.set({ focus: null, hover: null });
      timers.set(FOCUS_CLOSE_TIMER, FOCUS_CLOSE_MS, () => {
        if (store.get().focus === null) store.set({ exp: {} });
      });
    },
    clickBubble(id, verdict) {
      const s = store.get();
      if (s.sweep !== null || scanShown()) return;
      if (s.focus !== verdict) {
        a().openFocus(verdict, id);
        return;
      }
      if (verdict === "ready" || verdict === "review") a().toggleItem(id, verdict);
      else a().toggleEvidence(id);
    },
    toggleItem(id, verdict) {
      const item = itemOf(id);
      if (item?.selKind === "tool") {
        if (verdict === "review") cleanupFlow(ctx.store, a()).openCleanupSheet("tool", [id]);
        return;
      }
      if (verdict === "ready") {
        store.set((s) => ({ sel: { ...s.sel, [id]: s.sel[id] === false } }));
      } else if (verdict === "review") {
        store.set((s) => {
          const inc = { ...s.inc };
          if (inc[id]) delete inc[id];
          else inc[id] = true;
          return { inc };
        });
      }
    },
    toggleEvidence(id) {
      store.set((s) => ({ exp: { ...s.exp, [id]: !s.exp[id] } }));
    },
    resetSelection() {
      store.set({ sel: {}, inc: {} });
    },
    selectAllInPile(verdict, ids) {
      if (verdict === "ready") {
        store.set((s) => {
          const on = !ids.every((id) => s.sel[id] !== false);
          const sel = { ...s.sel };
          for (const id of ids) sel[id] = on;
          return { sel };
        });
      } else if (verdict === "review") store.set({ inc: {} });
    },
    setHover(id) {
      if (store.get().hover !== id) store.set({ hover: id });
    },
    setHoverPile(verdict) {
      if (store.get().hoverPile !== verdict) store.set({ hoverPile: verdict });
    },
    openFind() {
      const s = store.get();
      if (s.tab !== "storage" || s.report === null || s.scan !== null || s.sweep !== null || s.onb || s.pick !== null) return;
      store.set({ find: s.find ?? "", pop: null, focus: null, hover: null, done: null });
    },
    setFindText(text) {
      if (store.get().find !== null) store.set({ find: text });
    },
    closeFind() {
      store.set({ find: null, fc: NO_FILTERS });
    },
    toggleQuickFilter(key, agent) {
      store.set((s) => {
        const fc = { ...s.fc };
        if (key === "agent") fc.agent = fc.agent === agent ? null : (agent ?? null);
        else fc[key] = !fc[key];
        return { fc, hover: null };
      });
    },
    jumpToBiggestMatch() {
      const hits = matches();
      if (!hits || hits.length === 0) return;
      const biggest = hits.reduce((best, i) => (i.bytes > best.bytes ? i : best));
      a().closeFind();
      a().openFocus(biggest.verdict, biggest.id);
      store.set({ hover: biggest.id });
    },
    selectOnlyMatches() {
      const hits = matches();
      const ready = hits?.filter((i) => i.verdict === "ready" && i.selKind !== "tool") ?? [];
      if (!hits || ready.length === 0) return;
      const s = store.get();
      const hit = new Set(hits.map((i) => i.id));
      const sel = { ...s.sel };
      for (const i of items()) {
        if (i.verdict === "ready" && i.selKind !== "tool" && !Object.hasOwn(s.removed, i.id)) sel[i.id] = hit.has(i.id);
      }
      const inc = Object.fromEntries(Object.entries(s.inc).filter(([id, on]) => on && hit.has(id)));
      const waiting = hits.filter((i) => i.verdict === "review" && i.selKind !== "tool" && inc[i.id] !== true).length;
      store.set({ sel, inc });
      a().closeFind();
      const bytes = ready.reduce((n, i) => n + i.bytes, 0);
      let text = translatePlural(ready.length, "Only {n} item is selected · {size}", "Only {n} items are selected · {size}", { size: formatSize(bytes) });
      if (waiting > 0) text += " · " + translatePlural(waiting, "{n} Review match needs Include anyway.", "{n} Review matches need Include anyway.");
      a().showToast(text);
    },
    openLookInside(path) {
      if (leftover(path)) return;
      store.set({ ql: path, pop: null });
    },
    closeLookInside() {
      store.set({ ql: null });
    },
    async revealInFinder(path) {
      if (leftover(path)) return;
      const r = await api.reveal(path);
      if (r.ok) return;
      // The file manager's own error (a D-Bus name no one answers to) only behind "More".
      const text = r.error.includes("last scan found") ? t("Scan again to show it in Finder") : t("Finder couldn’t show it");
      a().showToast(text, null, "fail", { more: programWords(r.error) });
    },
  };
}

// The clean-up flow's entries the view calls. Where the flow has not attached its own, a bare
// sheet record of the kind opens (and the done record is simply forgotten).
export interface CleanupFlow {
  openClean(ids: string[]): void;
  openCleanupSheet(kind: string, ids: string[]): void;
  clearDone(): void;
  putBackDone(): void;
  openDoneResult(): void;
  stopClean(): void;
}

export function cleanupFlow(store: Store<State>, actions: Actions): CleanupFlow {
  const own = actions as Actions & Partial<CleanupFlow>;
  return {
    openClean: (ids) => (own.openClean ? own.openClean(ids) : actions.openSheet({ kind: "clean", ids })),
    openCleanupSheet: (kind, ids) => (own.openCleanupSheet ? own.openCleanupSheet(kind, ids) : actions.openSheet({ kind, ids })),
    clearDone: () => (own.clearDone ? own.clearDone() : store.set({ done: null })),
    putBackDone: () => own.putBackDone?.(),
    openDoneResult: () =>
      own.openDoneResult ? own.openDoneResult() : actions.openSheet({ kind: "result", entries: (store.get().done?.entries as unknown[]) ?? [] }),
    stopClean: () => own.stopClean?.(),
  };
}
