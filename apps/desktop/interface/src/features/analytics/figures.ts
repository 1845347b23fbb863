// The four figures at the top of the Analytics page, each a value and a note.
import { t, translatePlural } from "../../lib/i18n";
import { formatMoney, formatSize } from "../../lib/format";
import type { Insights, UsageReport } from "../../lib/records";
import { agentKeyName } from "./growth";

export const THIRTY_DAYS_MS = 2_592_000_000;
// A free-space trend that runs out sooner than this is drawn as a warning.
const WARN_DAYS = 30;

export interface Figure {
  value: string;
  note: string;
  warn?: boolean;
}

// Cleaned up this year, with the clean-ups and what still waits in the Trash.
export function cleanedFigure(insights: Pick<Insights, "gains">): Figure {
  const { year = 0, all = 0, in_trash = 0, cleanups = 0 } = insights.gains ?? {};
  let note: string;
  if (year > 0) {
    const bits: string[] = [];
    if (cleanups > 0) bits.push(translatePlural(cleanups, "{n} cleanup", "{n} cleanups"));
    if (in_trash > 0) bits.push(t("{size} still in the Trash", { size: formatSize(in_trash) }));
    note = bits.join(" · ");
  } else if (all > 0) {
    note = t("{size} in earlier years", { size: formatSize(all) });
  } else {
    note = t("Nothing cleaned yet.");
  }
  return { value: formatSize(year), note };
}

// What the last 30 days produced, over the intervals whose scan folders stayed the same, and the
// agent that produced most of it.
export function growthFigure(insights: Pick<Insights, "intervals">, now: number): Figure {
  const intervals = insights.intervals ?? [];
  if (intervals.length === 0) return { value: "-", note: t("Shown after the second scan") };
  let produced = 0;
  const byAgent = new Map<string, number>();
  for (const interval of intervals) {
    if (interval.scope_changed || interval.to_ms < now - THIRTY_DAYS_MS || interval.to_ms > now) continue;
    produced += interval.produced ?? 0;
    for (const [agent, bytes] of Object.entries(interval.by_agent ?? {})) {
      if (agent) byAgent.set(agent, (byAgent.get(agent) ?? 0) + bytes);
    }
  }
  let top: string | null = null;
  for (const [agent, sum] of byAgent) {
    if (sum > 0 && (top === null || sum > byAgent.get(top)!)) top = agent;
  }
  const note = top === null ? t("Nothing grew") : t("Most from {agent}", { agent: agentKeyName(top) });
  return { value: formatSize(produced), note };
}

// Free space from the newest point that has it, and where the trend leads.
export function freeFigure(insights: Pick<Insights, "points" | "free_trend">): Figure {
  const newest = [...(insights.points ?? [])].reverse().find((p) => typeof p.free_bytes === "number");
  const value = newest ? formatSize(newest.free_bytes) : "-";
  const trend = insights.free_trend;
  if (!trend) return { value, note: t("Trend after a few scans") };
  const days = trend.days_left;
  if (typeof days !== "number") {
    const note = trend.per_week >= 0 ? t("Not shrinking") : t("{size} less a week", { size: formatSize(-trend.per_week) });
    return { value, note };
  }
  const n = Math.max(1, Math.round(days));
  const note = translatePlural(n, "Full in about {n} day at this pace", "Full in about {n} days at this pace");
  return { value, note, warn: days < WARN_DAYS };
}

// The API value of the last 30 days' agent sessions, once usage is read.
export function usageFigure(usage: Partial<UsageReport> | null): Figure {
  const tokens = Number(usage?.tokens ?? 0);
  const cost = Number(usage?.recent_cost_usd ?? 0);
  if (!(tokens > 0)) return { value: "-", note: t("Shown once sessions are read") };
  return { value: `≈ ${formatMoney(cost)}`, note: t("API value, estimate") };
}
