import { describe, expect, it, vi } from "vitest";
import { stageText } from "../items";
import { progressFraction } from "./index";
import { itemOf, reportOf, settingsOf } from "./testing/fixtures";
import { disposeAfterEach, launch } from "./testing/launch";
import { settle } from "./testing/scripted";

disposeAfterEach();

async function started(options: Parameters<typeof launch>[0] = {}) {
  const app = await launch(options);
  return app;
}

describe("start-up", () => {
  it("takes a held report without a toast and starts no scan", async () => {
    const a = await started({ report: reportOf(7, { artifacts: [itemOf("/Users/u/code/a/node_modules", 5e9)] }) });
    expect(a.store.get().report?.generated_at_ms).toBe(7);
    expect(a.store.get().toast).toBeNull();
    expect(a.bridge.sent()).not.toContain("start_scan");
    expect(a.bridge.sent()).toContain("discard_all_previews");
    expect(a.store.get().intro).toBe(true);
    await vi.advanceTimersByTimeAsync(1900);
    expect(a.store.get().intro).toBe(false);
  });

  it("without a held report starts an ordinary scan that reads no emulators", async () => {
    const a = await started();
    expect(a.bridge.next("start_scan").args).toEqual({ readEmulators: false });
    expect(a.store.get().scan).toMatchObject({ first: true, quiet: false, progress: 0, stage: null });
  });

  it("a failed get_settings leaves the window empty", async () => {
    const a = await started({ settings: new Error("settings are broken") });
    expect(a.store.get().settings).toBeNull();
    expect(a.store.get().report).toBeNull();
    expect(a.bridge.sent()).not.toContain("start_scan");
    expect(a.bridge.sent()).not.toContain("policy");
  });

  it("shows the onboarding and starts nothing without scan folders", async () => {
    const a = await started({ settings: settingsOf({ roots: [] }), report: reportOf(3) });
    expect(a.store.get().onb).toBe(true);
    expect(a.store.get().report).toBeNull();
    expect(a.bridge.sent()).not.toContain("start_scan");
  });

  it("asks for an update quietly 8 s after start", async () => {
    const a = await started({ report: reportOf(1) });
    expect(a.bridge.sent()).not.toContain("check_update");
    await vi.advanceTimersByTimeAsync(8000);
    a.bridge.next("check_update").resolve({ enabled: true, current: "1.4.0", available: "1.5.0", notes: null, error: null });
    await settle();
    expect(a.store.get().toast?.text).toBe("Quorvel 1.5.0 is ready");
    expect(a.store.get().toast?.action?.label).toBe("Install");
  });
});

describe("scan numbers and marks", () => {
  it("clicking scan during a user scan stops it; the stop is told as such", async () => {
    const a = await started({ report: reportOf(1) });
    void a.actions.runScan({ user: true });
    await settle();
    expect(a.bridge.next("start_scan").args).toEqual({ readEmulators: true });
    void a.actions.runScan({ user: true });
    await settle();
    expect(a.bridge.waiting("cancel_scan")).toHaveLength(1);
    expect(a.bridge.waiting("start_scan")).toHaveLength(1);
    a.bridge.next("start_scan").reject("operation was cancelled");
    await settle();
    expect(a.store.get().scan).toBeNull();
    expect(a.store.get().scanError).toBeNull();
    expect(a.store.get().toast?.text).toBe("Scan stopped. Showing the earlier results.");
    expect(a.store.get().report?.generated_at_ms).toBe(1);
  });

  it("a tray scan while a scan runs does nothing", async () => {
    const a = await started();
    a.bridge.emit("tray-scan");
    await settle();
    expect(a.bridge.sent().filter((n) => n === "start_scan")).toHaveLength(1);
    expect(a.bridge.sent()).not.toContain("cancel_scan");
  });

  it("a stopped first scan says nothing was changed", async () => {
    const a = await started();
    a.actions.stopScan();
    a.bridge.next("start_scan").reject("operation was cancelled");
    await settle();
    expect(a.store.get().toast?.text).toBe("Scan stopped. Nothing was changed.");
  });

  it("a failed scan shows its error; a reply is announced with the ready bytes", async () => {
    const a = await started();
    a.bridge.next("start_scan").reject("Choose at least one folder to scan.");
    await settle();
    expect(a.store.get().scanError).toBe("Choose at least one folder to scan.");
    void a.actions.startScan();
    await settle();
    expect(a.store.get().scanError).toBeNull();
    const items = [itemOf("/Users/u/code/a/target", 2_000_000_000), itemOf("/Users/u/code/b/.venv", 9e9, "review")];
    a.bridge.next("start_scan").resolve(reportOf(2, { artifacts: items }));
    await settle();
    expect(a.store.get().toast?.text).toBe("Scan finished · 2.0 GB ready to clean");
  });

  it("a late reply and late progress of an earlier scan change nothing", async () => {
    const a = await started({ report: reportOf(1) });
    void a.actions.runScan();
    await settle();
    const earlier = a.bridge.next("start_scan");
    // Some view gave the first scan up; a second one becomes the current scan.
    a.store.set({ scan: null });
    void a.actions.runScan();
    await settle();
    const progress = { stage: "measuring", done: 1, total: 2, found: { safe: { items: 3, bytes: 30 } }, items: [] };
    earlier.resolve(reportOf(99));
    await settle();
    expect(a.store.get().report?.generated_at_ms).toBe(1);
    expect(a.store.get().scan).not.toBeNull();
    a.bridge.emit("scan-progress", progress);
    expect(a.store.get().scan?.found.ready).toEqual({ items: 3, bytes: 30 });
    a.bridge.next("start_scan").resolve(reportOf(5));
    await settle();
    expect(a.store.get().report?.generated_at_ms).toBe(5);
    expect(a.bridge.listeners("scan-progress")).toBe(0);
  });

  it("a clean-up ending during a quiet scan cancels it and one new quiet scan follows", async () => {
    const a = await started({ report: reportOf(1) });
    a.actions.rescanQuietly();
    await settle();
    expect(a.store.get().scan?.quiet).toBe(true);
    a.actions.afterCleanup();
    a.actions.afterCleanup();
    await settle();
    expect(a.bridge.sent().filter((n) => n === "cancel_scan")).toHaveLength(2);
    a.bridge.next("start_scan").reject("operation was cancelled");
    await settle();
    expect(a.store.get().scanError).toBeNull();
    expect(a.store.get().scan?.quiet).toBe(true);
    expect(a.bridge.waiting("start_scan")).toHaveLength(1);
    expect(a.bridge.next("start_scan").args).toEqual({ readEmulators: false });
    a.bridge.next("start_scan").resolve(reportOf(2));
    await settle();
    expect(a.store.get().toast).toBeNull();
    expect(a.bridge.sent().filter((n) => n === "start_scan")).toHaveLength(2);
  });

  it("a clean-up during a user scan lets it finish, then scans quietly", async () => {
    const a = await started({ report: reportOf(1) });
    void a.actions.startScan();
    await settle();
    a.actions.afterCleanup();
    expect(a.bridge.sent()).not.toContain("cancel_scan");
    a.bridge.next("start_scan").resolve(reportOf(2));
    await settle();
    expect(a.store.get().scan?.quiet).toBe(true);
  });

  it("a folder change during a scan wins over a due quiet rescan", async () => {
    const a = await started({ report: reportOf(1), auto: { save_settings: (args: Record<string, unknown>) => args.settings } });
    a.actions.rescanQuietly();
    await settle();
    a.actions.afterCleanup();
    await a.actions.addFolders("scan", ["/Users/u/more"]);
    a.bridge.next("start_scan").reject("operation was cancelled");
    await settle();
    expect(a.store.get().scan?.quiet).toBe(false);
    expect(a.bridge.waiting("start_scan")).toHaveLength(1);
  });

  it("without the rescan after clean-up the report is marked stale", async () => {
    const a = await started({ report: reportOf(1), settings: settingsOf({ rescan_after_cleanup: false }) });
    a.actions.afterCleanup();
    expect(a.store.get().stale).toBe(true);
    expect(a.bridge.sent()).not.toContain("start_scan");
  });
});

describe("a scan asked for during the interface's quiet rescan", () => {
  type Launched = Awaited<ReturnType<typeof started>>;
  const asks: [string, (a: Launched) => void, { readEmulators: boolean }][] = [
    ["the empty view's Scan now", (a) => void a.actions.runScan({ user: true }), { readEmulators: true }],
    ["the tray's Scan or a quorvel://scan link", (a) => a.bridge.emit("tray-scan"), { readEmulators: true }],
    ["the Storage view's scan button", (a) => void a.actions.startScan(), { readEmulators: false }],
  ];
  const replies: [string, (call: { resolve(v: unknown): void; reject(e: string): void }) => void][] = [
    ["a late 'cancelled'", (call) => call.reject("operation was cancelled")],
    ["a late report", (call) => call.resolve(reportOf(2))],
    ["a failure", (call) => call.reject("git could not run")],
  ];
  const cases = asks.flatMap(([ask, act, args]) => replies.map(([reply, answer]) => [ask, reply, act, answer, args] as const));

  it.each(cases)("%s, the quiet scan ending with %s: the quiet scan is cancelled and the asked one runs", async (_ask, _reply, act, answer, args) => {
    const a = await started({ report: reportOf(1) });
    a.actions.rescanQuietly();
    await settle();
    const quiet = a.bridge.next("start_scan");
    act(a);
    act(a);
    await settle();
    expect(a.bridge.sent().filter((n) => n === "cancel_scan").length).toBeGreaterThan(0);
    expect(a.bridge.waiting("start_scan")).toEqual([quiet]);
    answer(quiet);
    await settle();
    expect(a.store.get().toast?.text ?? "").not.toMatch(/Scan stopped/);
    expect(a.bridge.waiting("start_scan").map((c) => c.args)).toEqual([args]);
    expect(a.store.get().scan).toMatchObject({ quiet: false });
    expect(a.store.get().scanError).toBeNull();
    a.bridge.next("start_scan").resolve(reportOf(3));
    await settle();
    expect(a.store.get().report?.generated_at_ms).toBe(3);
    expect(a.bridge.sent().filter((n) => n === "start_scan")).toHaveLength(2);
  });
});

describe("scan progress", () => {
  it.each([
    ["agents", 0, 0, 0.035],
    ["processes", 3, 9, 0.245],
    ["measuring", 1, 1, 0.315],
    ["assessing", 0, 0, 0.35],
    ["assessing", 1, 2, 0.675],
    ["devices", 5, 5, 0.04],
    ["emulators", 0, 1, 0.04],
  ])("%s %i/%i is %f", (stage, done, total, fraction) => {
    expect(progressFraction({ stage: stage as never, done, total })).toBeCloseTo(fraction, 10);
  });

  it.each([
    ["devices", "Looking at simulators and emulators"],
    ["emulators", "Reading apps on emulators"],
    ["measuring", "Measuring sizes"],
  ])("%s after assessing at 0.8 leaves 0.8 and reads %s", async (stage, text) => {
    const a = await started();
    a.bridge.emit("scan-progress", { stage: "assessing", done: 9, total: 13, found: {}, items: [] });
    a.bridge.emit("scan-progress", { stage, done: 0, total: 1, found: {}, items: [] });
    const scan = a.store.get().scan!;
    expect(scan.progress).toBeCloseTo(0.8, 10);
    expect(stageText(scan.stage)).toBe(text);
  });

  it("keeps counts per verdict, appends items and never moves back", async () => {
    const a = await started();
    const found = (ready: number) => ({ agent_data_bytes: 1, safe: { items: ready, bytes: ready * 10 }, review: { items: 1, bytes: 4 } });
    a.bridge.emit("scan-progress", { stage: "assessing", done: 1, total: 2, found: found(1), items: [{ path: "/x", kind: "target", bytes: 10, risk: "safe" }] });
    a.bridge.emit("scan-progress", { stage: "devices", done: 0, total: 1, found: found(2), items: [{ path: "/y", kind: "cache", bytes: 4, risk: "review" }] });
    const scan = a.store.get().scan!;
    expect(scan.stage).toBe("devices");
    expect(scan.progress).toBeCloseTo(0.675);
    expect(scan.found).toEqual({ ready: { items: 2, bytes: 20 }, review: { items: 1, bytes: 4 }, blocked: { items: 0, bytes: 0 }, unknown: { items: 0, bytes: 0 } });
    expect(scan.items.map((i) => [i.path, i.verdict])).toEqual([["/x", "ready"], ["/y", "review"]]);
  });
});
