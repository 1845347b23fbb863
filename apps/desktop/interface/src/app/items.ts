// The items of a report the views list, without those the user's protections cover.
import { unprotected } from "../lib/protect";
import type { ScanReport } from "../lib/records";

export interface ReportItem {
  path: string;
  bytes: number;
  source: "artifacts" | "scratch" | "caches" | "leftovers" | "device_items" | "worktrees" | "tools";
}

function rows(report: ScanReport): ReportItem[] {
  const out: ReportItem[] = [];
  const lists = ["artifacts", "scratch", "caches", "leftovers", "device_items"] as const;
  for (const source of lists) {
    for (const e of report[source] ?? []) out.push({ path: e.path, bytes: e.bytes, source });
  }
  for (const w of report.worktrees) out.push({ path: w.path, bytes: w.bytes ?? 0, source: "worktrees" });
  for (const t of report.tools ?? []) if (t.path !== null) out.push({ path: t.path, bytes: t.bytes, source: "tools" });
  return out;
}

export function reportItems(report: ScanReport | null, protections: readonly string[]): ReportItem[] {
  return report ? unprotected(rows(report), protections) : [];
}
