import { describe, expect, it, vi } from "vitest";
import type { Offer } from "../records";
import { defaultCleanSelection } from "../items";
import { itemOf, reportOf } from "./testing/fixtures";
import { disposeAfterEach, launch } from "./testing/launch";
import { settle } from "./testing/scripted";

disposeAfterEach();

const ITEM = "/Users/u/code/a/node_modules";
const TREE = "/Users/u/code/a-wt";

const held = reportOf(10, {
  artifacts: [itemOf(ITEM, 1e9)],
  worktrees: [{ path: TREE } as never, { path: TREE + "2" } as never],
  projects: [{ folder: "/Users/u/gone" } as never],
});

function offerOf(patch: Partial<Offer>): Offer {
  return { source: "ready", label: "", paths: [], worktrees: [], sessions: [], batches: [], at_ms: 1, scan_at_ms: 10, bytes: 0, ...patch };
}

async function withOffer() {
  const app = await launch({ report: held, auto: { take_offer: undefined } });
  return app;
}

describe("offers", () => {
  it.each([
    ["report items", offerOf({ paths: [ITEM, "/not/in/report"] }), "storage", "clean", [ITEM]],
    ["one worktree", offerOf({ worktrees: [TREE] }), "worktrees", "wt", [TREE]],
    ["several worktrees", offerOf({ worktrees: [TREE, TREE + "2"] }), "worktrees", "tidy", [TREE, TREE + "2"]],
    ["sessions", offerOf({ sessions: ["/Users/u/gone"] }), "sessions", "purge", ["/Users/u/gone"]],
  ])("an offer of %s opens its sheet on its tab", async (_name, offer, tab, kind, ids) => {
    const a = await withOffer();
    a.bridge.emit("offer-ready");
    await settle();
    a.bridge.next("take_offer").resolve(offer);
    await settle();
    expect(a.store.get().tab).toBe(tab);
    expect(a.store.get().sheet).toMatchObject({ kind, ids, phase: "check", method: "trash" });
    expect(a.store.get().sheet?.agent).toBeUndefined();
  });

  it("an agent's offer names the agent, or 'an agent'", async () => {
    const a = await withOffer();
    void a.actions.pickUpOffer();
    await settle();
    a.bridge.next("take_offer").resolve(offerOf({ source: "agent", label: "", paths: [ITEM] }));
    await settle();
    expect(a.store.get().sheet?.agent).toBe("an agent");
  });

  it("an offer announced while a sheet is open waits until 400 ms after it closes", async () => {
    const opened: string[] = [];
    const app = await launch({ report: held, auto: { take_offer: undefined }, hooks: { sheetOpened: (s) => opened.push(s.kind) } });
    const a = app;
    a.actions.openSheet({ kind: "settings" });
    a.bridge.emit("offer-ready");
    await settle();
    expect(a.bridge.waiting("take_offer")).toHaveLength(0);
    a.actions.closeSheet();
    await vi.advanceTimersByTimeAsync(399);
    expect(a.bridge.waiting("take_offer")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    a.bridge.next("take_offer").resolve(offerOf({ paths: [ITEM] }));
    await settle();
    expect(a.store.get().sheet?.kind).toBe("clean");
    expect(opened).toEqual(["settings", "clean"]);
  });

  // The program hands an offer out once: what came in the way while it was asked for only delays it.
  it.each([
    ["a sheet opens; it appears 400 ms after the sheet closes", "sheet", 10, 400, "clean"],
    ["a sheet opens and a newer report comes; it does not appear", "sheet", 11, 400, null],
    ["a scan starts and is stopped; it appears when the scan ends", "stopped", 10, 0, "clean"],
    ["a scan starts and brings a newer report; it does not appear", "scan", 11, 0, null],
  ] as const)("an offer taken as %s", async (_name, inTheWay, reportAt, wait, shown) => {
    const a = await withOffer();
    a.bridge.emit("offer-ready");
    await settle();
    if (inTheWay === "sheet") a.actions.openSheet({ kind: "settings" });
    else void a.actions.runScan();
    await settle();
    a.bridge.next("take_offer").resolve(offerOf({ paths: [ITEM], batches: [7] }));
    await settle();
    expect(a.store.get().sheet?.kind ?? null).toBe(inTheWay === "sheet" ? "settings" : null);
    expect(a.bridge.sent()).not.toContain("acknowledge_batches");

    if (inTheWay === "sheet") {
      if (reportAt !== 10) a.actions.takeReport(reportOf(reportAt, { artifacts: [itemOf(ITEM, 1e9)] }), false);
      a.actions.closeSheet();
    } else if (inTheWay === "stopped") {
      a.actions.stopScan();
      a.bridge.next("start_scan").reject("operation was cancelled");
    } else {
      a.bridge.next("start_scan").resolve(reportOf(reportAt, { artifacts: [itemOf(ITEM, 1e9)] }));
    }
    await settle();
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(a.store.get().sheet).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(a.store.get().sheet?.kind ?? null).toBe(shown);
    if (shown) expect(a.store.get().sheet?.ids).toEqual([ITEM]);
    // Its batches are acknowledged once, shown or not, and the program is not asked again.
    expect(a.bridge.argsOf("acknowledge_batches")).toEqual([{ batches: [7] }]);
    expect(a.bridge.sent().filter((n) => n === "take_offer")).toHaveLength(1);
    a.store.set({ sheet: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(a.bridge.argsOf("acknowledge_batches")).toHaveLength(1);
  });

  it("an offer for another report only acknowledges its batches", async () => {
    const a = await withOffer();
    void a.actions.pickUpOffer();
    await settle();
    a.bridge.next("take_offer").resolve(offerOf({ scan_at_ms: 9, paths: [ITEM], batches: [4, 5] }));
    await settle();
    expect(a.store.get().sheet).toBeNull();
    expect(a.bridge.next("acknowledge_batches").args).toEqual({ batches: [4, 5] });
    const toast = a.store.get().toast!;
    expect(toast.text).toBe("Your rules moved some folders to the Trash");
    toast.action!.act();
    expect(a.store.get().sheet).toEqual({ kind: "history", hq: "", hf: "all" });
  });

  it("nothing is taken while a scan runs, during the onboarding or without a report", async () => {
    const a = await withOffer();
    a.store.set({ onb: true });
    await a.actions.pickUpOffer();
    a.store.set({ onb: false, report: null });
    await a.actions.pickUpOffer();
    expect(a.bridge.sent()).not.toContain("take_offer");
  });

  it("an item already removed is not offered again", async () => {
    const a = await withOffer();
    a.store.set({ removed: { [ITEM]: "succeeded" } });
    void a.actions.pickUpOffer();
    await settle();
    a.bridge.next("take_offer").resolve(offerOf({ paths: [ITEM] }));
    await settle();
    expect(a.store.get().sheet).toBeNull();
  });
});

describe("space checks", () => {
  it("one without a batch is announced once per page; a second short check of one batch is not", async () => {
    const a = await launch({ report: held });
    const check = (batch: number | null, change: number) => ({ batch, short: true, free_change: change, deleted_bytes: 5e9 });
    a.bridge.emit("space-check", check(null, -4));
    expect(a.store.get().toast?.text).toBe("Deleted, but only 0 B came back");
    a.actions.dismissToast();
    a.bridge.emit("space-check", check(null, 1e9));
    expect(a.store.get().toast).toBeNull();
    a.bridge.emit("space-check", check(3, 2e9));
    expect(a.store.get().toast?.text).toBe("Deleted, but only 2.0 GB came back");
    a.actions.dismissToast();
    a.bridge.emit("space-check", check(3, 2e9));
    expect(a.store.get().toast).toBeNull();
    expect(a.store.get().space).toMatchObject({ batch: 3 });
    a.bridge.emit("space-check", { batch: 8, short: false, free_change: 5e9 });
    expect(a.store.get().toast).toBeNull();
  });

  it("'Why?' opens the last clean-up's result, else the history", async () => {
    const a = await launch({ report: held });
    a.bridge.emit("space-check", { batch: 1, short: true, free_change: 0 });
    a.store.get().toast!.action!.act();
    expect(a.store.get().sheet?.kind).toBe("history");
    a.store.set({ sheet: null, done: { entries: [] } });
    a.actions.explainSpace();
    expect(a.store.get().sheet?.kind).toBe("result");
  });
});

describe("global events", () => {
  it("an automatic report waits until no sheet is open, then is taken without a toast", async () => {
    let asked = 0;
    const a = await launch({ auto: { last_report: () => (++asked === 1 ? held : reportOf(11)) } });
    a.actions.openSheet({ kind: "settings" });
    a.bridge.emit("report-changed", { auto: true });
    await settle();
    expect(asked).toBe(1);
    a.actions.closeSheet();
    await settle();
    expect(asked).toBe(2);
    expect(a.store.get().report?.generated_at_ms).toBe(11);
    expect(a.store.get().toast).toBeNull();
    a.bridge.emit("report-changed", { auto: false });
    a.store.set({ hover: "x" });
    await settle();
    expect(asked).toBe(2);
  });

  it("end with the store: its subscriptions and the window's listeners go", async () => {
    const a = await launch({ report: held, auto: { take_offer: undefined } });
    const events = ["offer-ready", "tray-scan", "tray-clean", "open-tab", "space-check", "report-changed", "search-hits"];
    for (const event of events) expect(a.bridge.listeners(event), event).toBe(1);
    a.dispose();
    for (const event of events) expect(a.bridge.listeners(event), event).toBe(0);
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(a.bridge.sent()).not.toContain("take_offer");
  });

  it("a store given up while its subscriptions are being made ends them as they come", async () => {
    const a = await launch({ settings: new Error("no settings, so start-up subscribed nothing") });
    const subscribing = a.actions.listenToEvents();
    a.dispose();
    await subscribing;
    expect(a.bridge.listeners("offer-ready")).toBe(0);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(a.bridge.sent()).not.toContain("take_offer");
  });

  it("events whose payload is missing or malformed change nothing", async () => {
    const a = await launch({ report: held });
    void a.actions.startScan();
    await settle();
    const before = a.store.get();
    for (const event of ["scan-progress", "space-check", "report-changed", "open-tab", "emulator-read"]) {
      for (const payload of [null, 7, "x"]) a.bridge.emit(event, payload);
    }
    await settle();
    expect(a.store.get().scan).toEqual(before.scan);
    expect(a.store.get().space).toBeNull();
    expect(a.store.get().tab).toBe("storage");
  });

  it.each([
    ["worktrees", null, "worktrees"],
    ["analytics", null, "storage"],
    ["sessions", { kind: "settings" }, "storage"],
  ])("open-tab %s with sheet %j shows %s", async (tab, sheet, shown) => {
    const a = await launch({ report: held });
    a.store.set({ sheet });
    a.bridge.emit("open-tab", tab);
    expect(a.store.get().tab).toBe(shown);
  });

  it("tray-clean opens the clean-up of the default selection, and nothing while busy", async () => {
    const a = await launch({ report: held, hooks: { defaultCleanSelection } });
    a.setItems([
      { id: "/small", bytes: 1, verdict: "ready", selKind: "artifact" },
      { id: "/big", bytes: 9, verdict: "ready", selKind: "artifact" },
      { id: "/off", bytes: 20, verdict: "ready", selKind: "artifact" },
      { id: "/rev", bytes: 50, verdict: "review", selKind: "cache" },
      { id: "/tool", bytes: 90, verdict: "ready", selKind: "tool" },
    ]);
    a.store.set({ sel: { "/off": false }, inc: { "/rev": true }, tab: "devices" });
    a.actions.openSheet({ kind: "settings" });
    a.bridge.emit("tray-clean");
    expect(a.store.get().sheet?.kind).toBe("settings");
    a.actions.closeSheet();
    a.bridge.emit("tray-clean");
    expect(a.store.get().tab).toBe("storage");
    expect(a.store.get().sheet).toMatchObject({ kind: "clean", ids: ["/big", "/small", "/rev"] });
  });
});
