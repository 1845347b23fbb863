// The events the interface listens to and the payload each carries.
import type * as R from "./records";

export type TabName = "storage" | "worktrees" | "sessions" | "devices";

export interface Events {
  "scan-progress": R.ScanProgress;
  "scan-running": boolean;
  "report-changed": R.ReportChanged;
  "offer-ready": null;
  "search-hits": R.SearchHits;
  "search-done": R.SearchFinished;
  "disk-map-progress": R.DiskMapProgress;
  "emulator-read": R.EmulatorStep;
  "cleanup-progress": R.CleanupProgress;
  "cleanup-item-done": R.CleanupItemDone;
  "space-check": R.SpaceCheck;
  // Any text may come; only the four tab names switch a tab.
  "open-tab": string;
  "tray-scan": null;
  "tray-clean": null;
  "panel-shown": null;
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

export const EVENT_NAMES: readonly EventName[] = [
  "scan-progress",
  "scan-running",
  "report-changed",
  "offer-ready",
  "search-hits",
  "search-done",
  "disk-map-progress",
  "emulator-read",
  "cleanup-progress",
  "cleanup-item-done",
  "space-check",
  "open-tab",
  "tray-scan",
  "tray-clean",
  "panel-shown",
];

const TABS: readonly string[] = ["storage", "worktrees", "sessions", "devices"];

// True for the four tab names an "open-tab" event may switch to.
export function isTabName(name: unknown): name is TabName {
  return typeof name === "string" && TABS.includes(name);
}
