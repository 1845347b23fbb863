// The search sheet's actions: the query with its 350 ms wait and request numbers, stopping, and
// the hits and the end of a search as they stream in.
import { api } from "../../lib/commands";
import type { SearchFinished, SearchHits } from "../../lib/records";
import type { MainStore, Sheet } from "../../lib/store";
import type { SearchHit, SearchSheet } from "./model";

export const SEARCH_WAIT_MS = 350;
export const SEARCH_TIMER = "search";
const MIN_QUERY = 2;

// One counter for the page: every query takes the next number.
let lastReq = 0;

function nextReq(): number {
  lastReq += 1;
  return lastReq;
}

// The open search sheet with every field present: a sheet record opened by hand may hold only
// its query.
function searchSheet(sheet: Sheet | null): SearchSheet | null {
  if (sheet?.kind !== "search") return null;
  return {
    kind: "search",
    q: typeof sheet.q === "string" ? sheet.q : "",
    req: typeof sheet.req === "number" ? sheet.req : 0,
    hits: Array.isArray(sheet.hits) ? (sheet.hits as SearchHit[]) : [],
    done: (sheet.done as SearchSheet["done"]) ?? null,
    running: sheet.running === true,
  };
}

export { searchSheet };

function setSheet(main: MainStore, patch: Partial<SearchSheet>): void {
  const sheet = main.store.get().sheet;
  if (searchSheet(sheet)) main.store.set({ sheet: { ...sheet, ...patch } as Sheet });
}

export function openSearch(main: MainStore, text?: string): void {
  const sheet: SearchSheet = { kind: "search", q: "", req: 0, hits: [], done: null, running: false };
  main.actions.openSheet(sheet as unknown as Sheet);
  if (text) setSearchQuery(main, text);
}

export function setSearchQuery(main: MainStore, text: string): void {
  if (!searchSheet(main.store.get().sheet)) return;
  setSheet(main, { q: text });
  main.timers.set(SEARCH_TIMER, SEARCH_WAIT_MS, () => void runQuery(main));
}

async function runQuery(main: MainStore): Promise<void> {
  const sheet = searchSheet(main.store.get().sheet);
  if (!sheet) return;
  const query = sheet.q.trim();
  if (query.length < MIN_QUERY) {
    void api.stopSearch();
    setSheet(main, { req: nextReq(), hits: [], done: null, running: false });
    return;
  }
  const req = nextReq();
  setSheet(main, { req, hits: [], done: null, running: true });
  const r = await api.searchSessions(query, req);
  if (r.ok) return;
  if (searchSheet(main.store.get().sheet)?.req === req) setSheet(main, { running: false });
  main.actions.showFailure(r.error);
}

export function stopSessionSearch(main: MainStore): void {
  void api.stopSearch();
  setSheet(main, { running: false });
}

export function searchHits(main: MainStore, payload: SearchHits): void {
  const sheet = searchSheet(main.store.get().sheet);
  if (!sheet || !payload || payload.req !== sheet.req || !Array.isArray(payload.hits)) return;
  setSheet(main, { hits: [...sheet.hits, ...(payload.hits as unknown as SearchHit[])] });
}

export function searchDone(main: MainStore, payload: SearchFinished): void {
  const sheet = searchSheet(main.store.get().sheet);
  if (!sheet || !payload || payload.req !== sheet.req) return;
  setSheet(main, { done: payload.done as unknown as SearchSheet["done"], running: false });
}

// Closing the search sheet, by any way, stops its search; a search sheet opened with a query but
// no request number yet searches for it.
export function searchWatcher(main: () => MainStore): (state: { sheet: Sheet | null }) => void {
  let open: Sheet | null = null;
  return (state) => {
    const now = state.sheet?.kind === "search" ? state.sheet : null;
    if (open !== null && now === null) {
      main().timers.cancel(SEARCH_TIMER);
      void api.stopSearch();
    }
    open = now;
    if (now !== null && typeof now.req !== "number") {
      const q = typeof now.q === "string" ? now.q : "";
      main().store.set({ sheet: { ...searchSheet(now), q } as unknown as Sheet });
      if (q) setSearchQuery(main(), q);
    }
  };
}
