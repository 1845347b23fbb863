import { act, cleanup, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { defaultCleanSelection } from "../lib/items";
import { isProtected } from "../lib/protect";
import type { ScanReport, Settings } from "../lib/records";
import { createMainStore, initialState, type MainStore, type ScanRecord, type State } from "../lib/store";
import { installBridge } from "../test/bridge";
import { MainRoot } from "./MainRoot";
import { makePageStore } from "./pageStore";
import { chooseView } from "./view";

// Each root goes with its test, and with it its store's timers and subscriptions.
afterEach(async () => {
  cleanup();
  await new Promise((done) => setTimeout(done, 0));
  delete window.quorvelBridge;
});

describe("protections", () => {
  it.each([
    ["/a/b", ["/a"], true],
    ["/a/b", ["/a/b"], true],
    ["/a/b", ["/a/bc"], false],
    ["/a/bc", ["/a/b"], false],
    ["/a/b", ["/a/"], true],
    ["/a", ["/a/b"], false],
    ["/a/b", [], false],
    ["/a/b", [""], false],
  ])("%s under %j is protected: %s", (path, protections, hidden) => {
    expect(isProtected(path, protections)).toBe(hidden);
  });
});

function item(path: string, risk = "safe") {
  return { path, kind: "node_modules", agent: null, bytes: 1, last_modified_ms: null, last_ctime_ms: null, assessment: { risk } };
}

function tool(id: string, name: string, bytes = 5) {
  return { id, tool: name, label: id, path: null, bytes, action: null, fingerprint: "", last_used_ms: null, assessment: { risk: "review" } };
}

const report = {
  generated_at_ms: 1,
  artifacts: [item("/a/b"), item("/a/bc")],
  scratch: [],
  caches: [item("/c/x", "review")],
  device_items: [item("/d/phone")],
  worktrees: [{ path: "/w" }],
  tools: [tool("docker:image:1", "docker"), tool("git:gc:/r", "git"), tool("xcode:set:1", "xcode"), tool("brew:cache", "brew", 0)],
} as unknown as ScanReport;

function scanOf(quiet: boolean): ScanRecord {
  const none = { items: 0, bytes: 0 };
  return { stage: null, progress: 0, first: false, quiet, found: { ready: none, review: none, blocked: none, unknown: none }, items: [] };
}
const held = report;
const foreground = scanOf(false);
const quiet = scanOf(true);

describe("what fills the main window", () => {
  it.each([
    ["onboarding first", { onb: true, pick: [], page: "analytics" }, "onboarding"],
    ["then the picker", { pick: [], page: "analytics" }, "picker"],
    ["analytics without a scan", { page: "analytics", report: held }, "analytics"],
    ["analytics yields to a scan", { page: "analytics", scan: foreground, report: held }, "empty-storage"],
    ["a quiet scan is not in the foreground", { page: "analytics", scan: quiet }, "analytics"],
    ["storage with or without a report", {}, "storage"],
    ["storage while scanning", { scan: foreground }, "storage"],
    ["another tab with a report", { tab: "worktrees", report: held }, "worktrees"],
    ["another tab without a report", { tab: "sessions" }, "empty-sessions"],
    ["another tab while scanning", { tab: "devices", report: held, scan: foreground }, "empty-devices"],
    ["another tab while quietly scanning", { tab: "devices", report: held, scan: quiet }, "devices"],
  ] as [string, Partial<State>, string][])("%s", (_name, change, expected) => {
    const v = chooseView({ ...initialState(), ...change });
    expect(v.kind === "tab" ? v.tab : v.kind === "empty" ? `empty-${v.tab}` : v.kind).toBe(expected);
  });
});

const settings = { onboarded: true, roots: ["/home/u/code"], appearance: "light", protections: ["/a"], language: "en" } as unknown as Settings;

// The root over a store the test keeps, on the tab given.
function rootWith(tab: State["tab"] = "storage") {
  // StrictMode makes the state twice and keeps one: both are this store.
  let main: MainStore | undefined;
  const makeStore = () => {
    if (!main) {
      main = createMainStore({ defaultCleanSelection });
      main.store.set({ tab });
    }
    return main;
  };
  const view = render(
    <StrictMode>
      <MainRoot makeStore={makeStore} />
    </StrictMode>,
  );
  return { ...view, main: () => main! };
}

const settle = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});

describe("the main root", () => {
  it("renders nothing until the settings are known, and nothing outside the app window", async () => {
    const { container } = rootWith();
    await settle();
    expect(container.innerHTML).toBe("");
  });

  it("leaves the theme the page loaded with alone until the settings arrive", async () => {
    document.documentElement.setAttribute("data-theme", "dark");
    rootWith();
    await settle();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("starts the store up once under StrictMode and subscribes its events once", async () => {
    const bridge = installBridge({ get_settings: settings, last_report: null, recovery_notices: [], start_scan: new Promise(() => {}) });
    rootWith();
    await settle();
    const count = (name: string) => bridge.sent.filter((s) => s.name === name).length;
    for (const name of ["discard_all_previews", "get_settings", "last_report", "policy", "start_scan"]) expect(count(name), name).toBe(1);
    const listening = (event: string) => Array.from(bridge.listeners.values()).filter((l) => l.event === event).length;
    expect(listening("tray-scan")).toBe(1);
    expect(listening("offer-ready")).toBe(1);
  });

  it("gives the store up when the page goes: no event reaches it afterwards", async () => {
    const bridge = installBridge({ get_settings: settings, last_report: report, recovery_notices: [] });
    const { unmount } = rootWith();
    await settle();
    expect(bridge.listeners.size).toBeGreaterThan(0);
    unmount();
    await act(() => new Promise((done) => setTimeout(done, 5)));
    expect(bridge.listeners.size).toBe(0);
  });

  it("draws the frame in order with the empty view's dock, whose buttons scan for the user and stop", async () => {
    const bridge = installBridge({ get_settings: settings, last_report: report, recovery_notices: [], start_scan: new Promise(() => {}) });
    const { container, main } = rootWith("sessions");
    await settle();
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("sessions");
    act(() => main().store.set({ report: null }));
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("empty-sessions");
    expect(container.querySelector(".dock")?.textContent).toBe("Scan nowUsually under a minute");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");

    act(() => (container.querySelector(".dock-btn") as HTMLButtonElement).click());
    await settle();
    expect(bridge.sent.filter((s) => s.name === "start_scan").map((s) => s.args)).toEqual([{ readEmulators: true }]);
    expect(container.querySelector(".dock")?.textContent).toBe("Stop scanningReading only. Nothing on disk changes.");
    expect(container.querySelector(".dock-btn")?.classList.contains("soft")).toBe(true);
    act(() => (container.querySelector(".dock-btn") as HTMLButtonElement).click());
    await settle();
    expect(bridge.sent.filter((s) => s.name === "cancel_scan")).toHaveLength(1);
    const order = Array.from(container.children).map((e) => e.className);
    expect(order).toEqual(["tbar", "content", "dock"]);
  });

  it("hands the report's items without the protected ones to the view and, anew on each change, to the actions", async () => {
    const bridge = installBridge({ get_settings: { ...settings, protections: ["/a/b"] }, last_report: report, recovery_notices: [] });
    const { container, main } = rootWith();
    await settle();
    // The Storage view draws a bubble for each item it was handed.
    expect(Array.from(container.querySelectorAll<HTMLElement>(".stage .bub[data-id]")).map((b) => b.dataset.id)).toEqual(["/a/bc", "/c/x", "docker:image:1"]);
    // The tray's clean-up takes the ready items of the list the actions were handed.
    act(() => bridge.emit("tray-clean", null));
    expect(main().store.get().sheet?.ids).toEqual(["/a/bc"]);
    act(() => main().store.set({ sheet: null, settings: { ...main().store.get().settings!, protections: [] } }));
    act(() => bridge.emit("tray-clean", null));
    expect(main().store.get().sheet?.ids).toEqual(["/a/b", "/a/bc"]);
  });

  it("draws no dock during the onboarding", async () => {
    installBridge({ get_settings: { ...settings, onboarded: false }, last_report: null, recovery_notices: [] });
    const { container } = rootWith();
    await settle();
    expect(container.querySelector(".dock")).toBeNull();
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("onboarding");
  });
});

describe("a confirmed clean-up", () => {
  const A = "/h/code/a/node_modules";
  const B = "/h/code/b/node_modules";
  const cleanable = { ...report, artifacts: [item(A), item(B)], caches: [], device_items: [], worktrees: [], tools: [] } as unknown as ScanReport;
  const plan = {
    plan_id: 7,
    actions: [A, B].map((path) => ({ path, method: "trash", detail: "", bytes: 1, risk: "safe", reasons: [], notes: [] })),
    excluded: [],
    total_bytes: 2,
    trash_dir: null,
    disposal: "trash",
  };
  const outcome = (target: string) => ({
    target,
    operation: "clean_artifact",
    operation_id: target === A ? 1 : 2,
    status: "succeeded",
    message: "",
    freed_bytes: 1,
    trashed_to: `/h/.local/share/Trash/files/${target === A ? "a" : "b"}`,
    recovery_ref: null,
    free_space_change: null,
    failures: [],
  });

  // The page's own store, with the clean-up flow and the shortcuts, kept by the test.
  function pageRoot() {
    let main: MainStore | undefined;
    const view = render(
      <StrictMode>
        <MainRoot makeStore={() => (main ??= makePageStore())} />
      </StrictMode>,
    );
    return { ...view, main: () => main! };
  }

  async function until(what: string, check: () => boolean) {
    for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((done) => setTimeout(done, 25)));
    expect(check(), what).toBe(true);
  }

  // A page whose scan never ends, whose plan of A and B runs until the test answers for it.
  async function pageWithPlan() {
    let answered!: (outcomes: unknown) => void;
    const bridge = installBridge({
      get_settings: { ...settings, protections: [] },
      last_report: cleanable,
      recovery_notices: [],
      start_scan: new Promise(() => {}),
      preview_cleanup: plan,
      execute_plan: () => new Promise((done) => (answered = done)),
    });
    const view = pageRoot();
    await settle();
    return { bridge, ...view, answer: (outcomes: unknown) => answered(outcomes) };
  }

  const ctrl = (code: string, key: string) =>
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { code, key, ctrlKey: true, bubbles: true, cancelable: true })));

  it("leaves the view behind its sheet as it is, then runs and is shown running in the view in front", async () => {
    const { bridge, container, main, answer } = await pageWithPlan();
    const shown = () => container.querySelector("[data-view]")?.getAttribute("data-view");
    const dock = () => container.querySelector(".dock")?.textContent ?? "";
    expect(shown()).toBe("storage");
    act(() => (main().actions as unknown as { openClean(ids: string[]): void }).openClean([A, B]));
    await until("the sheet's plan", () => main().store.get().sheet?.phase === "confirm");

    // The sheet holds the shortcuts: no other view, no scan, no other sheet.
    ctrl("Digit2", "2");
    ctrl("KeyR", "r");
    ctrl("Comma", ",");
    expect(shown()).toBe("storage");
    expect(main().store.get().sheet?.kind).toBe("clean");
    expect(bridge.sent.filter((s) => s.name === "start_scan")).toHaveLength(0);

    // Confirmed, then another view in front before the run begins.
    act(() => (main().actions as unknown as { confirmCleanup(): void }).confirmCleanup());
    act(() => main().actions.switchTab("sessions"));
    await until("the plan carried out", () => bridge.sent.some((s) => s.name === "execute_plan"));
    expect(bridge.sent.filter((s) => s.name === "execute_plan").map((s) => s.args)).toEqual([{ planId: 7 }]);
    expect(shown()).toBe("sessions");
    expect(dock()).toContain("Cleaning");
    expect(dock()).toContain("Stop");

    act(() => {
      for (const path of [A, B]) bridge.emit("cleanup-item-done", { path, status: "succeeded" });
      answer([outcome(A), outcome(B)]);
    });
    await until("the run's end", () => main().store.get().done !== null);
    expect(main().store.get().sweep).toBeNull();
    expect(main().store.get().removed).toEqual({ [A]: "trash", [B]: "trash" });
    expect(shown()).toBe("sessions");
    expect(dock()).toContain("2 items moved to Trash");
    // The plan was carried out once, and nothing starts it again on the Storage view.
    act(() => main().actions.switchTab("storage"));
    await act(() => new Promise((done) => setTimeout(done, 100)));
    expect(bridge.sent.filter((s) => s.name === "execute_plan")).toHaveLength(1);
  });

  it("goes on when the Storage view goes away mid-run, and is carried out once", async () => {
    const { bridge, container, main, answer } = await pageWithPlan();
    act(() => (main().actions as unknown as { openClean(ids: string[]): void }).openClean([A, B]));
    await until("the sheet's plan", () => main().store.get().sheet?.phase === "confirm");
    act(() => (main().actions as unknown as { confirmCleanup(): void }).confirmCleanup());
    await until("the plan carried out", () => bridge.sent.some((s) => s.name === "execute_plan"));
    act(() => main().actions.switchTab("devices"));
    act(() => main().actions.switchTab("storage"));
    act(() => bridge.emit("cleanup-item-done", { path: A, status: "succeeded" }));
    act(() => answer([outcome(A), outcome(B)]));
    await until("the run's end", () => main().store.get().done !== null);
    expect(bridge.sent.filter((s) => s.name === "execute_plan")).toHaveLength(1);
    expect(main().store.get().removed).toEqual({ [A]: "trash", [B]: "trash" });
    expect(container.querySelector(".dock")?.textContent).toContain("2 items moved to Trash");
  });
});
