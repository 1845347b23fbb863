// The main root's state, held in the store's container (`lib/store/store.ts`).
import type { TabName } from "../lib/events";
import type { ScanReport, Settings } from "../lib/records";
import { createStore } from "../lib/store/store";

export { createStore, type Store } from "../lib/store/store";

// The scan the interface is following; `quiet` when the interface started it by itself after a
// clean-up (never shown as a scan in the foreground).
export interface RunningScan {
  id: number;
  quiet: boolean;
}

export interface State {
  settings: Settings | null;
  report: ScanReport | null;
  tab: TabName;
  page: "analytics" | null;
  onb: boolean;
  pick: boolean;
  scan: RunningScan | null;
  language: string;
}

export const initialState: State = {
  settings: null,
  report: null,
  tab: "storage",
  page: null,
  onb: false,
  pick: false,
  scan: null,
  language: "en",
};

export const store = createStore<State>(initialState);
