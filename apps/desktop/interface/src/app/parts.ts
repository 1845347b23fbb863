// The parts of the main window that its first frame does not need: every view but Storage and the
// first run's welcome page, and every sheet. Each is its own script, fetched the first time it is
// drawn (or earlier, once the window is idle: `preloadParts`), so the page parses and runs only
// what the Storage view draws before its first frame.
import { useSyncExternalStore } from "react";

export interface Part<M> {
  // The module once loaded; null before (and the first call starts loading it).
  get(): M | null;
  // Whether it has loaded, starting nothing.
  ready(): boolean;
  load(): Promise<M>;
}

const listeners = new Set<() => void>();
const all: Part<unknown>[] = [];

function part<M>(loader: () => Promise<M>): Part<M> {
  let module: M | null = null;
  let pending: Promise<M> | null = null;
  const load = (): Promise<M> => {
    pending ??= loader().then(
      (m) => {
        module = m;
        for (const listener of [...listeners]) listener();
        return m;
      },
      (error: unknown) => {
        // A failed fetch may be tried again the next time the part is drawn.
        pending = null;
        throw error;
      },
    );
    return pending;
  };
  const p: Part<M> = {
    get() {
      if (module === null) load().catch(() => undefined);
      return module;
    },
    ready: () => module !== null,
    load,
  };
  all.push(p as Part<unknown>);
  return p;
}

export const views = {
  picker: part(() => import("../features/onboarding/Picker")),
  analytics: part(() => import("../features/analytics/AnalyticsPage")),
  worktrees: part(() => import("../features/worktrees/WorktreesView")),
  sessions: part(() => import("../features/sessions/SessionsView")),
  devices: part(() => import("../features/devices/DevicesView")),
};

export const sheets = {
  cleanup: part(() => import("../features/cleanup/CleanupSheet")),
  settings: part(() => import("../features/settings/SettingsSheet")),
  perm: part(() => import("../features/onboarding/PermSheet")),
  history: part(() => import("../features/history/HistoryViews")),
  search: part(() => import("../features/search/SearchSheet")),
  disk: part(() => import("../features/disk/DiskSheet")),
};

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};

// Whether `part` (none: nothing to wait for) has loaded; the caller draws again once when it has,
// and not for any other part.
export function usePartReady(part: Part<unknown> | null): boolean {
  return useSyncExternalStore(subscribe, () => part === null || part.ready());
}

// Loads every part (once the window has drawn what it came for, and in tests before drawing).
export function preloadParts(): Promise<void> {
  return Promise.all(all.map((p) => p.load())).then(() => undefined);
}
