// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GrowthInterval, Insights } from "../../lib/records";
import { cleanedFigure, freeFigure, growthFigure, usageFigure, THIRTY_DAYS_MS } from "./figures";
import { growerLine } from "./labels";

const NOW = Date.UTC(2026, 5, 20, 12);
const DAY = 86_400_000;

function interval(to: number, byAgent: Record<string, number>, scopeChanged = false): GrowthInterval {
  const produced = Object.values(byAgent).reduce((a, b) => a + b, 0);
  return { from_ms: to - DAY, to_ms: to, scope_changed: scopeChanged, produced, by_agent: byAgent, by_project: {}, by_kind: {} };
}

describe("cleaned up this year", () => {
  it.each([
    [{ year: 3e9, all: 3e9, in_trash: 1e9, cleanups: 4 }, "3.0 GB", "4 cleanups · 1.0 GB still in the Trash"],
    [{ year: 3e9, all: 3e9, in_trash: 0, cleanups: 1 }, "3.0 GB", "1 cleanup"],
    [{ year: 0, all: 2e9, in_trash: 0, cleanups: 0 }, "0 B", "2.0 GB in earlier years"],
    [{ year: 0, all: 0, in_trash: 0, cleanups: 0 }, "0 B", "Nothing cleaned yet."],
  ])("%j", (gains, value, note) => {
    expect(cleanedFigure({ gains })).toEqual({ value, note });
  });
});

describe("growth of the last 30 days", () => {
  it.each([
    ["no intervals at all", [], "-", "Shown after the second scan"],
    ["the largest agent named", [interval(NOW - DAY, { codex: 2e9, claude_code: 1e9 })], "3.0 GB", "Most from Codex"],
    ["another agent by its own name", [interval(NOW - DAY, { "other:Zed": 5e8 })], "500 MB", "Most from Zed"],
    ["growth of no agent is counted but names none", [interval(NOW - DAY, { "": 5e8 })], "500 MB", "Nothing grew"],
    ["a changed scope counts nothing", [interval(NOW - DAY, { codex: 2e9 }, true)], "0 B", "Nothing grew"],
    ["older intervals count nothing", [interval(NOW - THIRTY_DAYS_MS - 1, { codex: 2e9 })], "0 B", "Nothing grew"],
  ])("%s", (_name, intervals, value, note) => {
    expect(growthFigure({ intervals }, NOW)).toEqual({ value, note });
  });
});

describe("free on this Mac", () => {
  const points = [{ at_ms: 1, free_bytes: 9e9 }, { at_ms: 2, free_bytes: 8e9 }, { at_ms: 3, free_bytes: null }];
  it.each([
    ["no trend", null, "Trend after a few scans", false],
    ["growing free space", { per_week: 1e9, days_left: null }, "Not shrinking", false],
    ["shrinking with no end in sight", { per_week: -2e9 }, "2.0 GB less a week", false],
    ["0.4 days left", { per_week: -9e9, days_left: 0.4 }, "Full in about 1 day at this pace", true],
    ["29.6 days left", { per_week: -2e9, days_left: 29.6 }, "Full in about 30 days at this pace", true],
    ["45 days left", { per_week: -1e9, days_left: 45 }, "Full in about 45 days at this pace", false],
  ])("%s", (_name, free_trend, note, warn) => {
    const figure = freeFigure({ points, free_trend } as Pick<Insights, "points" | "free_trend">);
    expect(figure.value).toBe("8.0 GB");
    expect(figure.note).toBe(note);
    expect(figure.warn === true).toBe(warn);
  });

  it("is a dash when no point has free space", () => {
    expect(freeFigure({ points: [{ at_ms: 1 }], free_trend: null }).value).toBe("-");
  });
});

describe("agent sessions", () => {
  it.each([
    [null, "-", "Shown once sessions are read"],
    [{ tokens: 0, recent_cost_usd: 0 }, "-", "Shown once sessions are read"],
    [{ tokens: 1200, recent_cost_usd: 12.5 }, "≈ $12.50", "API value, estimate"],
  ])("%j", (usage, value, note) => {
    expect(usageFigure(usage)).toEqual({ value, note });
  });
});

describe("a grower's line", () => {
  const g = { bytes: 1, per_week: 1, agent: null, project: null };
  it.each([
    [{ ...g, key: "/p/app/node_modules", kind: "node_modules", project: "/p/app", agent: "codex" }, "app · Codex"],
    [{ ...g, key: "/p/app-wt", kind: "worktree", project: "/p/app" }, "app · worktree"],
    [{ ...g, key: "/h/.claude/projects", kind: "agent_transcripts", project: "/h/.claude/projects", agent: "claude_code" }, "Agent transcripts · Claude Code"],
    [{ ...g, key: "/x/build", kind: "mystery" }, "mystery"],
  ])("%j", (grower, line) => {
    expect(growerLine(grower)).toBe(line);
  });
});
