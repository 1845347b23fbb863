// What the menu-bar panel draws, worked out from its three values: the last report, the settings
// and the running scan's progress.
import { formatNumber, formatSize, sizeParts, timeOfDay } from "../../lib/format";
import { t, translatePlural, type Key } from "../../lib/i18n";
import { buildItems, type Item } from "../../lib/items";
import type { ScanProgress, ScanReport, ScanStage } from "../../lib/records";

export type Progress = Omit<ScanProgress, "items">;
export type PanelAction = "open" | "scan" | "clean" | "quit" | "stop";

const STAGE_NAMES: Record<ScanStage, Key> = {
  agents: "Reading agent data",
  repositories: "Finding repositories",
  git_status: "Checking git status",
  processes: "Checking running processes",
  measuring: "Measuring sizes",
  assessing: "Checking each item",
  devices: "Looking at simulators and emulators",
  emulators: "Reading apps on emulators",
};

export function stageName(stage: string): string {
  return Object.hasOwn(STAGE_NAMES, stage) ? t(STAGE_NAMES[stage as ScanStage]) : t("Scanning…");
}

// The report's derived values; the item list is the whole report, protections included.
export interface Derived {
  items: Item[];
  readyCount: number;
  readyBytes: number;
  sessions: number;
  orphans: number;
  names: string[];
}

function lastComponent(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

function distinct(values: Iterable<string>): string[] {
  return [...new Set(values)];
}

export function derive(report: ScanReport | null): Derived {
  const items = buildItems(report);
  const ready = items.filter((i) => i.verdict === "ready");
  const running = report?.running_sessions ?? [];
  const orphans = report?.orphans ?? [];
  const names =
    running.length > 0
      ? distinct(running.flatMap((s) => (s.session.cwd ? [lastComponent(s.session.cwd)] : [])))
      : distinct(orphans.map((o) => o.name));
  return {
    items,
    readyCount: ready.length,
    readyBytes: ready.reduce((sum, i) => sum + i.bytes, 0),
    sessions: running.length,
    orphans: orphans.length,
    names,
  };
}

// The bar's fill in whole percent, or null for the busy bar.
export function scanPercent(progress: Progress | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

export interface PanelLook {
  status: string;
  figure: { num: string; unit: string } | null;
  caption: string;
  bar: { percent: number | null } | null;
  main: { label: string; action: PanelAction; soft: boolean };
  info: { lit: boolean; text: string; names: string } | null;
  scanRow: boolean;
}

export function panelLook(report: ScanReport | null, progress: Progress | null, d: Derived): PanelLook {
  const scanning = progress !== null;
  const status = scanning ? t("Scanning…") : report ? t("Scanned at {time}", { time: timeOfDay(report.generated_at_ms) }) : t("Not scanned yet");
  let figure: PanelLook["figure"] = null;
  let caption: string;
  if (scanning) {
    figure = sizeParts(progress.found?.safe?.bytes ?? 0);
    caption = t("ready so far · {stage}", { stage: stageName(progress.stage) });
  } else if (report) {
    figure = sizeParts(d.readyBytes);
    caption = d.readyCount > 0 ? translatePlural(d.readyCount, "ready to clean · {n} item", "ready to clean · {n} items") : t("Nothing ready to clean");
  } else caption = t("Scan to see what your agents left behind.");
  const main: PanelLook["main"] = scanning
    ? { label: t("Stop scanning"), action: "stop", soft: true }
    : report && d.readyBytes > 0
      ? { label: t("Clean {size}…", { size: formatSize(d.readyBytes) }), action: "clean", soft: false }
      : { label: report ? t("Scan again") : t("Scan now"), action: "scan", soft: false };
  const info =
    d.sessions > 0
      ? { lit: true, text: translatePlural(d.sessions, "{n} agent running", "{n} agents running"), names: d.names.join(", ") }
      : d.orphans > 0
        ? { lit: false, text: t("{n} left behind", { n: formatNumber(d.orphans) }), names: d.names.join(", ") }
        : null;
  return { status, figure, caption, bar: scanning ? { percent: scanPercent(progress) } : null, main, info, scanRow: !scanning };
}

// The panel's keys: with the Command key held, O opens, R scans (even while scanning), Q quits.
export function panelKey(e: Pick<KeyboardEvent, "ctrlKey" | "code">): PanelAction | null {
  if (!e.ctrlKey) return null;
  switch (e.code) {
    case "KeyO":
      return "open";
    case "KeyR":
      return "scan";
    case "KeyQ":
      return "quit";
  }
  return null;
}
