// The item model: every folder row and shown tool entry of a report as one record, named, placed
// and explained the same way wherever it is drawn, filtered, selected or cleaned.
import { agentName } from "../format";
import { t } from "../i18n";
import type { ItemEntry, Reason, ScanReport, ToolEntry } from "../records";
import type { Verdict } from "../store/state";
import { verdictOf } from "../store/scanning";
import { cacheContext, itemContext, itemName, namingContext, type NamingContext } from "./naming";
import { toolName } from "./tools";
import { orderReasons } from "./verdicts";
import { whyText } from "./why";

export type SelKind = "artifact" | "scratch" | "cache" | "leftover" | "tool";

export interface Item {
  // The path of a folder, the entry's id of a tool item.
  id: string;
  kind: string;
  selKind: SelKind;
  verdict: Verdict;
  bytes: number;
  // The last change in ms, when known.
  changed: number | null;
  // The display name of the agent the row belongs to.
  agent: string | null;
  // Worst first.
  reasons: Reason[];
  name: string;
  ctx: string;
  // The short text of the first reason, or "".
  why: string;
}

const FOLDER_LISTS = [
  ["artifacts", "artifact"],
  ["scratch", "scratch"],
  ["caches", "cache"],
  ["leftovers", "leftover"],
] as const;

// Tools with views of their own (git upkeep, simulators, phones), Xcode's sets and empty entries
// are not items.
export function isToolItem(entry: Pick<ToolEntry, "id" | "tool" | "bytes">): boolean {
  return !["git", "simulator", "phone"].includes(entry.tool) && !entry.id.startsWith("xcode:set:") && entry.bytes > 0;
}

function folderItem(row: ItemEntry, selKind: SelKind, naming: NamingContext): Item {
  const reasons = orderReasons(row.assessment?.reasons ?? []);
  const changed = row.last_modified_ms ?? null;
  const cache = selKind === "cache";
  return {
    id: row.path,
    kind: row.kind,
    selKind,
    verdict: verdictOf(row.assessment?.risk),
    bytes: row.bytes,
    changed,
    agent: agentName(row.agent) || null,
    reasons,
    name: cache ? row.kind : itemName(row.path),
    ctx: cache ? cacheContext(row) : itemContext(row.path, naming),
    why: whyText(reasons, row.path, changed),
  };
}

function toolItem(entry: ToolEntry): Item {
  const reasons = orderReasons(entry.assessment?.reasons ?? []);
  const has = entry.action !== null && entry.action !== undefined;
  return {
    id: entry.id,
    kind: toolName(entry.tool),
    selKind: "tool",
    verdict: verdictOf(entry.assessment?.risk),
    bytes: entry.bytes,
    changed: entry.last_used_ms ?? null,
    agent: null,
    reasons,
    name: entry.label,
    ctx: has ? t("cleaned with its own tool") : t("shown only"),
    why: whyText(reasons, entry.id, null),
  };
}

// Every item of the report in list order: artifacts, scratch, caches, leftovers, then the tool
// entries shown here. Lists an older report lacks count as empty.
export function buildItems(report: ScanReport | null): Item[] {
  if (!report) return [];
  const names = namingContext(report);
  const out: Item[] = [];
  for (const [list, selKind] of FOLDER_LISTS) for (const row of report[list] ?? []) out.push(folderItem(row, selKind, names));
  for (const entry of report.tools ?? []) if (isToolItem(entry)) out.push(toolItem(entry));
  return out;
}
