// What the history and search sheets attach to the page's store: the history load (one at a
// time), opening the history and result sheets, the search events and the watcher that stops a
// search when its sheet closes.
import type { HistoryEntry } from "../../lib/records";
import { createMainStore, type Extension, type Hooks, type MainStore } from "../../lib/store";
import { openSearch, searchDone, searchHits, searchWatcher, setSearchQuery, stopSessionSearch } from "../search/actions";
import { loadHistory, openHistory } from "./actions";

export function historyHooks(main: () => MainStore): Partial<Hooks> {
  return {
    loadHistory: () => void loadHistory(main()),
    openHistory: (query, filter) => openHistory(main(), query, filter),
    openResult: () => {
      const m = main();
      const entries = m.store.get().done?.entries;
      m.actions.openSheet({ kind: "result", entries: Array.isArray(entries) ? (entries as HistoryEntry[]) : [] });
    },
    searchHits: (payload) => searchHits(main(), payload),
    searchDone: (payload) => searchDone(main(), payload),
    watchers: [searchWatcher(main)],
  };
}

// The page's store with these hooks attached beside the given ones (whose watchers are kept), and
// the given features' extensions.
export function createPageStore(hooks: Partial<Hooks> = {}, extensions: readonly Extension[] = []): MainStore {
  let main: MainStore | null = null;
  const get = () => {
    if (main === null) throw new Error("the store is not made yet");
    return main;
  };
  const own = historyHooks(get);
  main = createMainStore({ ...own, ...hooks, watchers: [...(own.watchers ?? []), ...(hooks.watchers ?? [])] }, extensions);
  const m = main;
  Object.assign(m.actions, {
    openHistory: (query = "", filter: "all" | "trash" = "all") => openHistory(m, query, filter),
    openSearch: (text?: string) => openSearch(m, text),
    setSearchQuery: (text: string) => setSearchQuery(m, text),
    stopSessionSearch: () => stopSessionSearch(m),
  });
  return m;
}
