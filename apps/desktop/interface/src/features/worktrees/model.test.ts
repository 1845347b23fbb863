// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { OperationKind, Reason, RiskClass, ToolEntry, WorktreeEntry } from "../../lib/records";
import { initialState, type State } from "../../lib/store/state";
import { reportOf } from "../../lib/store/testing/fixtures";
import { dockCaption, factsOf, frontAction, gcCommand, namingOf, upkeepOf, whereOf, whyLine, worktreeSets, worktreesDockModel, worktreesHero } from "./model";

const GB = 1e9;
const OPS: Record<string, OperationKind> = { remove: "remove_worktree", prune: "prune_worktree_metadata", repair: "repair_worktree" };

function wt(path: string, op: keyof typeof OPS, risk: RiskClass, patch: Partial<WorktreeEntry> = {}, reasons: Reason[] = []): WorktreeEntry {
  return {
    path,
    repository: "/Users/u/code/app",
    branch: "feature",
    detached: false,
    link_state: "healthy",
    in_scope: true,
    agents: [],
    git: null,
    bytes: null,
    assessment: { target: path, operation: OPS[op], risk, reasons, evidence_at_ms: 0 },
    ...patch,
  };
}

function git(local: number | null, last: number | null = null): WorktreeEntry["git"] {
  return { local_only_commits: last === null && local === null ? null : local, last_commit_ms: last } as WorktreeEntry["git"];
}

function stateOf(worktrees: WorktreeEntry[], patch: Partial<State> = {}, tools: ToolEntry[] = []): State {
  return { ...initialState(), report: reportOf(1, { worktrees, tools }), ...patch };
}

describe("the dock and the hero", () => {
  it.each([
    [
      "two removals and a prune",
      [wt("/a", "remove", "safe", { bytes: GB }), wt("/b", "remove", "safe", { bytes: GB }), wt("/c", "prune", "safe", { bytes: 5 * GB })],
      "Remove 2 · prune 1 · frees 2.0 GB · branches are kept",
      "Tidy up 3 worktrees",
    ],
    ["only prunes and repairs", [wt("/a", "prune", "safe", { bytes: GB }), wt("/b", "repair", "safe")], "Prune 1 · repair 1 · no files are deleted", "Tidy up 2 worktrees"],
    ["a removal of unknown size", [wt("/a", "remove", "safe")], "Remove 1 · branches are kept", "Tidy up 1 worktree"],
    ["none ready", [wt("/a", "remove", "review"), wt("/b", "remove", "blocked")], "Review and blocked worktrees always need you", null],
    ["none at all", [], "Review and blocked worktrees always need you", null],
  ])("%s", (_, worktrees, caption, button) => {
    const opened: string[][] = [];
    const dock = worktreesDockModel(worktreeSets(stateOf(worktrees)), (p) => opened.push(p));
    expect(dock.caption?.text).toBe(caption);
    expect(dock.button ? `${dock.button.label} ${dock.button.count}` : null).toBe(button);
    dock.button?.action();
    if (button) expect(opened).toEqual([worktrees.filter((w) => w.assessment.risk === "safe").map((w) => w.path)]);
  });

  it.each([
    ["no worktrees", [], {}, { title: "No worktrees left behind", caption: "Your agents left no worktrees behind." }],
    ["none ready", [wt("/a", "remove", "review"), wt("/b", "remove", "unknown")], {}, { title: "Nothing to tidy right now", caption: "2 worktrees need you first" }],
    ["one needing a look", [wt("/a", "remove", "blocked")], {}, { title: "Nothing to tidy right now", caption: "1 worktree needs you first" }],
    ["some ready", [wt("/a", "remove", "safe"), wt("/b", "remove", "review")], {}, { n: "1", u: "of 2", caption: "worktrees can be tidied up now" }],
    [
      "the unpushed filter",
      [wt("/a", "remove", "safe"), wt("/b", "remove", "review", { git: git(2) })],
      { wf: "unpushed" },
      { n: "1", u: "of 2", caption: "worktrees have commits on no remote" },
    ],
  ] as const)("%s", (_, worktrees, patch, expected) => {
    expect(worktreesHero(worktreeSets(stateOf([...worktrees], patch as Partial<State>)), null)).toMatchObject(expected);
  });

  it("counts up only on the tab's own cue", () => {
    const sets = worktreeSets(stateOf([wt("/a", "remove", "safe")]));
    expect(worktreesHero(sets, { tag: "wt", seq: 4, from: 0 })).toMatchObject({ countKey: 4, from: 0, count: 1 });
    expect(worktreesHero(sets, { tag: "ov", seq: 5, from: 0 })).toMatchObject({ countKey: null });
  });
});

describe("the sets", () => {
  it("hides cleaned worktrees and falls back to all once nothing unpushed is left", () => {
    const list = [wt("/a", "remove", "safe", { bytes: GB }), wt("/b", "remove", "review", { git: git(1) })];
    const filtered = worktreeSets(stateOf(list, { wf: "unpushed" }));
    expect(filtered.shown.map((w) => w.path)).toEqual(["/b"]);
    const after = worktreeSets(stateOf(list, { wf: "unpushed", removed: { "/b": true } }));
    expect([after.filtered, after.shown.map((w) => w.path), after.unpushed]).toEqual([false, ["/a"], []]);
    expect(dockCaption(worktreeSets(stateOf(list, { removed: { "/a": true } })))).toBe("Review and blocked worktrees always need you");
  });
});

describe("a card", () => {
  const reason = (effect: Reason["effect"], detail: string): Reason => ({ code: "x", effect, detail, unlock: null });

  it.each([
    ["a ready worktree whose folder is gone", wt("/a", "prune", "safe", { link_state: "missing_directory" }), "Its folder is already gone"],
    ["a ready worktree whose repository moved", wt("/a", "repair", "safe", { link_state: "broken_backlink" }), "Its repository moved"],
    ["no reasons", wt("/a", "remove", "safe"), "Every check passed"],
    ["the worst reason that is not only information", wt("/a", "remove", "review", {}, [reason("info", "first note"), reason("review", "needs a look"), reason("block", "held back")]), "Held back"],
    ["only information", wt("/a", "remove", "safe", {}, [reason("info", "just a note")]), "Just a note"],
  ])("why line: %s", (_, w, text) => {
    expect(whyLine(w).text).toBe(text);
  });

  it.each([
    ["unpushed commits", git(3, Date.now() - 120_000), "2 min ago", "3 unpushed", "Last commit 2 min ago · 3 commits on no remote"],
    ["all pushed", git(0), null, "all pushed", "every commit is on a remote"],
    ["one on no remote", git(1), null, "1 unpushed", "1 commit on no remote"],
  ])("facts: %s", (_, g, when, unpushed, tooltip) => {
    const facts = factsOf(wt("/a", "remove", "safe", { git: g }), Date.now());
    expect([facts?.when, facts?.unpushed?.text, facts?.tooltip]).toEqual([when, unpushed, tooltip]);
  });

  it("has no facts row when nothing is known", () => {
    expect(factsOf(wt("/a", "remove", "safe"), 0)).toBeNull();
  });

  it.each([
    ["safe", "remove", { kind: "clean", label: "Remove" }],
    ["safe", "repair", { kind: "clean", label: "Repair" }],
    ["review", "remove", { kind: "turn", label: "Review" }],
    ["blocked", "remove", { kind: "turn", label: "Why?" }],
    ["unknown", "prune", { kind: "turn", label: "Why?" }],
  ] as const)("front button of a %s %s", (risk, op, expected) => {
    expect(frontAction(wt("/a", op, risk))).toEqual(expected);
  });

  it("names a missing repository and a detached HEAD on the back", () => {
    const naming = namingOf(reportOf(1));
    expect(whereOf(wt("/a", "prune", "safe", { repository: null, branch: null, detached: true }), naming)).toEqual({
      repo: { text: "repository not found", tip: "Its repository was not found" },
      branch: { text: "detached HEAD", tip: "Branch: detached HEAD" },
    });
    expect(whereOf(wt("/a", "remove", "safe"), naming).repo).toEqual({ text: "app", tip: "Repository: ~/code/app" });
  });
});

describe("repository upkeep", () => {
  function tool(id: string, path: string | null, action: unknown, label = id): ToolEntry {
    return {
      id,
      tool: "git",
      label,
      path,
      bytes: GB,
      action,
      fingerprint: "",
      last_used_ms: null,
      assessment: { target: id, operation: "run_tool_command", risk: "review", reasons: [], evidence_at_ms: 0 },
    };
  }

  it.each([
    ["/Users/u/code/app", "git -C /Users/u/code/app gc"],
    ["/Users/u/My Code/app", "git -C '/Users/u/My Code/app' gc"],
    ["/Users/u/it's", "git -C '/Users/u/it'\\''s' gc"],
  ])("the gc command for %s", (repo, command) => {
    expect(gcCommand(repo)).toBe(command);
  });

  it("splits the git items into groups, big folders first, and leaves removed ones out", () => {
    const tools = [
      tool("git:branch:app:done", "/Users/u/code/app", { argv: [] }, "done"),
      tool("git:lfs:/Users/u/code/app", "/Users/u/code/app/.git/lfs/objects", { argv: [] }),
      tool("git:gc:/Users/u/My Code/web", "/Users/u/My Code/web/.git", null),
      tool("git:gc:/Users/u/code/old", "/Users/u/code/old/.git", null),
      { ...tool("npm:cache", "/x", { argv: [] }), tool: "npm" },
    ];
    const up = upkeepOf(reportOf(1, { tools }), { "git:gc:/Users/u/code/old": true }, namingOf(reportOf(1)))!;
    expect(up.counts).toBe("1 merged branch · 1 repository with old LFS files · 1 big .git folder");
    expect(up.rows.map((r) => [r.kind, r.place])).toEqual([
      ["gc", "web"],
      ["lfs", "app"],
      ["branch", "app"],
    ]);
    expect(up.rows[0].command).toBe("git -C '/Users/u/My Code/web' gc");
    expect(upkeepOf(reportOf(1, { tools: [tools[4]] }), {}, namingOf(null))).toBeNull();
  });
});
