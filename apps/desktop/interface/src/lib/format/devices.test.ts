// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  appSummary,
  appsReadText,
  deleteEntryId,
  deviceItem,
  deviceItemLabel,
  type Device,
  emulatorReason,
  eraseEntryId,
  isDeviceSelected,
  isSmallDevice,
  quickBootItem,
  reportDevices,
  reportRuntimes,
  runtimeEntryId,
  sortDevices,
  toolEntry,
} from "./index";

const AVD = "/home/al/.android/avd/Pixel_8.avd";
const pixel: Device = { id: "emulator:Pixel_8", kind: "emulator", name: "Pixel 8", path: AVD, bytes: 9e9 };
const iphone: Device = { id: "simulator:AAA-1", kind: "simulator", name: "iPhone 16", state: "off", path: "/sim/AAA-1", bytes: 5e9 };
const gone: Device = { id: "simulator:BBB-2", kind: "simulator", name: "iPhone 8", state: "unavailable", bytes: 1e6 };
const report = {
  devices: { devices: [pixel, iphone, gone], runtimes: [{ id: "ios-17", bytes: 7e9 }] },
  tools: [{ id: "simulator:delete:AAA-1" }, { id: "simulator:unavailable" }, { id: "simulator:runtime:ios-17" }],
  device_items: [{ path: AVD }, { path: AVD + "/snapshots/default_boot" }],
};

describe("a report's devices", () => {
  it("reads empty lists from a report without devices", () => {
    expect(reportDevices({})).toEqual([]);
    expect(reportRuntimes(null)).toEqual([]);
    expect(reportRuntimes(report)).toHaveLength(1);
  });

  it.each([
    [{ ...iphone, apps: [], bytes: 59_999_999 }, true],
    [{ ...iphone, apps: [], bytes: 60_000_000 }, false],
    [{ ...iphone, apps: [{ id: "x" }], bytes: 1 }, false],
    [{ ...iphone, bytes: 1, state: "running" }, false],
  ])("%# small: %s", (d, small) => {
    expect(isSmallDevice(d)).toBe(small);
  });

  it("finds the tool entries and items that act on a device", () => {
    expect(toolEntry(report, deleteEntryId(iphone))?.id).toBe("simulator:delete:AAA-1");
    expect(toolEntry(report, deleteEntryId(gone))?.id).toBe("simulator:unavailable");
    expect(eraseEntryId(iphone)).toBe("simulator:erase:AAA-1");
    expect(deleteEntryId(pixel)).toBeNull();
    expect(toolEntry(report, runtimeEntryId({ id: "ios-17" }))).toBeDefined();
    expect(deviceItem(report, pixel)?.path).toBe(AVD);
    expect(quickBootItem(report, pixel)?.path).toBe(AVD + "/snapshots/default_boot");
    expect(quickBootItem(report, iphone)).toBeUndefined();
  });

  it.each([
    [iphone, ["simulator:delete:AAA-1"], true],
    [iphone, ["/sim/AAA-1"], true],
    [iphone, ["simulator:unavailable"], false],
    [gone, ["simulator:unavailable"], true],
    [pixel, [AVD], true],
    [pixel, [AVD + "/snapshots/default_boot"], false],
  ])("%# selected: %s", (d, picked, selected) => {
    expect(isDeviceSelected(d, new Set(picked))).toBe(selected);
  });

  it.each([
    [AVD + "/snapshots/default_boot", "Quick Boot state of Pixel 8"],
    [AVD, "Pixel 8"],
    ["/home/al/.android/avd/Old_Tab.avd/snapshots/default_boot", "Quick Boot state of Old_Tab"],
    ["/home/al/.android/avd/Old_Tab.avd", "Old_Tab"],
  ])("labels %s", (path, label) => {
    expect(deviceItemLabel(report, path)).toBe(label);
  });

  it("sums a device's apps up by project, tool and the rest", () => {
    const apps = [
      { project: { name: "shop", root: "/p/shop", exists: true } },
      { project: { name: "shop", root: "/p/shop", exists: true } },
      { project: { name: "shop", root: "/old/shop", exists: false } },
      { tool: "Expo Go" },
      { tool: "Expo Go" },
      {},
      { project: null, tool: null },
    ];
    expect(appSummary({ ...pixel, apps })).toEqual({
      projects: [
        { name: "shop", exists: true },
        { name: "shop", exists: false },
      ],
      tools: ["Expo Go"],
      others: 2,
    });
  });

  it.each([
    ["big", ["Pixel 8", "iPhone 16", "iPhone 8"]],
    ["old", ["Pixel 8", "iPhone 8", "iPhone 16"]],
  ] as const)("orders %s", (order, names) => {
    const used = [
      { ...pixel, last_used_ms: undefined },
      { ...iphone, last_used_ms: 2000 },
      { ...gone, last_used_ms: 1000 },
    ];
    expect(sortDevices(used, order).map((d) => d.name)).toEqual(names);
  });

  it("puts never used devices first, the larger before the smaller", () => {
    const never = [{ ...gone }, { ...pixel }, { ...iphone, last_used_ms: 5 }];
    expect(sortDevices(never, "old").map((d) => d.name)).toEqual(["Pixel 8", "iPhone 8", "iPhone 16"]);
  });
});

describe("how apps were read", () => {
  const now = new Date(2026, 9, 15, 12, 0).getTime();
  const earlier = new Date(2026, 9, 15, 9, 30).getTime();

  it.each([
    [{ kind: "live", at_ms: earlier }, "read now, while it runs"],
    [{ kind: "earlier", at_ms: earlier, started: true }, "read Today, 09:30 by starting it for a moment"],
    [{ kind: "earlier", at_ms: earlier, started: false }, "read Today, 09:30, while it ran"],
    [{ kind: "never" }, "apps not read yet"],
    [{ kind: "unreadable", why: "adb's server is not running" }, "adb isn’t running"],
    [{ kind: "unreadable", why: "adb crashed" }, "adb crashed"],
    [{ kind: "disk" }, ""],
    [null, ""],
  ])("%j reads %j", (appsRead, text) => {
    expect(appsReadText({ ...pixel, apps_read: appsRead }, now)).toBe(text);
  });

  it.each([
    ["cancelled", "Stopped"],
    ["no free emulator port", "No free emulator port"],
    ["the emulator did not finish starting in time", "It didn’t finish starting in time"],
    ["cancelled.", "cancelled."],
    ["Cancelled", "Cancelled"],
  ])("reason %j reads %j", (message, text) => {
    expect(emulatorReason(message)).toBe(text);
  });
});
