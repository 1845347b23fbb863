// The items of a report the main window's actions work on, without those the user's protections
// cover: every folder row of artifacts, scratch folders, caches and leftovers, then the tool
// entries shown beside them.
import { isProtected } from "../lib/protect";
import type { ScanReport, ToolEntry } from "../lib/records";
import type { ListItem } from "../lib/store";
import { verdictOf } from "../lib/store/scanning";

export interface ReportItem extends ListItem {
  selKind: "artifact" | "scratch" | "cache" | "leftover" | "tool";
}

const FOLDER_LISTS = [
  ["artifacts", "artifact"],
  ["scratch", "scratch"],
  ["caches", "cache"],
  ["leftovers", "leftover"],
] as const;

// Tools that have views of their own (git upkeep, simulators, phones), Xcode's sets and empty
// entries are not listed here.
function listedTool(tool: ToolEntry): boolean {
  return !["git", "simulator", "phone"].includes(tool.tool) && !tool.id.startsWith("xcode:set:") && tool.bytes > 0;
}

function rows(report: ScanReport): ReportItem[] {
  const out: ReportItem[] = [];
  for (const [list, selKind] of FOLDER_LISTS) {
    for (const e of report[list] ?? []) {
      out.push({ id: e.path, bytes: e.bytes, verdict: verdictOf(e.assessment?.risk), selKind });
    }
  }
  for (const t of report.tools ?? []) {
    if (listedTool(t)) out.push({ id: t.id, bytes: t.bytes, verdict: verdictOf(t.assessment?.risk), selKind: "tool" });
  }
  return out;
}

// An item is left out when its id is a protected folder or lies inside one.
export function reportItems(report: ScanReport | null, protections: readonly string[]): ReportItem[] {
  return report ? rows(report).filter((item) => !isProtected(item.id, protections)) : [];
}
