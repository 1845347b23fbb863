import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { currentLanguage, selectLanguage } from "../../lib/i18n";
import type { ProcessEntry, ScanReport, SessionSummary } from "../../lib/records";
import { itemOf, reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { installScripted, settle, type Auto, type Scripted } from "../../lib/store/testing/scripted";
import { MenubarRoot } from "../../menubar/MenubarRoot";

let bridge: Scripted | null = null;
afterEach(async () => {
  cleanup();
  await selectLanguage("en");
  bridge?.remove();
  bridge = null;
});

const progress = (patch: Record<string, unknown> = {}) => ({
  stage: "measuring",
  done: 3,
  total: 4,
  found: { agent_data_bytes: 0, safe: { items: 2, bytes: 25_000_000 }, review: { items: 0, bytes: 0 }, blocked: { items: 0, bytes: 0 }, unknown: { items: 0, bytes: 0 } },
  ...patch,
});

async function show(auto: Auto = {}) {
  bridge = installScripted({ get_settings: settingsOf(), last_report: null, system_language: "en", scan_state: null, panel_action: null, ...auto });
  const view = render(<MenubarRoot />);
  await act(settle);
  return view;
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const rows = () => [...document.querySelectorAll(".panel-row > span:first-child")].map((r) => r.textContent);
const session = (cwd: string | null, pid: number): SessionSummary => ({
  session: { agent: "claude", pid, session_id: null, cwd, started_at_ms: null, alive: true } as unknown as SessionSummary["session"],
  processes: 1,
  resident_bytes: 0,
});
const orphan = (name: string, pid: number) => ({ pid, name, started_at_ms: 0, cwd: null, executable: null, resident_bytes: null, agent: null, confidence: "high", reasons: [], seen_before: false }) as unknown as ProcessEntry;

describe("the menu-bar panel", () => {
  it("before any scan: the caption alone, empty piles, Scan now and no info row", async () => {
    await show();
    expect(text(".panel-status")).toBe("Not scanned yet");
    expect(document.querySelector(".panel-big")).toBeNull();
    expect(text(".panel-caption")).toBe("Scan to see what your agents left behind.");
    expect(document.querySelectorAll(".pile.empty").length).toBe(4);
    expect(text(".panel-main")).toBe("Scan now");
    expect(document.querySelector(".panel-info")).toBeNull();
    expect(rows()).toEqual(["Open Quorvel", "Scan again", "Quit Quorvel"]);
  });

  it.each<[string, ScanReport, string, string, string]>([
    ["nothing ready", reportOf(Date.UTC(2026, 0, 1, 9, 5)), "0 B", "Nothing ready to clean", "Scan again"],
    ["two ready items", reportOf(0, { artifacts: [itemOf("/Users/u/code/a/node_modules", 1_000_000_000), itemOf("/Users/u/code/b/node_modules", 400_000_000)] }), "1.4 GB", "ready to clean · 2 items", "Clean 1.4 GB…"],
  ])("a report with %s", async (_, report, figure, caption, main) => {
    await show({ last_report: report });
    expect(text(".panel-status")).toMatch(/^Scanned at \d\d:\d\d$/);
    expect(text(".panel-big")).toBe(figure);
    expect(text(".panel-caption")).toBe(caption);
    expect(text(".panel-main")).toBe(main);
  });

  it("shows running sessions' folder names once each, or the left-behind processes with an empty ring", async () => {
    await show({ last_report: reportOf(0, { running_sessions: [session("/a/web", 1), session("/b/web", 2), session(null, 3), session("/c/api/", 4)] }) });
    expect(document.querySelector(".dot.lit")).toBeTruthy();
    expect(text(".panel-info-text")).toBe("4 agents running");
    expect(text(".panel-names")).toBe("web, api");
    cleanup();
    bridge?.remove();
    await show({ last_report: reportOf(0, { orphans: [orphan("node", 1), orphan("node", 2), orphan("python3", 3)] }) });
    expect(document.querySelector(".dot.ring")).toBeTruthy();
    expect(text(".panel-info-text")).toBe("3 left behind");
    expect(text(".panel-names")).toBe("node, python3");
  });

  it("follows a scan: its figure, stage and bar, busy with no total; Ctrl+R still scans", async () => {
    await show({ scan_state: progress() });
    expect(text(".panel-status")).toBe("Scanning…");
    expect(text(".panel-big")).toBe("25 MB");
    expect(text(".panel-caption")).toBe("ready so far · Measuring sizes");
    expect((document.querySelector(".panel-bar > span") as HTMLElement).style.width).toBe("75%");
    expect(text(".panel-main")).toBe("Stop scanning");
    expect(rows()).toEqual(["Open Quorvel", "Quit Quorvel"]);
    act(() => bridge!.emit("scan-progress", { ...progress({ stage: "something_new", total: 0 }), items: [{ path: "/x" }] }));
    expect(text(".panel-caption")).toBe("ready so far · Scanning…");
    expect(document.querySelector(".panel-bar.busy")).toBeTruthy();
    fireEvent.keyDown(window, { code: "KeyR", key: "r", ctrlKey: true });
    fireEvent.keyDown(window, { code: "KeyR", key: "r" });
    fireEvent.click(screen.getByText("Stop scanning"));
    await act(settle);
    expect(bridge!.argsOf("panel_action")).toEqual([{ action: "scan" }, { action: "stop" }]);
    act(() => bridge!.emit("scan-running", false));
    expect(text(".panel-main")).toBe("Scan now");
  });

  it("refreshes when shown, keeps its values when a read fails, and drops its listeners on tear-down", async () => {
    let report: ScanReport | Error = reportOf(0);
    const view = await show({ last_report: () => { if (report instanceof Error) throw report; return report; } });
    expect(text(".panel-main")).toBe("Scan again");
    report = new Error("gone");
    act(() => bridge!.emit("panel-shown"));
    await act(settle);
    expect(text(".panel-main")).toBe("Scan again");
    report = reportOf(0, { artifacts: [itemOf("/Users/u/code/a/node_modules", 2_000_000)] });
    act(() => bridge!.emit("report-changed", {}));
    await act(settle);
    expect(text(".panel-main")).toBe("Clean 2 MB…");
    view.unmount();
    await act(settle);
    for (const event of ["panel-shown", "report-changed", "scan-running", "scan-progress"]) expect(bridge!.listeners(event)).toBe(0);
    fireEvent.keyDown(window, { code: "KeyQ", key: "q", ctrlKey: true });
    expect(bridge!.argsOf("panel_action")).toEqual([]);
  });

  it("takes its language from the first settings read only", async () => {
    let language = "de";
    await show({ get_settings: () => settingsOf({ language }) });
    // The catalogue is fetched: on a loaded machine that takes longer than the default second.
    await vi.waitFor(() => expect(currentLanguage()).toBe("de"), { timeout: 15_000 });
    await act(settle);
    expect(text(".panel-main")).not.toBe("Scan now");
    language = "en";
    act(() => bridge!.emit("panel-shown"));
    await act(settle);
    expect(currentLanguage()).toBe("de");
  });
});
