// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { AgentKind, AgentSummary, ProjectSessions, UsageReport } from "../../lib/records";
import { initialState, type State } from "../../lib/store/state";
import { reportOf } from "../../lib/store/testing/fixtures";
import { agentBar, contextLine, costOf, namingOf, rowEnd, rowMenu, rowName, sessionList, sessionSets, sessionsDockModel, usageLine } from "./model";

const MB = 1e6;
const DAY = 86_400_000;

function project(folder: string, bytes: number, patch: Partial<ProjectSessions> = {}): ProjectSessions {
  return {
    agent: "claude_code",
    folder,
    folder_exists: true,
    possibly_moved_to: null,
    sessions: 1,
    bytes,
    last_used_ms: null,
    running: false,
    history: `/Users/u/.claude/projects/${folder.replace(/\//g, "-")}`,
    ...patch,
  };
}

function summary(agent: AgentKind, verified: boolean): AgentSummary {
  return { agent, format_verified: verified } as AgentSummary;
}

function stateOf(projects: ProjectSessions[], patch: Partial<State> = {}, agents: AgentSummary[] = [summary("claude_code", true)]): State {
  return { ...initialState(), report: reportOf(1, { projects, agents, roots: ["/Users/u/code"] }), ...patch };
}

const gone = (folder: string, bytes: number, patch: Partial<ProjectSessions> = {}) => project(folder, bytes, { folder_exists: false, ...patch });

describe("the dock", () => {
  it("purges the gone Claude Code folders, largest first, leaving out moved and running ones", () => {
    const s = stateOf([
      gone("/Users/u/code/a", 2 * MB),
      gone("/Users/u/code/b", 5 * MB),
      gone("/Users/u/code/c", 9 * MB, { possibly_moved_to: "/Users/u/code/c2" }),
      gone("/Users/u/code/d", 9 * MB, { running: true }),
      gone("/Users/u/code/e", 9 * MB, { agent: "codex" }),
      project("/Users/u/code/f", 9 * MB),
    ]);
    const opened: string[][] = [];
    const dock = sessionsDockModel(sessionSets(s), (f) => opened.push(f));
    expect([dock.button?.label, dock.button?.count, dock.caption?.text]).toEqual([
      "Purge",
      "2 gone folders",
      "7 MB of Claude Code history for folders that no longer exist · 1 that may have moved is left out",
    ]);
    dock.button!.action();
    expect(opened).toEqual([["/Users/u/code/b", "/Users/u/code/a"]]);
  });

  it.each([
    ["Claude Code read only", [gone("/Users/u/code/a", MB)], [summary("claude_code", false)]],
    ["no gone folder", [project("/Users/u/code/a", MB)], [summary("claude_code", true)]],
  ])("has no button with %s", (_, projects, agents) => {
    const dock = sessionsDockModel(sessionSets(stateOf(projects, {}, agents)), () => {});
    expect(dock).toEqual({ caption: { text: "Only Claude Code history can be removed, with claude purge" } });
  });
});

describe("Claude Code read only", () => {
  const agents = [summary("claude_code", false), summary("codex", true)];
  const s = stateOf([gone("/Users/u/code/a", MB), project("/Users/u/code/b", MB, { running: true }), project("/Users/u/code/c", MB, { agent: "codex" })], {}, agents);
  const sets = sessionSets(s);

  it("offers no purge anywhere", () => {
    expect(sets.all.map((p) => rowEnd(p, sets))).toEqual(["read only", "running", null]);
    const labels = sets.all.map((p) => rowMenu(p, sets).flatMap((e) => (e.sep ? [] : [e.label])));
    expect(labels.flat()).not.toContain("Purge history…");
    expect(labels.flat()).not.toContain("Archive conversations…");
    expect(labels.map((l) => l.at(-1))).toEqual(["Read only: Quorvel never changes it", "Running, so it can’t be purged", "Only Claude Code history can be purged"]);
  });

  it("marks the agent read only in the legend", () => {
    expect(agentBar(sets).map((b) => [b.name, b.readOnly])).toEqual([
      ["Claude Code", true],
      ["Codex", false],
    ]);
  });
});

describe("the row menu", () => {
  const sets = sessionSets(stateOf([]));
  const shape = (p: ProjectSessions) => rowMenu(p, sets).map((e) => (e.sep ? "—" : `${e.label}${e.disabled ? " (off)" : ""}${e.danger ? " (danger)" : ""}`));

  it.each([
    ["an existing folder", project("/Users/u/code/a", MB), ["Show folder in file manager", "Show history in file manager", "Copy path", "—", "Archive conversations…", "Purge history… (danger)"]],
    ["a gone folder with no history", gone("/Users/u/code/a", MB, { history: null }), ["Show folder in file manager (off)", "Copy path", "—", "Purge history… (danger)"]],
    ["a folder that may have moved", gone("/Users/u/code/a", MB, { possibly_moved_to: "/x" }), ["Show where it may have moved", "Show history in file manager", "Copy path", "—", "Archive conversations…", "Purge history… (danger)"]],
    ["a running project", project("/Users/u/code/a", MB, { running: true }), ["Show folder in file manager", "Show history in file manager", "Copy path", "—", "Running, so it can’t be purged (off)"]],
    ["another agent's project", project("/Users/u/code/a", MB, { agent: { other: "Aider" }, history: null }), ["Show folder in file manager", "Copy path", "—", "Only Claude Code history can be purged (off)"]],
  ])("%s", (_, p, expected) => {
    expect(shape(p)).toEqual(expected);
  });
});

describe("the list", () => {
  const disk = (n: number) => Array.from({ length: n }, (_, i) => project(`/Users/u/code/p${i}`, (i + 1) * MB));

  it.each([
    ["seven existing folders", disk(7), {}, { list: "disk", rows: 6, hidden: 1, tabs: null }],
    ["seven, opened", disk(7), { showMore: true }, { list: "disk", rows: 7, hidden: 0, open: true }],
    ["no gone folders although gone is chosen", disk(2), { sv: "gone" }, { list: "disk", rows: 2, tabs: null }],
    ["nine gone folders", Array.from({ length: 9 }, (_, i) => gone(`/g${i}`, MB)), { sv: "gone" }, { list: "gone", rows: 8, hidden: 1, tabs: { disk: 0, gone: 9 } }],
  ] as const)("%s", (_, projects, patch, expected) => {
    const s = stateOf([...projects], patch as Partial<State>);
    const list = sessionList(sessionSets(s), s);
    expect({ ...list, rows: list.rows.length }).toMatchObject(expected);
  });

  it("orders by size or by age, times missing last, and puts moved folders first in the gone list", () => {
    const now = Date.now();
    const projects = [
      gone("/a", 1 * MB, { last_used_ms: now - DAY }),
      gone("/b", 3 * MB, { last_used_ms: null }),
      gone("/c", 2 * MB, { last_used_ms: now - 9 * DAY }),
      gone("/d", 1 * MB, { last_used_ms: now - DAY, possibly_moved_to: "/d2" }),
      gone("/e", 2 * MB, { last_used_ms: now - DAY }),
    ];
    const order = (ss: State["ss"]) => {
      const s = stateOf(projects, { sv: "gone", ss });
      return sessionList(sessionSets(s), s).rows.map((p) => p.folder);
    };
    expect(order("big")).toEqual(["/d", "/b", "/c", "/e", "/a"]);
    expect(order("old")).toEqual(["/d", "/c", "/e", "/a", "/b"]);
  });

  it("hides cleaned folders", () => {
    const s = stateOf(disk(2), { removed: { "/Users/u/code/p1": true } });
    expect(sessionList(sessionSets(s), s).rows.map((p) => p.folder)).toEqual(["/Users/u/code/p0"]);
  });
});

describe("a row's texts", () => {
  const usage = { tokens: 10, folders: [{ agent: "claude_code", folder: "/Users/u/code/app", usage: { cost_usd: 4.5 } }] } as unknown as UsageReport;
  const s = stateOf([]);
  const sets = sessionSets(s);
  const naming = namingOf(s.report);
  const now = Date.now();

  it.each([
    ["an existing folder", project("/Users/u/code/app", MB, { sessions: 3, last_used_ms: now - 2 * 3_600_000 }), "app", "Claude Code · 3 sessions · 2 h ago · ≈ $4.50"],
    ["a gone folder", gone("/Users/u/code/web/api", MB, { sessions: 0, last_used_ms: now - 2 * 3_600_000 }), "web/api", "Claude Code · last used 2 h ago"],
    ["a gone root", gone("/Users/u/code", MB, { sessions: 1 }), "code", "Claude Code · 1 session"],
    ["a gone folder outside the roots", gone("/Users/u/else/x", MB, { agent: "codex" }), "~/else/x", "Codex · 1 session"],
    ["a moved Claude Code folder", gone("/Users/u/code/old", MB, { possibly_moved_to: "/Users/u/code/new" }), "old", "may have moved to new · left out of Purge all"],
    ["a moved Codex folder", gone("/Users/u/code/old", MB, { agent: "codex", possibly_moved_to: "/Users/u/code/new" }), "old", "Codex · may have moved to new"],
  ])("%s", (_, p, name, line) => {
    expect([rowName(p, naming), contextLine(p, sets, naming, usage, now)]).toEqual([name, line]);
  });

  it("finds a cost by agent and folder only", () => {
    expect(costOf({ agent: "codex", folder: "/Users/u/code/app" }, usage)).toBeNull();
    expect(costOf({ agent: "claude_code", folder: "/Users/u/code/app" }, usage)).toBe(4.5);
  });
});

describe("the usage line and the agent bar", () => {
  const base = { prices_verified_on: "2026-11-01", cost_usd: 123.4, recent_cost_usd: 12.5, subagent_cost_usd: 0, unpriced_tokens: 0, tokens: 1000, folders: [] };

  it.each([
    ["no usage", null, null],
    ["no tokens", { ...base, tokens: 0 }, null],
    ["tokens", base, { cost: "About $123 in API value", recent: "$12.50 in the last 30 days", subagents: null, unpriced: false }],
    ["subagents and unpriced models", { ...base, subagent_cost_usd: 2, unpriced_tokens: 5 }, { subagents: "$2.00 of it by subagents", unpriced: true }],
  ])("%s", (_, usage, expected) => {
    const line = usageLine(usage as UsageReport | null);
    if (expected === null) expect(line).toBeNull();
    else expect(line).toMatchObject(expected);
  });

  it("names the price table's date in the tooltip", () => {
    expect(usageLine(base as unknown as UsageReport)!.tooltip).toContain("(checked 2026-11-01)");
  });

  it("orders the agents, colours others as Orca and leaves empty ones out", () => {
    const sets = sessionSets(
      stateOf([
        project("/a", 2.4 * MB, { agent: { other: "Aider" } }),
        project("/b", 0.2 * MB, { agent: "codex" }),
        project("/c", 10 * MB),
        project("/d", 0, { agent: "cursor" }),
      ]),
    );
    expect(agentBar(sets).map((b) => [b.name, b.colour, b.weight])).toEqual([
      ["Claude Code", "claude_code", 10],
      ["Codex", "codex", 1],
      ["Aider", "orca", 2],
    ]);
  });
});
