// The main window's one state container: every change is a shallow merge into a new state
// object followed by a call to every subscriber.
import type { TabName } from "../lib/events";
import type { ScanReport, Settings } from "../lib/records";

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

export interface Store<S> {
  get(): S;
  set(change: Partial<S>): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      state = { ...state, ...change };
      for (const listener of Array.from(listeners)) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const store = createStore<State>(initialState);
