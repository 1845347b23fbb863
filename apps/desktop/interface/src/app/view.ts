// What fills the main window, chosen from the state, first match wins.
import type { TabName } from "../lib/events";
import type { State } from "../lib/store";

export type ViewChoice =
  | { kind: "onboarding" }
  | { kind: "picker" }
  | { kind: "analytics" }
  | { kind: "tab"; tab: TabName }
  | { kind: "empty"; tab: TabName };

// A scan the interface started by itself after a clean-up never counts.
export function scanInForeground(state: Pick<State, "scan">): boolean {
  return state.scan !== null && !state.scan.quiet;
}

export function chooseView(state: Pick<State, "onb" | "pick" | "page" | "tab" | "report" | "scan">): ViewChoice {
  const foreground = scanInForeground(state);
  if (state.onb) return { kind: "onboarding" };
  if (state.pick !== null) return { kind: "picker" };
  if (state.page === "analytics" && !foreground) return { kind: "analytics" };
  if (state.tab === "storage" && state.page === null) return { kind: "tab", tab: "storage" };
  if (state.tab !== "storage" && state.report !== null && !foreground) return { kind: "tab", tab: state.tab };
  return { kind: "empty", tab: state.tab };
}
