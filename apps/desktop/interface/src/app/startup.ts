// The main window's start-up: the settings first (nothing renders before them), then the last
// report, whose failure counts as none.
import { api } from "../lib/commands";
import type { Store } from "./store";
import type { State } from "./store";

export async function startUp(store: Store<State>): Promise<void> {
  const settings = await api.getSettings();
  if (settings.ok) store.set({ settings: settings.value, onb: !settings.value.onboarded });
  const report = await api.lastReport();
  if (report.ok) store.set({ report: report.value });
}
