import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import type { OperationKind, RiskClass, ToolEntry, WorktreeEntry } from "../../lib/records";
import { reportOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";

disposeAfterEach();
afterEach(cleanup);

const GB = 1e9;

function wt(path: string, operation: OperationKind, risk: RiskClass, patch: Partial<WorktreeEntry> = {}): WorktreeEntry {
  return {
    path,
    repository: "/Users/u/code/app",
    branch: "feature",
    detached: false,
    link_state: "healthy",
    in_scope: true,
    agents: [["claude_code", "confirmed"]],
    git: null,
    bytes: GB,
    assessment: { target: path, operation, risk, reasons: [], evidence_at_ms: 0 },
    ...patch,
  };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

async function shown(worktrees: WorktreeEntry[], tools: ToolEntry[] = []): Promise<Launched> {
  const app = await launch({ report: reportOf(1, { worktrees, tools }), auto: { reveal: null, copy_text: null } });
  app.store.set({ scan: null });
  render(<MainRoot makeStore={() => app} />);
  await flush();
  act(() => app.actions.switchTab("worktrees"));
  await flush();
  return app;
}

const card = (path: string) => document.querySelector<HTMLElement>(`.wt-card[data-path="${path}"]`)!;
const focusable = (el: HTMLElement) => [...el.querySelectorAll<HTMLButtonElement>("button")].filter((b) => !b.closest("[inert]")).map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("the Worktrees view", () => {
  it("turns a card over and lets only the visible face take the focus", async () => {
    const app = await shown([wt("/Users/u/code/app/.claude/worktrees/gone", "prune_worktree_metadata", "safe", { link_state: "missing_directory" })]);
    const c = card("/Users/u/code/app/.claude/worktrees/gone");
    expect(within(c).getByText("Its folder is already gone")).toBeTruthy();
    expect(focusable(c)).toEqual(["Details for gone", "Prune"]);
    fireEvent.click(c.querySelector(".wt-why")!);
    expect(app.store.get().flip).toEqual({ "/Users/u/code/app/.claude/worktrees/gone": true });
    // The folder is gone: no Finder button on the back.
    expect(focusable(c)).toEqual(["Back", "Prune"]);
    expect(c.querySelector(".wt-back .wt-finder")).toBeNull();
    expect(within(c).getByText("Ready to prune")).toBeTruthy();
    fireEvent.click(within(c).getByText("Back"));
    expect(app.store.get().flip["/Users/u/code/app/.claude/worktrees/gone"]).toBe(false);
  });

  it("shows a card's whole foot line on hover, however narrow the card cuts it", async () => {
    const path = "/Users/u/code/app/.claude/worktrees/a-name-long-enough-that-the-card-cuts-its-foot-line";
    await shown([wt(path, "remove_worktree", "safe", { branch: "feature/an-equally-long-branch-name-to-cut" })]);
    const foot = card(path).querySelector<HTMLElement>(".wt-ctx")!;
    expect(foot.textContent).toContain("feature/an-equally-long-branch-name-to-cut");
    expect(foot.title).toBe(foot.textContent);
  });

  it("opens the clean-up sheet from the dock and a card, and the filter turns every card back", async () => {
    const app = await shown([
      wt("/w/a", "remove_worktree", "safe"),
      wt("/w/b", "remove_worktree", "review", { git: { local_only_commits: 2, last_commit_ms: null } as WorktreeEntry["git"] }),
    ]);
    fireEvent.click(document.querySelector(".dock-btn")!);
    expect(app.store.get().sheet).toMatchObject({ kind: "tidy", ids: ["/w/a"] });
    act(() => app.actions.closeSheet());
    fireEvent.click(card("/w/a").querySelector(".wt-front .wt-btn")!);
    expect(app.store.get().sheet).toMatchObject({ kind: "wt", ids: ["/w/a"] });
    act(() => app.actions.closeSheet());
    fireEvent.click(within(card("/w/b")).getByText("Review"));
    expect(app.store.get().flip).toEqual({ "/w/b": true });
    fireEvent.click(screen.getByRole("tab", { name: /Unpushed/ }));
    expect(app.store.get()).toMatchObject({ wf: "unpushed", flip: {} });
    expect([...document.querySelectorAll(".wt-card")].map((e) => e.getAttribute("data-path"))).toEqual(["/w/b"]);
  });

  it("copies the gc command and shows Copied, and disables Prune… during a scan", async () => {
    const tool = (id: string, path: string, action: unknown): ToolEntry => ({
      id,
      tool: "git",
      label: id,
      path,
      bytes: GB,
      action,
      fingerprint: "",
      last_used_ms: null,
      assessment: { target: id, operation: "run_tool_command", risk: "review", reasons: [], evidence_at_ms: 0 },
    });
    const app = await shown([], [tool("git:gc:x", "/Users/u/My Code/web/.git", null), tool("git:lfs:y", "/Users/u/code/app/.git/lfs/objects", { argv: [] })]);
    expect(screen.getByText("No worktrees left behind")).toBeTruthy();
    fireEvent.click(screen.getByText("Copy command"));
    await flush();
    expect(app.bridge.argsOf("copy_text")).toEqual([{ text: "git -C '/Users/u/My Code/web' gc" }]);
    expect(screen.getByText("Copied")).toBeTruthy();
    fireEvent.click(screen.getByText("Prune…"));
    expect(app.store.get().sheet).toMatchObject({ kind: "tool", ids: ["git:lfs:y"] });
    act(() => app.actions.closeSheet());
    act(() => app.store.set({ scan: { stage: null, progress: 0, first: false, quiet: true, found: {} as never, items: [] } }));
    expect((screen.getByText("Prune…") as HTMLButtonElement).disabled).toBe(true);
  });
});
