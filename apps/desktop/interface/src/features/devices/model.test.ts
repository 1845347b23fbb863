// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ScanReport } from "../../lib/records";
import { initialState, type State } from "../../lib/store";
import {
  appEnd,
  contextLine,
  deviceChips,
  deviceMenu,
  devicesDock,
  devicesModel,
  readStatus,
  rowEnd,
  runtimeContext,
  runtimeEnd,
  type ViewDevice,
} from "./model";
import { emu, report, runtime, sim, tool } from "./fixtures";

const MB = 1_000_000;
const GB = 1e9;
const idle = { emu: null, scan: null };

function state(r: ScanReport, patch: Partial<State> = {}): State {
  return { ...initialState(), report: r, ...patch };
}

describe("what the view derives from the report", () => {
  it("shows a zero total, no bar and the no-devices line for an empty report", () => {
    const m = devicesModel(state(report([])));
    expect(m).toMatchObject({ total: 0, bar: [], rows: [], emptyText: "No simulators or emulators found.", moreText: null });
  });

  it("keeps unused simulators behind the disclosure", () => {
    const small = [sim("A", { apps: [], bytes: 10 * MB }), sim("B", { apps: [], bytes: 20 * MB })];
    const closed = devicesModel(state(report(small)));
    expect(closed).toMatchObject({ rows: [], unused: 2, emptyText: "Every simulator here is unused.", moreText: "Show 2 unused simulators" });
    const open = devicesModel(state(report(small), { dMore: true }));
    expect(open.rows.map((d) => d.name)).toEqual(["B", "A"]);
    expect(open).toMatchObject({ emptyText: null, moreText: "Show less" });
    // A running device is never unused, however small.
    const running = devicesModel(state(report([sim("C", { apps: [], bytes: MB, state: "running" })])));
    expect(running).toMatchObject({ unused: 0, moreText: null });
  });

  it.each([
    ["a simulator by its delete id", { "simulator:delete:A": true }, ["B", "U", "E"]],
    ["unavailable simulators by their shared id", { "simulator:unavailable": true }, ["A", "B", "E"]],
    ["an emulator by its path", { "/Users/u/.android/avd/E.avd": true }, ["A", "B", "U"]],
  ])("leaves out %s", (_, removed, names) => {
    const r = report(
      [sim("A"), sim("B"), sim("U", { state: "unavailable" }), emu("E", { apps: [{ id: "x" }] })],
      [runtime("iOS-17", GB), runtime("iOS-18", GB)],
      [],
    );
    const m = devicesModel(state(r, { removed, ds: "old" }));
    expect(m.devices.map((d) => d.name).sort()).toEqual([...names].sort());
  });

  it("sums the shown devices and runtimes and sizes the bar by platform", () => {
    const r = report(
      [sim("P", { bytes: GB }), sim("T", { platform: "tvos", bytes: GB }), sim("W", { platform: "watchos", bytes: 500 * MB }), emu("E", { bytes: 0 })],
      [runtime("iOS-17", 3 * GB), runtime("iOS-16", 400_000)],
      [],
    );
    const m = devicesModel(state(r, { removed: { "simulator:runtime:iOS-17": true } }));
    expect(m.total).toBe(2.5 * GB + 400_000);
    // Android holds nothing and is left out; a runtime under a megabyte still gets a segment.
    expect(m.bar.map((e) => [e.label, e.bytes, e.weight])).toEqual([
      ["iOS", 2 * GB, 2000],
      ["watchOS", 500 * MB, 500],
      ["Runtimes", 400_000, 1],
    ]);
  });

  it("orders unused longest first: never used before all, ties by size", () => {
    const devices = [
      sim("recent", { last_used_ms: 300 }),
      sim("old-small", { last_used_ms: 100, bytes: GB }),
      sim("never", { last_used_ms: null, bytes: MB * 100 }),
      sim("old-big", { last_used_ms: 100, bytes: 3 * GB }),
    ];
    expect(devicesModel(state(report(devices), { ds: "old" })).rows.map((d) => d.name)).toEqual(["never", "old-big", "old-small", "recent"]);
    expect(devicesModel(state(report(devices))).rows.map((d) => d.name)).toEqual(["old-big", "recent", "old-small", "never"]);
  });

  it("shows the runtimes list only while runtimes exist", () => {
    expect(devicesModel(state(report([sim("A")]), { dv: "runtimes" })).list).toBe("devices");
    expect(devicesModel(state(report([sim("A")], [runtime("r", GB)]), { dv: "runtimes" })).list).toBe("runtimes");
  });
});

describe("the dock", () => {
  const open: [string, string[]][] = [];
  const opener = (kind: string, ids: string[]) => open.push([kind, ids]);

  it.each([
    [
      "unused runtimes before unavailable simulators",
      [tool("simulator:runtime:a", GB), tool("simulator:runtime:b", 2 * GB), tool("simulator:runtime:c", GB, null), tool("simulator:unavailable", GB)],
      "Delete 2 unused runtimes",
      "3.0 GB of runtimes no simulator uses",
      ["tool", ["simulator:runtime:a", "simulator:runtime:b"]],
    ],
    ["unavailable simulators", [tool("simulator:unavailable", GB)], "Delete unavailable simulators", "Their runtime is gone, so they can’t start", ["tool", ["simulator:unavailable"]]],
    ["nothing to delete", [tool("simulator:runtime:c", GB, null)], null, "Simulators are read from their folders, emulators while they run", null],
  ])("offers %s", (_, tools, button, caption, sheet) => {
    open.length = 0;
    const r = report([], [runtime("a", GB), runtime("b", 2 * GB), runtime("c", GB)], tools);
    const dock = devicesDock(devicesModel(state(r)), opener);
    expect(dock.button ? `${dock.button.label} ${dock.button.count}` : null).toBe(button);
    expect(dock.caption?.text).toBe(caption);
    dock.button?.action();
    expect(open[0] ?? null).toEqual(sheet);
  });

  it("forgets a runtime removed in this session", () => {
    const r = report([], [runtime("a", GB)], [tool("simulator:runtime:a", GB), tool("simulator:unavailable", GB)]);
    const dock = devicesDock(devicesModel(state(r, { removed: { "simulator:runtime:a": true } })), opener);
    expect(dock.button?.count).toBe("unavailable simulators");
  });
});

describe("a device's row", () => {
  it("shows six project chips, then how many more, the tools and the other apps", () => {
    const apps = [1, 2, 3, 4, 5, 6, 7].map((n) => ({ id: `a${n}`, project: { name: `p${n}`, root: `/c/p${n}`, exists: n !== 2 } }));
    const d = sim("A", { apps: [...apps, { id: "t", tool: "Expo Go" }, { id: "o1" }, { id: "o2" }] });
    const chips = deviceChips(d);
    expect(chips.projects.map((p) => p.name)).toEqual(["p1", "p2", "p3", "p4", "p5", "p6"]);
    expect(chips.projects[1].exists).toBe(false);
    expect(chips).toMatchObject({ beyond: 1, tools: ["Expo Go"], others: "2 other apps" });
  });

  it.each([
    ["an unavailable simulator", sim("A", { state: "unavailable", apps: [], last_used_ms: null }), "iOS 18.1 · its runtime is gone · no apps"],
    ["an emulator never read", emu("E"), "Android 15 · apps not read yet"],
    ["an unreadable emulator", emu("E", { apps_read: { kind: "unreadable", why: "x" } }), "Android 15 · apps not read yet"],
    ["a used simulator with one app", sim("A", { last_used_ms: Date.now() - 10_000 }), "iOS 18.1 · 1 app · used just now"],
  ])("sums up %s", (_, d, line) => {
    expect(contextLine(d, Date.now())).toBe(line);
  });

  const tools = [tool("simulator:delete:A", GB), tool("simulator:delete:N", GB, null), tool("simulator:erase:A", GB)];
  const items = ["/Users/u/.android/avd/E.avd"];
  it.each([
    ["a simulator whose delete has an action", sim("A"), idle, { kind: "delete", sheet: "tool", ids: ["simulator:delete:A"] }],
    ["a simulator whose delete has none", sim("N"), idle, { kind: "none" }],
    ["a phone", { ...sim("A"), id: "phone-1", kind: "phone", state: "running" }, idle, { kind: "status", text: "connected" }],
    ["a running simulator", sim("A", { state: "running" }), idle, { kind: "status", text: "running" }],
    ["an emulator never read", emu("E"), idle, { kind: "read", disabled: false }],
    ["an emulator never read while a scan runs", emu("E"), { emu: null, scan: {} }, { kind: "read", disabled: true }],
    ["an emulator while another is read", emu("E"), { emu: { name: "F", step: "reading" }, scan: null }, { kind: "read", disabled: true }],
    ["an emulator being read", emu("E"), { emu: { name: "E", step: "closing" }, scan: null }, { kind: "reading", text: "Closing it…" }],
    ["an emulator read before", emu("E", { apps_read: { kind: "live", at_ms: 1 } }), idle, { kind: "delete", sheet: "emu", ids: items }],
    ["an emulator without its item", emu("G", { apps_read: { kind: "live", at_ms: 1 } }), idle, { kind: "none" }],
  ])("ends %s", (_, d, busy, end) => {
    expect(rowEnd(d as ViewDevice, report([], [], tools, items), {}, busy as never)).toEqual(end);
  });
});

describe("a device's context menu", () => {
  const path = "/Users/u/.android/avd/E.avd";
  const r = report([], [], [tool("simulator:delete:A", GB), tool("simulator:erase:A", GB), tool("simulator:unavailable", GB)], [path, `${path}/snapshots/default_boot`]);
  const lines = (d: ViewDevice, busy = idle, removed: Record<string, unknown> = {}) =>
    deviceMenu(d, r, removed, busy as never).map((l) => (l === null ? "—" : `${l.label}${l.disabled ? " (off)" : ""}${l.danger ? " !" : ""}`));

  it.each([
    ["an emulator off", emu("E"), ["Show in file manager", "Copy path", "—", "Read apps", "Delete Quick Boot state…", "Delete emulator… !"]],
    [
      "a running emulator",
      emu("E", { state: "running", apps_read: { kind: "live", at_ms: 1 } }),
      ["Show in file manager", "Copy path", "—", "Read apps again (off)", "Delete Quick Boot state… (off)", "Delete emulator… (off) !"],
    ],
    ["a simulator", sim("A"), ["Show in file manager", "Copy path", "—", "Erase content and settings…", "Delete simulator… !"]],
    ["an unavailable simulator", sim("B", { state: "unavailable", path: null }), ["Delete unavailable simulators… !"]],
    ["a phone without a path", { ...sim("X"), id: "phone-1", kind: "phone", path: null }, []],
  ])("for %s", (_, d, want) => {
    expect(lines(d)).toEqual(want);
  });

  it("no longer offers a Quick Boot state moved away in this session", () => {
    const removed = { [`${path}/snapshots/default_boot`]: "trash" };
    expect(lines(emu("E"), idle, removed)).toEqual(["Show in file manager", "Copy path", "—", "Read apps", "Delete emulator… !"]);
  });

  it("hands the right sheet to each item", () => {
    const acts = deviceMenu(emu("E"), r, {}, idle as never).filter((l) => l !== null);
    expect(acts.map((l) => l!.act)).toEqual([
      { kind: "reveal" },
      { kind: "copy" },
      { kind: "read" },
      { kind: "sheet", sheet: "emu", ids: [`${path}/snapshots/default_boot`] },
      { kind: "sheet", sheet: "emu", ids: [path] },
    ]);
  });
});

describe("a device's panel", () => {
  it.each([
    ["an emulator off, never read", emu("E"), idle, { review: false, failed: null, button: { kind: "read", label: "Read apps", disabled: false } }],
    [
      "an emulator whose last read failed",
      emu("E", { apps_read: { kind: "earlier", at_ms: 1, started: true }, read_error: "adb crashed" }),
      idle,
      { review: true, failed: "adb crashed", button: { kind: "read", label: "Read again", disabled: false } },
    ],
    ["an unreadable emulator keeps its reason alone", emu("E", { apps_read: { kind: "unreadable", why: "x" }, read_error: "x" }), idle, { review: true, failed: null }],
    ["a running emulator has no button", emu("E", { state: "running", apps_read: { kind: "live", at_ms: 1 } }), idle, { button: null }],
    ["the emulator being read can be stopped", emu("E"), { emu: { name: "E", step: "reading" }, scan: null }, { text: "Reading apps…", button: { kind: "stop" } }],
  ])("%s", (_, d, busy, want) => {
    expect(readStatus(d, busy as never, "apps text")).toMatchObject(want);
  });

  const phone = { ...sim("X"), id: "phone-1", kind: "phone" } as ViewDevice;
  const r = report([], [], [tool("phone:app:phone-1:com.a", MB), tool("phone:app:phone-1:com.b", MB, null)]);
  it.each([
    ["an uninstallable phone app", phone, { id: "com.a", bytes: 5 }, {}, { kind: "uninstall", id: "phone:app:phone-1:com.a" }],
    ["a phone app uninstalled in this session", phone, { id: "com.a", bytes: 5 * MB }, { "phone:app:phone-1:com.a": true }, { kind: "size", text: "5 MB", title: null }],
    ["a phone app without action", phone, { id: "com.b", bytes: 2 * MB, data_bytes: MB }, {}, { kind: "size", text: "3 MB", title: "1 MB of it is the app’s data" }],
    ["an app of no size", sim("A"), { id: "com.a" }, {}, { kind: "none" }],
  ])("ends %s", (_, d, app, removed, want) => {
    expect(appEnd(d, app, r, removed)).toEqual(want);
  });
});

describe("a runtime's row", () => {
  it.each([
    ["unused", runtime("a", GB, 0, null), "no simulator uses it · never used"],
    ["used by one", runtime("a", GB, 1, Date.now() - 5000), "1 simulator uses it · used just now"],
    ["used by three", runtime("a", GB, 3, null), "3 simulators use it · never used"],
  ])("%s reads %j", (_, r, text) => {
    expect(runtimeContext(r, Date.now())).toBe(text);
  });

  it("offers delete, else the reason it can't be", () => {
    const r = report([], [], [tool("simulator:runtime:a", GB), tool("simulator:runtime:b", GB, null, ["in use by Xcode"])]);
    expect(runtimeEnd(runtime("a", GB), r, {})).toEqual({ kind: "delete", id: "simulator:runtime:a" });
    expect(runtimeEnd(runtime("b", GB), r, {})).toEqual({ kind: "reason", text: "In use by Xcode" });
    expect(runtimeEnd(runtime("c", GB), r, {})).toEqual({ kind: "none" });
  });
});
