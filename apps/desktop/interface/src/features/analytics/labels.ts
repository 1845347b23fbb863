// Texts of the Analytics page: bucket titles and axis labels, kinds of data, and growers' lines.
import { capitalize, t } from "../../lib/i18n";
import { currentLocale } from "../../lib/i18n/language";
import { dateFormat } from "../../lib/format/cache";
import { lastComponent, shortDate } from "../../lib/format";
import type { Grower } from "../../lib/records";
import type { AnalyticsRange } from "../../lib/store";
import { agentKeyName } from "./growth";

const KIND_LABELS: Record<string, () => string> = {
  worktree: () => t("Worktrees"),
  agent_worktrees: () => t("Worktrees"),
  sessions: () => t("Project sessions"),
  scratch: () => t("Agent scratch"),
  agent_scratch: () => t("Agent scratch"),
  agent_transcripts: () => t("Agent transcripts"),
  agent_plugin_cache: () => t("Agent caches"),
  agent_cache: () => t("Agent caches"),
  agent_logs: () => t("Agent logs"),
  agent_database: () => t("Agent databases"),
  agent_binaries: () => t("Agent binaries"),
  agent_snapshots: () => t("Agent snapshots"),
  agent_app_data: () => t("Agent app data"),
  agent_legacy: () => t("Old agent data"),
  agent_trash: () => t("Agent trash"),
  agent_unknown: () => t("Other agent data"),
};

// The label of a kind of data; a kind not known is shown as it came.
export function kindLabel(kind: string): string {
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind]() : kind;
}

// A bucket's title: the month written out (with its year only outside the current year), "Week of"
// and its Monday, or its day.
export function bucketTitle(range: AnalyticsRange, start: number, now: number): string {
  if (range === "1y") {
    const sameYear = new Date(start).getFullYear() === new Date(now).getFullYear();
    const options: Intl.DateTimeFormatOptions = sameYear ? { month: "long" } : { month: "long", year: "numeric" };
    const locale = currentLocale();
    return capitalize(dateFormat(locale, options).format(new Date(start)), locale);
  }
  if (range === "90d") return t("Week of {day}", { day: shortDate(start) });
  return shortDate(start);
}

// The label under a column: its short month for a year, else its day.
export function axisLabel(range: AnalyticsRange, start: number): string {
  if (range === "1y") return dateFormat(currentLocale(), { month: "short" }).format(new Date(start));
  return shortDate(start);
}

// The columns that carry an axis label: the first, the middle and the last.
export function labelledColumns(count: number): number[] {
  if (count <= 0) return [];
  return [...new Set([0, Math.floor((count - 1) / 2), count - 1])];
}

// A grower's second line: its project, its kind and its agent, joined by " · ".
export function growerLine(grower: Grower): string {
  const name = lastComponent(grower.key);
  const parts: string[] = [];
  if (grower.project && grower.project !== grower.key) parts.push(lastComponent(grower.project));
  if (grower.kind === "worktree") parts.push(t("worktree"));
  else if (grower.kind !== name) parts.push(kindLabel(grower.kind));
  if (grower.agent) parts.push(agentKeyName(grower.agent));
  return parts.filter(Boolean).join(" · ");
}
