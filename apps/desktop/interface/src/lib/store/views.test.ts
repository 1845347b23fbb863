import { describe, expect, it, vi } from "vitest";
import { itemOf, reportOf } from "./testing/fixtures";
import { disposeAfterEach, launch } from "./testing/launch";
import { settle } from "./testing/scripted";

disposeAfterEach();

async function started(auto: NonNullable<Parameters<typeof launch>[0]>["auto"] = {}, report = reportOf(1)) {
  const app = await launch({ report, auto });
  return app;
}

const preview = (planId: number) => ({ plan_id: planId, actions: [], excluded: [], total_bytes: 0, trash_dir: null, disposal: "trash" as const });

describe("sheets and tabs", () => {
  it.each([
    [{}, [7, 3]],
    [{ keepPreview: true }, [3]],
  ])("closing a clean-up sheet with %j gives up plans %j", async (options, plans) => {
    const a = await started();
    a.actions.openSheet({ kind: "tidy", preview: preview(7), base: preview(3) });
    a.actions.closeSheet(options);
    await settle();
    expect(a.bridge.argsOf("discard_preview").map((args) => args.planId)).toEqual(plans);
    expect(a.store.get().sheet).toBeNull();
  });

  it("a non-quiet scan gives up an open clean-up sheet's plans; a quiet one leaves the sheet", async () => {
    const a = await started();
    a.actions.openSheet({ kind: "clean", preview: preview(4), base: null });
    a.actions.rescanQuietly();
    await settle();
    expect(a.store.get().sheet?.kind).toBe("clean");
    expect(a.bridge.sent()).not.toContain("discard_preview");
    a.bridge.next("start_scan").resolve(reportOf(2));
    await settle();
    void a.actions.startScan();
    await settle();
    expect(a.store.get().sheet).toBeNull();
    expect(a.bridge.argsOf("discard_preview")).toEqual([{ planId: 4 }]);
  });

  it("switching tabs clears the view's state but keeps turned cards, keeps a result only while a clean-up runs, and cues the count", async () => {
    const a = await started();
    const seq = a.store.get().tween!.seq;
    a.store.set({ pop: "running", find: "x", exp: { a: true }, flip: { "/w/a": true }, done: { ids: [] }, page: "analytics" });
    a.actions.switchTab("worktrees");
    // Turned worktree cards stay turned across tab switches; opened piles close.
    expect(a.store.get()).toMatchObject({ tab: "worktrees", page: null, pop: null, find: null, exp: {}, flip: { "/w/a": true }, done: null, intro: false });
    expect(a.store.get().tween).toEqual({ tag: "wt", seq: seq + 1, from: 0 });
    a.store.set({ sweep: { ids: [] }, done: { ids: [] } });
    a.actions.switchTab("storage");
    expect(a.store.get()).toMatchObject({ done: { ids: [] }, intro: true, tween: { tag: "ov" } });
    a.actions.switchTab("storage");
    expect(a.store.get().tween!.seq).toBe(seq + 2);
  });

  it("the context menu stays inside the window", async () => {
    const a = await started();
    a.actions.openContextMenu({ x: 2000, y: -5, path: "/x" });
    expect(a.store.get().cmenu).toEqual({ x: window.innerWidth - 248, y: 8, path: "/x" });
  });

  it("a notice bar that is open closes first and hides its kind 190 ms later", async () => {
    const a = await started();
    a.store.set({ recovered: [{ id: 1 }], noticeOpen: true });
    a.actions.hideNotice("interrupted");
    expect(a.store.get()).toMatchObject({ noticeOpen: false, noticeHidden: {} });
    await vi.advanceTimersByTimeAsync(190);
    expect(a.store.get()).toMatchObject({ noticeHidden: { interrupted: true }, recovered: [] });
  });
});

describe("loads that follow the store", () => {
  it("usage loads once per report while the Sessions tab is shown, and again after a failure", async () => {
    const a = await started({ session_usage: undefined });
    expect(a.bridge.sent()).not.toContain("session_usage");
    a.actions.switchTab("sessions");
    await settle();
    a.store.set({ hover: "a" });
    expect(a.bridge.waiting("session_usage")).toHaveLength(1);
    a.bridge.next("session_usage").reject("Scan first.");
    await settle();
    a.store.set({ hover: "b" });
    a.bridge.next("session_usage").resolve({ folders: [] });
    await settle();
    a.store.set({ hover: "c" });
    expect(a.bridge.sent().filter((n) => n === "session_usage")).toHaveLength(2);
    expect(a.store.get().usage).toEqual({ folders: [] });
    // Running sessions refreshed in place are no new report.
    a.actions.togglePopover("running");
    await settle();
    a.bridge.next("refresh_running").resolve({ running_sessions: [], orphans: [] });
    await settle();
    expect(a.bridge.sent().filter((n) => n === "session_usage")).toHaveLength(2);
    a.store.set({ report: reportOf(9) });
    await settle();
    expect(a.bridge.waiting("session_usage")).toHaveLength(1);
  });

  it("insights load when the Analytics page opens and again for each new report it shows", async () => {
    const a = await started({ insights: { growth: 1 } });
    a.store.set({ report: reportOf(2) });
    expect(a.bridge.sent()).not.toContain("insights");
    a.actions.toggleAnalytics();
    await settle();
    a.store.set({ report: reportOf(3) });
    await settle();
    expect(a.bridge.sent().filter((n) => n === "insights")).toHaveLength(2);
    expect(a.store.get().insights).toEqual({ growth: 1 });
  });

  it("running sessions of a report that has gone are dropped", async () => {
    const a = await started();
    a.actions.togglePopover("running");
    a.actions.togglePopover("running");
    a.actions.togglePopover("running");
    await settle();
    expect(a.bridge.waiting("refresh_running")).toHaveLength(1);
    a.store.set({ report: reportOf(2) });
    a.bridge.next("refresh_running").resolve({ running_sessions: [{ processes: 1 }], orphans: [] });
    await settle();
    expect(a.store.get().report?.running_sessions).toEqual([]);
    expect(a.store.get().runningBusy).toBe(false);
    void a.actions.refreshRunningSessions();
    await settle();
    a.bridge.next("refresh_running").resolve({ running_sessions: [{ processes: 1 }], orphans: [] });
    await settle();
    expect(a.store.get().report?.running_sessions).toEqual([{ processes: 1 }]);
  });
});

describe("emulator reads", () => {
  const withDevice = (apps: number) =>
    reportOf(5, { devices: { devices: [{ id: "emulator:Pixel_8", name: "Pixel 8", apps: Array(apps).fill({}) }], runtimes: [] } });

  it.each([
    [{ report: withDevice(1), error: null }, "Read 1 app on Pixel 8"],
    [{ report: withDevice(3), error: null }, "Read 3 apps on Pixel 8"],
    [{ report: null, error: "cancelled" }, "Stopped"],
    [{ report: null, error: "adb's server is not running" }, "Couldn’t read the apps on Pixel_8: adb isn’t running"],
  ])("a reply %j says %j", async (reply, said) => {
    const a = await started();
    void a.actions.readEmulatorApps("Pixel_8");
    await settle();
    a.bridge.emit("emulator-read", { name: "Other", step: "booting" });
    expect(a.store.get().emu).toEqual({ name: "Pixel_8", step: "starting" });
    a.bridge.emit("emulator-read", { name: "Pixel_8", step: "booting" });
    expect(a.store.get().emu).toEqual({ name: "Pixel_8", step: "booting" });
    a.actions.stopEmulatorRead();
    a.bridge.next("read_emulator").resolve(reply);
    await settle();
    expect(a.store.get().toast?.text).toBe(said);
    expect(a.store.get().emu).toBeNull();
    expect(a.bridge.listeners("emulator-read")).toBe(0);
    if (reply.report) expect(a.store.get().report).toEqual(reply.report);
  });
});

describe("messages of the other actions", () => {
  it.each([
    [{ ok: true, free_change: 3e9, message: "" }, "3.0 GB came back"],
    [{ ok: true, free_change: -1, message: "" }, "macOS thinned what it could; the space may come back over the next minutes."],
    [{ ok: false, free_change: null, message: "" }, "macOS did not thin the snapshots: no reason given"],
    [{ ok: false, free_change: null, message: "tmutil failed" }, "macOS did not thin the snapshots: tmutil failed"],
  ])("thinning replied %j: %j", async (reply, said) => {
    const a = await started({ thin_snapshots: reply });
    await a.actions.thinLocalSnapshots(5e9);
    expect(a.store.get().toast?.text).toBe(said);
  });

  it("an update check that fails keeps the known record and tells why unless quiet", async () => {
    const a = await started();
    a.store.set({ update: { current: "1.4.0", available: null } });
    void a.actions.checkForUpdate(false);
    expect(a.store.get().update).toMatchObject({ checking: true, error: null });
    await settle();
    a.bridge.next("check_update").reject("offline");
    await settle();
    expect(a.store.get().update).toEqual({ current: "1.4.0", available: null, checking: false, error: "offline" });
    expect(a.store.get().toast).toMatchObject({ text: "Couldn’t check for updates", more: "offline" });
  });

  it("copies the versions for a bug report and marks them copied for 1.6 s", async () => {
    const report = reportOf(1, {
      agents: [
        { agent: "claude_code", version: "2.1.0", format_verified: true } as never,
        { agent: { other: "Zed" }, version: null, format_verified: false } as never,
      ],
    });
    const a = await started({ copy_text: null }, report);
    expect(await a.actions.copyVersions()).toBe(true);
    expect(a.bridge.argsOf("copy_text")[0].text).toBe(
      "Quorvel 1.4.0 · Linux 15.1\nClaude Code 2.1.0\nZed (version unknown) (read only)",
    );
    expect(a.store.get()).toMatchObject({ copied: "agents", toast: { text: "Copied versions for a bug report" } });
    await vi.advanceTimersByTimeAsync(1600);
    expect(a.store.get().copied).toBeNull();
  });

  it("a clipboard that can't be reached copies nothing and says so", async () => {
    const a = await started({ copy_text: () => { throw new Error("denied"); } });
    expect(await a.actions.copyToClipboard("x", "k", "done")).toBe(false);
    expect(a.store.get()).toMatchObject({ copied: null, toast: { text: "Couldn’t reach the clipboard. Nothing was copied." } });
  });

  it("a new report keeps only the switched-off items still in it", async () => {
    const a = await started({}, reportOf(1, { artifacts: [itemOf("/a", 1), itemOf("/b", 1)] }));
    a.store.set({ sel: { "/a": false, "/b": false } });
    a.actions.takeReport(reportOf(2, { artifacts: [itemOf("/b", 1)] }), false);
    expect(a.store.get().sel).toEqual({ "/b": false });
  });
});

describe("privacy panes and policy", () => {
  it("a pane that can't open points the way; only a forced false forbids deletion", async () => {
    const a = await started({ open_privacy_settings: () => { throw new Error("no"); } });
    await a.actions.openPrivacyPane("full_disk_access");
    expect(a.store.get().toast?.text).toBe("Open System Settings, then Privacy & Security");
    const { permanentDeleteForbidden } = await import("./state");
    expect(permanentDeleteForbidden(a.store.get().policy)).toBe(false);
    expect(permanentDeleteForbidden({ managed: { protected_paths: [], protected_names: [], allow_permanent_delete: false, allow_command_line_clean: null, allow_agent_requests: null }, settings_error: null })).toBe(true);
  });
});
