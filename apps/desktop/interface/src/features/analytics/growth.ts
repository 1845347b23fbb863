// The growth chart's model: the agents drawn as series, the period's buckets in local time, what
// each bucket holds, and the scale its grid is drawn to.
import { t } from "../../lib/i18n";
import { agentName } from "../../lib/format";
import type { GrowthInterval, Insights } from "../../lib/records";
import type { AnalyticsRange } from "../../lib/store";

// How many agents get a series of their own; the rest go into "Other".
const TOP_SERIES = 4;
// The scale of a chart with nothing in it.
export const EMPTY_SCALE = 1_000_000_000;
// The key standing for every agent beyond the top ones.
export const OTHER = "\u0000other";

export interface Series {
  key: string;
  // 1 to 4 by place among the top agents; 0 for "Other".
  colour: number;
  total: number;
}

export interface Bucket {
  start: number;
  // Where the next bucket begins; null for the last.
  end: number | null;
  total: number;
  // Bytes by series key.
  parts: Record<string, number>;
}

export interface GrowthChart {
  range: AnalyticsRange;
  buckets: Bucket[];
  // The series with bytes in this period, top agents first, then "Other".
  series: Series[];
  total: number;
  scale: number;
  // How many intervals were counted; 0 draws the empty chart.
  counted: number;
}

// The agent keys that grew most over all intervals, largest first (ties by key), at most four.
export function growthSeries(intervals: readonly GrowthInterval[]): string[] {
  const sums = new Map<string, number>();
  for (const interval of intervals) {
    for (const [key, bytes] of Object.entries(interval.by_agent ?? {})) sums.set(key, (sums.get(key) ?? 0) + bytes);
  }
  return [...sums]
    .filter(([, sum]) => sum > 0)
    .sort(([a, x], [b, y]) => y - x || (a < b ? -1 : a > b ? 1 : 0))
    .slice(0, TOP_SERIES)
    .map(([key]) => key);
}

// The starts of the period's buckets, oldest first, in local time: 30 days from midnight, 13 weeks
// from Monday, 12 months from the 1st, the last holding `now`.
export function growthBuckets(range: AnalyticsRange, now: number): number[] {
  const d = new Date(now);
  const [y, m, day] = [d.getFullYear(), d.getMonth(), d.getDate()];
  const starts: number[] = [];
  if (range === "30d") {
    for (let k = 29; k >= 0; k--) starts.push(new Date(y, m, day - k).getTime());
  } else if (range === "90d") {
    const monday = day - ((d.getDay() + 6) % 7);
    for (let k = 12; k >= 0; k--) starts.push(new Date(y, m, monday - 7 * k).getTime());
  } else {
    for (let k = 11; k >= 0; k--) starts.push(new Date(y, m - k, 1).getTime());
  }
  return starts;
}

// The grid's full height for a largest bucket of `largest` bytes: 1, 2, 5 or 10 times the power of
// ten at or below it, the smallest that reaches it.
export function chartScale(largest: number): number {
  if (!(largest > 0)) return EMPTY_SCALE;
  const power = 10 ** Math.floor(Math.log10(largest));
  for (const step of [1, 2, 5, 10]) {
    // A power of ten read back from the logarithm may fall a hair short of the value.
    if (step * power >= largest * (1 - 1e-12)) return step * power;
  }
  return 10 * power;
}

// The chart of `range` at `now`: intervals whose scan folders stayed the same, counted in the bucket
// that holds their end; those ending before the first bucket or in the future are left out.
export function growthChart(insights: Pick<Insights, "intervals">, range: AnalyticsRange, now: number): GrowthChart {
  const intervals = insights.intervals ?? [];
  const top = growthSeries(intervals);
  const starts = growthBuckets(range, now);
  const buckets: Bucket[] = starts.map((start, i) => ({ start, end: starts[i + 1] ?? null, total: 0, parts: {} }));
  const totals = new Map<string, number>();
  let counted = 0;
  for (const interval of intervals) {
    if (interval.scope_changed || interval.to_ms < starts[0] || interval.to_ms > now) continue;
    const bucket = buckets[bucketIndex(starts, interval.to_ms)];
    counted += 1;
    for (const [agent, bytes] of Object.entries(interval.by_agent ?? {})) {
      const key = top.includes(agent) ? agent : OTHER;
      bucket.parts[key] = (bucket.parts[key] ?? 0) + bytes;
      bucket.total += bytes;
      totals.set(key, (totals.get(key) ?? 0) + bytes);
    }
  }
  const series: Series[] = top
    .map((key, i) => ({ key, colour: i + 1, total: totals.get(key) ?? 0 }))
    .filter((s) => s.total > 0);
  if ((totals.get(OTHER) ?? 0) > 0) series.push({ key: OTHER, colour: 0, total: totals.get(OTHER)! });
  const total = series.reduce((sum, s) => sum + s.total, 0);
  const largest = buckets.reduce((max, b) => Math.max(max, b.total), 0);
  return { range, buckets, series, total, scale: chartScale(largest), counted };
}

function bucketIndex(starts: readonly number[], at: number): number {
  let i = 0;
  while (i + 1 < starts.length && starts[i + 1] <= at) i += 1;
  return i;
}

// An agent key as the views name it: "Other" for the rest, an agent's display name, the name after
// "other:", "No agent" for the empty key.
export function seriesName(key: string): string {
  if (key === OTHER) return t("Other");
  return agentKeyName(key);
}

export function agentKeyName(key: string | null | undefined): string {
  if (!key) return t("No agent");
  if (key.startsWith("other:")) return key.slice("other:".length);
  return agentName(key) || key;
}
