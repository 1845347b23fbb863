// The empty view's model: its caption by tab, the scan steps with their marks, and its dock.
import { t } from "../../lib/i18n";
import type { TabName } from "../../lib/events";
import type { ScanStage } from "../../lib/records";
import type { DockModel } from "../../ui/dock";

// What stands in the tab until a scan has shown it something.
export function emptyCaption(tab: TabName): string {
  if (tab === "devices") return t("Simulators, emulators and the projects on them show up here after a scan.");
  if (tab === "worktrees") return t("Your agents’ worktrees show up here after a scan.");
  return t("Agent session history shows up here after a scan.");
}

export const SCAN_STEPS: readonly ScanStage[] = ["agents", "repositories", "git_status", "processes", "measuring", "assessing", "devices"];

export type StepMark = "done" | "now" | "todo";

// Each listed step before the current stage is done; a stage not in the list marks none.
export function stepMarks(stage: ScanStage | null): StepMark[] {
  const at = stage === null ? -1 : SCAN_STEPS.indexOf(stage);
  return SCAN_STEPS.map((_, i) => (at < 0 ? "todo" : i < at ? "done" : i === at ? "now" : "todo"));
}

// What the empty view's dock does: the user's own scan, and stopping the scan shown.
export interface EmptyDockActions {
  scan(): void;
  stop(): void;
}

// The dock of the empty view: stop while a scan runs in the foreground, else scan.
export function emptyDock(scanning: boolean, actions: EmptyDockActions): DockModel {
  if (scanning) {
    return {
      button: { label: t("Stop scanning"), icon: "stop", soft: true, action: actions.stop },
      caption: { text: t("Reading only. Nothing on disk changes.") },
    };
  }
  return {
    button: { label: t("Scan now"), icon: "scan", action: actions.scan },
    caption: { text: t("Usually under a minute") },
  };
}
