// @vitest-environment node
import { afterAll, describe, expect, it } from "vitest";
import type { GrowthInterval } from "../../lib/records";
import { chartScale, growthBuckets, growthChart, growthSeries, OTHER } from "./growth";

// The zone is switched per case: the test process reads TZ afresh whenever it changes.
declare const process: { env: Record<string, string | undefined> };

const DAY = 86_400_000;
const startingZone = process.env.TZ;
afterAll(() => {
  if (startingZone === undefined) delete process.env.TZ;
  else process.env.TZ = startingZone;
});

function interval(to: number, byAgent: Record<string, number>, scopeChanged = false): GrowthInterval {
  const produced = Object.values(byAgent).reduce((a, b) => a + b, 0);
  return { from_ms: to - DAY, to_ms: to, scope_changed: scopeChanged, produced, by_agent: byAgent, by_project: {}, by_kind: {} };
}

// Each zone with a "now" a few weeks after its spring change and one after its autumn change, so
// every period reaches across a change of daylight saving time.
describe.each(["Europe/Berlin", "America/New_York"])("buckets in %s", (zone) => {
  const local = (...parts: number[]) => {
    process.env.TZ = zone;
    return new Date(parts[0], parts[1], parts[2], parts[3] ?? 0, parts[4] ?? 0).getTime();
  };
  it.each([
    ["after the spring change", [2026, 3, 15, 14, 30]],
    ["after the autumn change", [2026, 10, 20, 9, 5]],
  ])("%s", (_name, parts) => {
    const now = local(...parts);
    // The zone really changes its offset inside the year.
    expect(new Date(2026, 0, 15).getTimezoneOffset()).not.toBe(new Date(2026, 6, 15).getTimezoneOffset());

    const weeks = growthBuckets("90d", now);
    expect(weeks).toHaveLength(13);
    for (const [i, start] of weeks.entries()) {
      const d = new Date(start);
      expect([d.getDay(), d.getHours(), d.getMinutes()]).toEqual([1, 0, 0]);
      if (i > 0) expect(Math.round((start - weeks[i - 1]) / DAY)).toBe(7);
    }
    expect(weeks[12]).toBeLessThanOrEqual(now);
    expect(now - weeks[12]).toBeLessThan(7 * DAY);

    const days = growthBuckets("30d", now);
    expect(days).toHaveLength(30);
    for (const start of days) expect(new Date(start).getHours()).toBe(0);
    expect(new Date(days[29]).getDate()).toBe(new Date(now).getDate());
    expect(Math.round((days[29] - days[0]) / DAY)).toBe(29);

    const months = growthBuckets("1y", now);
    expect(months).toHaveLength(12);
    for (const start of months) expect([new Date(start).getDate(), new Date(start).getHours()]).toEqual([1, 0]);
    expect(new Date(months[11]).getMonth()).toBe(new Date(now).getMonth());
    expect(new Date(months[0]).getMonth()).toBe((new Date(now).getMonth() + 1) % 12);
  });

  it("counts an interval that ends just after a Monday's midnight in that week", () => {
    const now = local(2026, 10, 20, 12);
    const weeks = growthBuckets("90d", now);
    const chart = growthChart({ intervals: [interval(weeks[5] + 60_000, { codex: 7 }), interval(weeks[5] - 60_000, { codex: 3 })] }, "90d", now);
    expect(chart.buckets[5].total).toBe(7);
    expect(chart.buckets[4].total).toBe(3);
  });
});

describe("the scale", () => {
  it.each([
    [3.2e9, 5e9],
    [1e9, 1e9],
    [1.2e9, 2e9],
    [2e9, 2e9],
    [5.5e6, 1e7],
    [999, 1000],
    [1, 1],
    [0, 1e9],
    [-4, 1e9],
  ])("a largest bucket of %d gives %d", (largest, scale) => {
    expect(chartScale(largest)).toBe(scale);
  });
});

describe("the series", () => {
  it("keeps the four agents that grew most, ties by key, and the rest go into Other", () => {
    const now = Date.UTC(2026, 5, 20, 12);
    const grew = { claude_code: 50, codex: 40, cursor: 30, "other:Zed": 30, open_code: 10, "": 5 };
    expect(growthSeries([interval(now - DAY, grew)])).toEqual(["claude_code", "codex", "cursor", "other:Zed"]);
    const chart = growthChart({ intervals: [interval(now - DAY, grew)] }, "30d", now);
    expect(chart.series.map((s) => [s.key, s.colour, s.total])).toEqual([
      ["claude_code", 1, 50],
      ["codex", 2, 40],
      ["cursor", 3, 30],
      ["other:Zed", 4, 30],
      [OTHER, 0, 15],
    ]);
    expect(chart.total).toBe(165);
  });

  it("leaves out keys that only shrank or stood still", () => {
    expect(growthSeries([interval(1, { codex: 0 }), interval(2, { cursor: 4 })])).toEqual(["cursor"]);
  });

  it("draws only the top agents that grew in the period shown", () => {
    const now = Date.UTC(2026, 5, 20, 12);
    const chart = growthChart({ intervals: [interval(now - 200 * DAY, { codex: 90 }), interval(now - DAY, { cursor: 5 })] }, "30d", now);
    expect(chart.series.map((s) => s.key)).toEqual(["cursor"]);
    expect(chart.series[0].colour).toBe(2);
  });
});

describe("what the chart counts", () => {
  const now = Date.UTC(2026, 5, 20, 12);
  it.each([
    ["an interval whose scan folders changed", [interval(now - DAY, { codex: 9 }, true)], 0, 0],
    ["an interval before the first bucket", [interval(now - 40 * DAY, { codex: 9 })], 0, 0],
    ["an interval in the future", [interval(now + DAY, { codex: 9 })], 0, 0],
    ["intervals of zero growth", [interval(now - DAY, { codex: 0 }), interval(now - 2 * DAY, {})], 2, 0],
    ["a counted interval", [interval(now - DAY, { codex: 9 })], 1, 9],
  ])("%s", (_name, intervals, counted, total) => {
    const chart = growthChart({ intervals }, "30d", now);
    expect(chart.counted).toBe(counted);
    expect(chart.total).toBe(total);
    if (total === 0) expect(chart.scale).toBe(1e9);
  });
});
