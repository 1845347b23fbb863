import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import type { AgentSummary, ProjectSessions } from "../../lib/records";
import { reportOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";

disposeAfterEach();
afterEach(cleanup);

const MB = 1e6;

function project(folder: string, bytes: number, patch: Partial<ProjectSessions> = {}): ProjectSessions {
  return { agent: "claude_code", folder, folder_exists: true, possibly_moved_to: null, sessions: 2, bytes, last_used_ms: null, running: false, history: `/h${folder}`, ...patch };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

async function shown(projects: ProjectSessions[], verified = true): Promise<Launched> {
  const agents = [{ agent: "claude_code", format_verified: verified } as AgentSummary];
  const app = await launch({ report: reportOf(1, { projects, agents }), auto: { reveal: null, copy_text: null } });
  app.store.set({ scan: null });
  render(<MainRoot makeStore={() => app} />);
  await flush();
  act(() => app.actions.switchTab("sessions"));
  await flush();
  return app;
}

const rows = () => [...document.querySelectorAll(".ss-row")].map((r) => r.getAttribute("data-folder"));
const menuItems = () => [...document.querySelectorAll(".cmenu .cm-item")].map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (off)" : ""}`);

describe("the Sessions view", () => {
  it("switches lists, shows more and keeps the choice apart from the disclosure", async () => {
    const disk = Array.from({ length: 7 }, (_, i) => project(`/Users/u/code/p${i}`, (10 - i) * MB));
    const app = await shown([...disk, project("/Users/u/code/gone", MB, { folder_exists: false })]);
    expect(rows()).toHaveLength(6);
    fireEvent.click(screen.getByText("Show 1 more"));
    expect(rows()).toHaveLength(7);
    fireEvent.click(screen.getByRole("tab", { name: /Folder gone/ }));
    expect(app.store.get()).toMatchObject({ sv: "gone", showMore: false });
    expect(rows()).toEqual(["/Users/u/code/gone"]);
    fireEvent.click(screen.getByText("Biggest first"));
    expect(app.store.get().ss).toBe("old");
    expect(screen.getByText("Oldest first")).toBeTruthy();
  });

  it("opens a row's menu from More and from a right click, and acts on it", async () => {
    const app = await shown([project("/Users/u/code/app", MB), project("/Users/u/code/busy", MB, { running: true })]);
    fireEvent.click(screen.getByRole("button", { name: "More for busy" }));
    expect(menuItems()).toEqual(["Show folder in file manager", "Show history in file manager", "Copy path", "Running, so it can’t be purged (off)"]);
    act(() => app.actions.closeContextMenu());
    fireEvent.contextMenu(document.querySelector('.ss-row[data-folder="/Users/u/code/app"]')!, { clientX: 40, clientY: 50 });
    expect(app.store.get().cmenu).toMatchObject({ x: 40, y: 50, title: "app" });
    fireEvent.click(screen.getByText("Copy path"));
    await flush();
    expect(app.bridge.argsOf("copy_text")).toEqual([{ text: "/Users/u/code/app" }]);
    expect(app.store.get().toast?.text).toBe("Copied ~/code/app");
    fireEvent.click(screen.getByRole("button", { name: "Purge" }));
    expect(app.store.get().sheet).toMatchObject({ kind: "purge", ids: ["/Users/u/code/app"] });
  });

  it("shows no Purge anywhere while Claude Code is read only", async () => {
    await shown([project("/Users/u/code/app", MB), project("/Users/u/code/old", MB, { folder_exists: false })], false);
    expect(screen.queryByRole("button", { name: "Purge" })).toBeNull();
    expect(document.querySelector(".dock-caption")!.textContent).toBe("Only Claude Code history can be removed, with claude purge");
    expect(document.querySelector(".ss-word")!.textContent).toBe("read only");
    expect(document.querySelector(".ss-legend")!.textContent).toContain("read only");
  });
});
