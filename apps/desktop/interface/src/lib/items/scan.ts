// A running scan in words: the line under the running total.
import { t } from "../i18n";
import type { ScanStage } from "../records";

const STAGE_TEXTS = {
  agents: () => t("Reading agent data"),
  repositories: () => t("Finding repositories"),
  git_status: () => t("Checking git status"),
  processes: () => t("Checking open files"),
  measuring: () => t("Measuring sizes"),
  assessing: () => t("Weighing the evidence"),
  devices: () => t("Looking at simulators and emulators"),
  emulators: () => t("Reading apps on emulators"),
} as const satisfies Record<ScanStage, () => string>;

// The stage's text; "Starting" before the first stage and for a stage the interface doesn't know.
export function stageText(stage: string | null | undefined): string {
  return stage && Object.hasOwn(STAGE_TEXTS, stage) ? STAGE_TEXTS[stage as ScanStage]() : t("Starting");
}
