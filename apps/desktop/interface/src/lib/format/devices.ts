// What the Devices view and the emulator read share about a report's devices.
import { translate } from "../i18n/translate";
import { emulatorReason } from "./emulator";
import { lastComponent } from "./paths";
import { dayTime } from "./time";

export interface DeviceApp {
  id?: string;
  tool?: string | null;
  project?: { name: string; root?: string; exists: boolean } | null;
}

export type AppsRead =
  | { kind: "live"; at_ms: number }
  | { kind: "earlier"; at_ms: number; started: boolean }
  | { kind: "never" }
  | { kind: "unreadable"; why: string }
  | { kind: string };

export interface Device {
  id: string;
  kind?: string;
  name: string;
  state?: string;
  path?: string | null;
  bytes?: number;
  last_used_ms?: number | null;
  apps_read?: AppsRead | null;
  apps?: DeviceApp[];
}

export interface Runtime {
  id: string;
  bytes?: number;
  last_used_ms?: number | null;
}

// The parts of a scan report these helpers read.
export interface DevicesOfReport {
  devices?: { devices?: Device[]; runtimes?: Runtime[] } | null;
  tools?: { id: string }[];
  device_items?: { path: string }[];
}

const SIMULATOR = "simulator:";
const QUICK_BOOT = "/snapshots/default_boot";
const SMALL_BYTES = 60_000_000;

// The report's devices and simulator runtimes; empty when missing.
export function reportDevices(report: DevicesOfReport | null | undefined): Device[] {
  return report?.devices?.devices ?? [];
}

export function reportRuntimes(report: DevicesOfReport | null | undefined): Runtime[] {
  return report?.devices?.runtimes ?? [];
}

// A device with no apps, under 60 MB and not running: kept behind the "more" switch.
export function isSmallDevice(d: Device): boolean {
  return (d.apps?.length ?? 0) === 0 && (d.bytes ?? 0) < SMALL_BYTES && d.state !== "running";
}

export function simulatorId(udid: string): string {
  return SIMULATOR + udid;
}

export function emulatorId(name: string): string {
  return "emulator:" + name;
}

// The UDID of a simulator; null for any other device.
export function udidOf(d: Device): string | null {
  return d.id.startsWith(SIMULATOR) ? d.id.slice(SIMULATOR.length) : null;
}

// The tool-entry id that deletes the device: the unavailable simulators' entry for an unavailable
// simulator, else its own; null for a device that is not a simulator.
export function deleteEntryId(d: Device): string | null {
  const udid = udidOf(d);
  if (udid === null) return null;
  return d.state === "unavailable" ? "simulator:unavailable" : `simulator:delete:${udid}`;
}

export function eraseEntryId(d: Device): string | null {
  const udid = udidOf(d);
  return udid === null ? null : `simulator:erase:${udid}`;
}

export function runtimeEntryId(r: Runtime): string {
  return `simulator:runtime:${r.id}`;
}

// The report's tool entry with `id`, if any.
export function toolEntry<T extends { id: string }>(
  report: { tools?: T[] } | null | undefined,
  id: string | null,
): T | undefined {
  return id === null ? undefined : report?.tools?.find((t) => t.id === id);
}

// The device's own cleanable folder among the report's device items.
export function deviceItem(report: DevicesOfReport | null | undefined, d: Device) {
  return d.path ? report?.device_items?.find((i) => i.path === d.path) : undefined;
}

// The device's Quick Boot state among the report's device items.
export function quickBootItem(report: DevicesOfReport | null | undefined, d: Device) {
  return d.path ? report?.device_items?.find((i) => i.path === d.path + QUICK_BOOT) : undefined;
}

// Whether the device is picked: its delete entry, the unavailable simulators' entry for an
// unavailable simulator, or its path.
export function isDeviceSelected(d: Device, selected: ReadonlySet<string>): boolean {
  const entry = deleteEntryId(d);
  return (entry !== null && selected.has(entry)) || (!!d.path && selected.has(d.path));
}

// The label of a device item: "Quick Boot state of <name>" for a Quick Boot path, else the name
// alone; the name of the device at that folder, or the folder's name without ".avd".
export function deviceItemLabel(report: DevicesOfReport | null | undefined, path: string): string {
  const quickBoot = path.endsWith(QUICK_BOOT);
  const folder = quickBoot ? path.slice(0, -QUICK_BOOT.length) : path;
  const device = reportDevices(report).find((d) => d.path === folder);
  const name = device?.name ?? lastComponent(folder).replace(/\.avd$/, "");
  return quickBoot ? translate("Quick Boot state of {name}", { name }) : name;
}

export interface AppSummary {
  projects: { name: string; exists: boolean }[];
  tools: string[];
  others: number;
}

// A device's apps summed up: the distinct projects they belong to, the distinct tools that
// installed them, and how many belong to neither.
export function appSummary(d: Device): AppSummary {
  const projects = new Map<string, { name: string; exists: boolean }>();
  const tools = new Set<string>();
  let others = 0;
  for (const app of d.apps ?? []) {
    const project = app.project;
    if (project) projects.set(project.root ?? project.name, { name: project.name, exists: project.exists });
    else if (app.tool) tools.add(app.tool);
    else others += 1;
  }
  return { projects: [...projects.values()], tools: [...tools], others };
}

// How the device's apps were read, or "" for a kind the interface doesn't tell.
export function appsReadText(d: Device, now: number = Date.now()): string {
  const read = d.apps_read;
  switch (read?.kind) {
    case "live":
      return translate("read now, while it runs");
    case "earlier": {
      const r = read as { at_ms: number; started: boolean };
      const when = dayTime(r.at_ms, now);
      return r.started
        ? translate("read {when} by starting it for a moment", { when })
        : translate("read {when}, while it ran", { when });
    }
    case "never":
      return translate("apps not read yet");
    case "unreadable":
      return emulatorReason((read as { why: string }).why);
    default:
      return "";
  }
}

// Devices in the view's order: "big" largest first; "old" least recently used first (never used
// before all), equal times largest first.
export function sortDevices(devices: readonly Device[], order: "big" | "old"): Device[] {
  const bytes = (a: Device, b: Device) => (b.bytes ?? 0) - (a.bytes ?? 0);
  if (order === "big") return [...devices].sort(bytes);
  const used = (d: Device) => d.last_used_ms ?? -Infinity;
  return [...devices].sort((a, b) => used(a) - used(b) || bytes(a, b));
}
