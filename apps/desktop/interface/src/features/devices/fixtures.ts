// Small reports of devices, runtimes and tool items for the Devices view's tests.
import type { ScanReport, ToolEntry } from "../../lib/records";
import type { ViewDevice, ViewRuntime } from "./model";

const GB = 1e9;

export function tool(id: string, bytes: number, action: unknown = { kind: "command" }, reasons: string[] = []): ToolEntry {
  return {
    id,
    tool: "xcrun",
    label: id,
    path: null,
    bytes,
    action,
    fingerprint: "",
    last_used_ms: null,
    assessment: { target: id, operation: "tool", risk: "review", reasons: reasons.map((detail) => ({ detail })), evidence_at_ms: 0 } as never,
  };
}

export const sim = (udid: string, patch: Partial<ViewDevice> = {}): ViewDevice => ({
  id: `simulator:${udid}`,
  kind: "simulator",
  platform: "ios",
  name: udid,
  os: "iOS 18.1",
  state: "off",
  path: `/Users/u/Library/Developer/CoreSimulator/Devices/${udid}`,
  bytes: 2 * GB,
  last_used_ms: null,
  apps_read: { kind: "disk" },
  apps: [{ id: "com.x.app", project: { name: "app", root: "/Users/u/code/app", exists: true } }],
  ...patch,
});

export const emu = (name: string, patch: Partial<ViewDevice> = {}): ViewDevice => ({
  id: `emulator:${name}`,
  kind: "emulator",
  platform: "android",
  name,
  os: "Android 15",
  state: "off",
  path: `/Users/u/.android/avd/${name}.avd`,
  bytes: 4 * GB,
  apps_read: { kind: "never" },
  apps: [],
  ...patch,
});

export const runtime = (id: string, bytes: number, devices = 0, last_used_ms: number | null = null): ViewRuntime => ({
  id,
  identifier: `com.apple.CoreSimulator.SimRuntime.${id}`,
  name: id,
  bytes,
  devices,
  last_used_ms,
});

export function report(devices: ViewDevice[], runtimes: ViewRuntime[] = [], tools: ToolEntry[] = [], deviceItems: string[] = []): ScanReport {
  return {
    tools,
    devices: { devices, runtimes },
    device_items: deviceItems.map((path) => ({ path })),
  } as unknown as ScanReport;
}

