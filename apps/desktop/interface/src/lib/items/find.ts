// The find bar's query and the quick filters over the item list.
import type { State } from "../store/state";

export type Filters = State["fc"];

// Untouched for 90 days; 1 GB.
export const OLD_MS = 7_776_000_000;
export const BIG_BYTES = 1_000_000_000;

// The filters at rest: nothing filtered out.
export const NO_FILTERS: Filters = { old: false, big: false, agent: null };

type Findable = { id: string; kind: string; name: string; ctx: string };
type Filterable = Findable & { bytes: number; changed: number | null; agent: string | null };

// `query` already trimmed and lower-cased.
export function matchesFind(item: Findable, query: string): boolean {
  return `${item.name} ${item.ctx} ${item.id} ${item.kind}`.toLowerCase().includes(query);
}

export function filtersOn(filters: Filters): boolean {
  return filters.old || filters.big || filters.agent !== null;
}

export function passesFilters(item: Filterable, query: string, filters: Filters, now: number): boolean {
  if (query !== "" && !matchesFind(item, query)) return false;
  if (filters.old && (item.changed === null || item.changed > now - OLD_MS)) return false;
  if (filters.big && item.bytes < BIG_BYTES) return false;
  if (filters.agent !== null && item.agent !== filters.agent) return false;
  return true;
}
