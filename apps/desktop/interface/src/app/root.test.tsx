import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { isProtected } from "../lib/protect";
import type { ScanReport, Settings } from "../lib/records";
import { installBridge } from "../test/bridge";
import { reportItems } from "./items";
import { MainRoot } from "./MainRoot";
import { createStore, initialState, type State } from "./store";
import { chooseView } from "./view";

afterEach(() => {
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

function item(path: string) {
  return { path, kind: "node_modules", agent: null, bytes: 1, last_modified_ms: null, last_ctime_ms: null, assessment: {} };
}

const report = {
  generated_at_ms: 1,
  artifacts: [item("/a/b"), item("/a/bc")],
  scratch: [],
  caches: [item("/c/x")],
  device_items: [],
  worktrees: [],
  tools: [],
} as unknown as ScanReport;

describe("the items the views get", () => {
  it("leave out what a protection covers, keeping the rest in order", () => {
    expect(reportItems(report, ["/a"]).map((i) => i.path)).toEqual(["/c/x"]);
    expect(reportItems(report, ["/a/b"]).map((i) => i.path)).toEqual(["/a/bc", "/c/x"]);
    expect(reportItems(report, ["/a/bc"]).map((i) => i.path)).toEqual(["/a/b", "/c/x"]);
  });

  it("read an older report without caches or leftovers", () => {
    const older = { ...report, caches: undefined, leftovers: undefined, tools: undefined } as unknown as ScanReport;
    expect(reportItems(older, []).map((i) => i.path)).toEqual(["/a/b", "/a/bc"]);
  });
});

const held = report;
const foreground = { id: 1, quiet: false };
const quiet = { id: 2, quiet: true };

describe("what fills the main window", () => {
  it.each([
    ["onboarding first", { onb: true, pick: true, page: "analytics" }, "onboarding"],
    ["then the picker", { pick: true, page: "analytics" }, "picker"],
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
    const v = chooseView({ ...initialState, ...change });
    expect(v.kind === "tab" ? v.tab : v.kind === "empty" ? `empty-${v.tab}` : v.kind).toBe(expected);
  });
});

const settings = { onboarded: true, appearance: "light", protections: ["/a"] } as unknown as Settings;

describe("the main root", () => {
  it("renders nothing until the settings are known, and nothing outside the app window", async () => {
    const store = createStore<State>({ ...initialState });
    const { container } = render(<MainRoot store={store} />);
    await act(async () => {});
    expect(container.innerHTML).toBe("");
  });

  it("leaves the theme the page loaded with alone until the settings arrive", async () => {
    document.documentElement.setAttribute("data-theme", "dark");
    render(<MainRoot store={createStore<State>({ ...initialState })} />);
    await act(async () => {});
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("starts up once, then draws the frame in order with the empty view's dock", async () => {
    const bridge = installBridge({ get_settings: settings, last_report: null });
    const store = createStore<State>({ ...initialState, tab: "sessions" });
    const { container } = render(<MainRoot store={store} />);
    await act(async () => {});
    expect(bridge.sent.map((s) => s.name)).toEqual(["get_settings", "last_report"]);
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("empty-sessions");
    expect(container.querySelector(".dock")?.textContent).toBe("Scan nowUsually under a minute");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");

    act(() => store.set({ scan: { id: 1, quiet: false } }));
    expect(container.querySelector(".dock")?.textContent).toBe("Stop scanningReading only. Nothing on disk changes.");
    expect(container.querySelector(".dock-btn")?.classList.contains("soft")).toBe(true);
    const order = Array.from(container.children).map((e) => e.className);
    expect(order).toEqual(["topbar", "content", "dock"]);
  });

  it("hands on the report's items without the protected ones", async () => {
    installBridge({ get_settings: { ...settings, protections: ["/a/b"] }, last_report: report });
    const store = createStore<State>({ ...initialState });
    const { container } = render(<MainRoot store={store} />);
    await act(async () => {});
    expect(Array.from(container.querySelectorAll(".items li")).map((li) => li.textContent)).toEqual(["/a/bc", "/c/x"]);
  });

  it("draws no dock during the onboarding", async () => {
    installBridge({ get_settings: { ...settings, onboarded: false }, last_report: null });
    const { container } = render(<MainRoot store={createStore<State>({ ...initialState })} />);
    await act(async () => {});
    expect(container.querySelector(".dock")).toBeNull();
    expect(container.querySelector("[data-view]")?.getAttribute("data-view")).toBe("onboarding");
  });
});
