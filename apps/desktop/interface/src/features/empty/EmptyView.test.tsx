import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TabName } from "../../lib/events";
import type { ScanStage } from "../../lib/records";
import { initialState, type ScanRecord, type State } from "../../lib/store";
import { emptyDock } from "./empty";
import { EmptyView } from "./EmptyView";

afterEach(cleanup);

function scan(stage: ScanStage | null, quiet = false): ScanRecord {
  const c = (bytes: number) => ({ items: 1, bytes });
  return { stage, progress: 0, first: true, quiet, found: { ready: c(1e9), review: c(2e8), blocked: c(3e8), unknown: c(0) }, items: [] };
}

function view(tab: TabName, over: Partial<State> = {}) {
  return render(<EmptyView state={{ ...initialState(), tab, ...over }} tab={tab} />).container;
}

describe("the empty view", () => {
  it.each([
    ["devices", "Simulators, emulators and the projects on them show up here after a scan."],
    ["worktrees", "Your agents’ worktrees show up here after a scan."],
    ["sessions", "Agent session history shows up here after a scan."],
    ["storage", "Agent session history shows up here after a scan."],
  ] as const)("with no report on %s", (tab, caption) => {
    const c = view(tab);
    expect(c.querySelector("h1")?.textContent).toBe("Nothing scanned yet");
    expect(c.querySelector("p")?.textContent).toBe(caption);
  });

  it("ignores a quiet scan", () => {
    expect(view("sessions", { scan: scan("measuring", true) }).querySelector("h1")?.textContent).toBe("Nothing scanned yet");
  });

  it.each([
    ["git_status", "Checking git status", ["done", "done", "now", "todo", "todo", "todo", "todo"]],
    ["agents", "Reading agent data", ["now", "todo", "todo", "todo", "todo", "todo", "todo"]],
    ["devices", "Looking at simulators and emulators", ["done", "done", "done", "done", "done", "done", "now"]],
    ["emulators", null, ["todo", "todo", "todo", "todo", "todo", "todo", "todo"]],
    [null, "Starting", ["todo", "todo", "todo", "todo", "todo", "todo", "todo"]],
  ] as const)("during a scan at %s", (stage, text, marks) => {
    const c = view("worktrees", { scan: scan(stage) });
    expect(c.querySelector(".empty-size")?.textContent).toBe("1.5 GB");
    if (text) expect(c.querySelector(".empty-stage b")?.textContent).toBe(text);
    const steps = Array.from(c.querySelectorAll(".empty-steps li"));
    expect(steps.map((li) => li.className)).toEqual(marks);
    expect(steps.filter((li) => li.querySelector(".ic")).length).toBe(marks.filter((m) => m === "done").length);
    expect(steps.map((li) => li.textContent)).toEqual([
      "Reading agent data",
      "Finding repositories",
      "Checking git status",
      "Checking open files",
      "Measuring sizes",
      "Weighing the evidence",
      "Looking at simulators and emulators",
    ]);
    expect(c.querySelector(".empty-note")?.textContent).toBe("Your agents’ worktrees show up here after a scan.");
  });

  it("docks a scan, or stopping the scan shown", () => {
    const actions = { scan: vi.fn(), stop: vi.fn() };
    const idle = emptyDock(false, actions);
    expect([idle.button?.label, idle.button?.icon, idle.caption?.text]).toEqual(["Scan now", "scan", "Usually under a minute"]);
    idle.button?.action();
    expect(actions.scan).toHaveBeenCalledOnce();
    const busy = emptyDock(true, actions);
    expect([busy.button?.label, busy.button?.icon, busy.button?.soft, busy.caption?.text]).toEqual([
      "Stop scanning",
      "stop",
      true,
      "Reading only. Nothing on disk changes.",
    ]);
    busy.button?.action();
    expect(actions.stop).toHaveBeenCalledOnce();
  });
});
