// The main window's store with its actions, timers, clean-up counters and watchers.
import { api } from "../commands";
import { scrambleTexts } from "../i18n/scramble";
import type { Actions, Ctx, Hooks, ListItem } from "./context";
import { newMarks } from "./context";
import { endEvents, eventActions } from "./events";
import { folderActions } from "./folders";
import { navigationActions } from "./navigation";
import { offerActions } from "./offers";
import { scanActions } from "./scanning";
import { serviceActions } from "./services";
import { settingsActions } from "./settings";
import { startUpAction } from "./startup";
import { storageActions } from "./storage";
import { createStore, type Store } from "./store";
import { initialState, type Counters, type Sheet, type State } from "./state";
import { createTimers, type Timers } from "./timers";
import { toastActions } from "./toast";
import { loadUsage, watch } from "./watchers";

export { createStore, type Patch, type Store } from "./store";
export { createTimers, type Timers } from "./timers";
export * from "./state";
export type { Actions, Ctx, Hooks, ListItem, ScanOptions, FolderKind } from "./context";
export { giveCue } from "./navigation";
export { nextLowDiskGb, nextNotifyGb, SAVE_LIMIT_MS } from "./settings";
export { resolveFolder } from "./folders";
export { progressFraction } from "./scanning";
export { HOLD_TIMER } from "./navigation";
export { cleanupFlow, FOCUS_CLOSE_MS, type CleanupFlow } from "./storage";

const HISTORY_LIMIT = 500;

export interface MainStore {
  store: Store<State>;
  actions: Actions;
  timers: Timers;
  counters: Counters;
  // Hands the current item list (the report's items less the protected ones) to the actions.
  setItems(items: readonly ListItem[]): void;
  // Stops the watchers, every pending timer, the global event subscriptions and the window's
  // listeners.
  dispose(): void;
}

// A feature that brings its own actions and hooks (the clean-up flow): called once with the
// store's context after the store's own actions exist.
export type Extension = (ctx: Ctx) => { actions?: object; hooks?: Partial<Hooks> };

export function createMainStore(hooks: Partial<Hooks> = {}, extensions: readonly Extension[] = []): MainStore {
  const store = createStore<State>(initialState());
  const ctx = {
    store,
    timers: createTimers(),
    counters: { left: 0, k: 0, n: 0 },
    marks: newMarks(),
    items: [],
  } as unknown as Ctx;
  ctx.hooks = withDefaults(ctx, hooks);
  ctx.actions = {
    ...startUpAction(ctx),
    ...toastActions(ctx),
    ...navigationActions(ctx),
    ...scanActions(ctx),
    ...eventActions(ctx),
    ...offerActions(ctx),
    ...serviceActions(ctx),
    ...settingsActions(ctx),
    ...folderActions(ctx),
    ...storageActions(ctx),
    loadUsage: () => loadUsage(ctx),
  };
  for (const extend of extensions) {
    const more = extend(ctx);
    Object.assign(ctx.actions, more.actions);
    Object.assign(ctx.hooks, more.hooks);
  }
  const unwatch = watch(ctx);
  return {
    store,
    actions: ctx.actions,
    timers: ctx.timers,
    counters: ctx.counters,
    setItems(items) {
      ctx.items = items;
    },
    dispose() {
      unwatch();
      ctx.timers.clear();
      endEvents(ctx);
    },
  };
}

// The history, the newest 500 rows; a failure leaves what was there.
async function loadHistory(ctx: Ctx): Promise<void> {
  const r = await api.history(HISTORY_LIMIT);
  if (r.ok) ctx.store.set({ history: r.value });
}

function withDefaults(ctx: Ctx, hooks: Partial<Hooks>): Hooks {
  const open = (sheet: Sheet) => ctx.actions.openSheet(sheet);
  return {
    defaultCleanSelection: () => [],
    sheetOpened: () => {},
    loadHistory: () => void loadHistory(ctx),
    openHistory: (query, filter) => open({ kind: "history", hq: query, hf: filter }),
    openResult: () => open({ kind: "result", entries: ctx.store.get().done?.entries ?? [] }),
    searchHits: () => {},
    searchDone: () => {},
    loadKeymap: () => {},
    animateLanguage: () => {
      if (typeof document !== "undefined" && typeof requestAnimationFrame === "function") scrambleTexts();
    },
    watchers: [],
    ...hooks,
  };
}
