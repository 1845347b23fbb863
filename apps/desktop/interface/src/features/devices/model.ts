// What the Devices tab shows, derived from the held report and the store: the devices and runtimes
// still there, their total, the platform bar, the list in its order, the dock and the texts of a
// device's row and panel.
import {
  appSummary,
  dayTime,
  deleteEntryId,
  deviceItem,
  eraseEntryId,
  formatSize,
  isSmallDevice,
  quickBootItem,
  relativeTime,
  reportDevices,
  reportRuntimes,
  runtimeEntryId,
  sortDevices,
  toolEntry,
  type AppSummary,
  type Device,
  type Runtime,
} from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { shortReasonText } from "../../lib/messages";
import type { ScanReport, ToolEntry } from "../../lib/records";
import type { State } from "../../lib/store";
import type { DockModel } from "../../ui/dock";
import type { HeroModel } from "../storage/model";

export interface DeviceAppFull {
  id: string;
  name?: string | null;
  version?: string | null;
  debuggable?: boolean;
  installed_ms?: number | null;
  bytes?: number;
  data_bytes?: number;
  tool?: string | null;
  project?: { name: string; root?: string; exists: boolean } | null;
}

export interface ViewDevice extends Device {
  platform?: string;
  os?: string;
  launched_from?: string | null;
  read_error?: string | null;
  apps?: DeviceAppFull[];
}

export interface ViewRuntime extends Runtime {
  identifier?: string;
  name?: string;
  devices?: number;
}

type Report = Pick<ScanReport, "tools" | "device_items"> & { devices?: unknown };
type Fields = Pick<State, "report" | "removed" | "dv" | "ds" | "dMore">;

export type PlatformKey = "ios" | "watchos" | "android" | "runtimes";

export interface BarEntry {
  key: PlatformKey;
  label: string;
  bytes: number;
  // Proportional width of its segment: at least 1.
  weight: number;
}

export interface DevicesModel {
  devices: ViewDevice[];
  runtimes: ViewRuntime[];
  total: number;
  deletableRuntimes: ToolEntry[];
  unavailable: ToolEntry | undefined;
  bar: BarEntry[];
  // The rows of the devices list in their order: the used ones, then the unused while shown.
  rows: ViewDevice[];
  unused: number;
  // The line drawn when the list has no row; null when it has one.
  emptyText: string | null;
  // The disclosure row's text; null without unused devices.
  moreText: string | null;
  // Xcode's simulator sets still there.
  sets: ToolEntry[];
  // The list shown: the runtimes only while there are some.
  list: "devices" | "runtimes";
}

const gone = (removed: Record<string, unknown>, id: string | null | undefined) => !!id && Object.hasOwn(removed, id);

// The report's devices without those cleaned in this session.
export function shownDevices(report: Report | null, removed: Record<string, unknown>): ViewDevice[] {
  const unavailableGone = gone(removed, "simulator:unavailable");
  return (reportDevices(report as never) as ViewDevice[]).filter((d) => {
    if (d.state === "unavailable" && unavailableGone) return false;
    const udid = d.id.startsWith("simulator:") ? d.id.slice("simulator:".length) : null;
    if (udid !== null && gone(removed, `simulator:delete:${udid}`)) return false;
    return !gone(removed, d.path);
  });
}

export function shownRuntimes(report: Report | null, removed: Record<string, unknown>): ViewRuntime[] {
  return (reportRuntimes(report as never) as ViewRuntime[]).filter((r) => !gone(removed, runtimeEntryId(r)));
}

// The report's tool item `id` while it was not cleaned in this session.
export function liveTool(report: Report | null, removed: Record<string, unknown>, id: string | null): ToolEntry | undefined {
  const entry = toolEntry(report, id);
  return entry && !gone(removed, entry.id) ? entry : undefined;
}

const PLATFORMS: { key: PlatformKey; label: string; of: readonly string[] }[] = [
  { key: "ios", label: "iOS", of: ["ios", "tvos", "visionos"] },
  { key: "watchos", label: "watchOS", of: ["watchos"] },
  { key: "android", label: "Android", of: ["android"] },
];

export function platformBar(devices: readonly ViewDevice[], runtimes: readonly ViewRuntime[]): BarEntry[] {
  const entries = PLATFORMS.map(({ key, label, of }) => ({
    key,
    label,
    bytes: devices.filter((d) => of.includes(d.platform ?? "")).reduce((n, d) => n + (d.bytes ?? 0), 0),
  }));
  entries.push({ key: "runtimes", label: t("Runtimes"), bytes: runtimes.reduce((n, r) => n + (r.bytes ?? 0), 0) });
  return entries.filter((e) => e.bytes > 0).map((e) => ({ ...e, weight: Math.max(1, Math.round(e.bytes / 1_000_000)) }));
}

export function devicesModel(s: Fields): DevicesModel {
  const report = s.report as Report | null;
  const devices = shownDevices(report, s.removed);
  const runtimes = shownRuntimes(report, s.removed);
  const total = devices.reduce((n, d) => n + (d.bytes ?? 0), 0) + runtimes.reduce((n, r) => n + (r.bytes ?? 0), 0);
  const tools = (report?.tools ?? []).filter((e) => !gone(s.removed, e.id));
  const runtimeIds = new Set(runtimes.map(runtimeEntryId));
  const deletableRuntimes = tools.filter((e) => runtimeIds.has(e.id) && !!e.action);
  const ordered = sortDevices(devices, s.ds) as ViewDevice[];
  const used = ordered.filter((d) => !isSmallDevice(d));
  const small = ordered.filter((d) => isSmallDevice(d));
  const rows = s.dMore ? [...used, ...small] : used;
  let emptyText: string | null = null;
  if (rows.length === 0) emptyText = small.length > 0 ? t("Every simulator here is unused.") : t("No simulators or emulators found.");
  let moreText: string | null = null;
  if (small.length > 0) moreText = s.dMore ? t("Show less") : translatePlural(small.length, "Show {n} unused simulator", "Show {n} unused simulators");
  return {
    devices,
    runtimes,
    total,
    deletableRuntimes,
    unavailable: tools.find((e) => e.id === "simulator:unavailable"),
    bar: platformBar(devices, runtimes),
    rows,
    unused: small.length,
    emptyText,
    moreText,
    sets: tools.filter((e) => e.id.startsWith("xcode:set:")),
    list: s.dv === "runtimes" && runtimes.length > 0 ? "runtimes" : "devices",
  };
}

export function devicesHero(m: DevicesModel, tween: State["tween"]): HeroModel {
  const cue = tween?.tag === "dv" ? tween : null;
  return {
    type: "number",
    variant: "devices",
    bytes: m.total,
    countKey: cue?.seq ?? null,
    from: cue?.from ?? 0,
    caption: t("on simulators, emulators and their runtimes"),
  };
}

// The dock: unused runtimes first, then the unavailable simulators, else a caption alone.
export function devicesDock(m: DevicesModel, open: (kind: string, ids: string[]) => void): DockModel {
  if (m.deletableRuntimes.length > 0) {
    const ids = m.deletableRuntimes.map((e) => e.id);
    const bytes = m.deletableRuntimes.reduce((n, e) => n + e.bytes, 0);
    return {
      button: {
        label: t("Delete"),
        icon: "purge",
        count: translatePlural(ids.length, "{n} unused runtime", "{n} unused runtimes"),
        action: () => open("tool", ids),
      },
      caption: { text: t("{size} of runtimes no simulator uses", { size: formatSize(bytes) }) },
    };
  }
  if (m.unavailable) {
    const id = m.unavailable.id;
    return {
      button: { label: t("Delete"), icon: "purge", count: t("unavailable simulators"), action: () => open("tool", [id]) },
      caption: { text: t("Their runtime is gone, so they can’t start") },
    };
  }
  return { caption: { text: t("Simulators are read from their folders, emulators while they run") } };
}

// The short text of a tool item's first reason, or "".
export function toolReason(entry: ToolEntry): string {
  const first = entry.assessment?.reasons?.[0];
  return first ? shortReasonText(first, { path: entry.path ?? entry.id, changedMs: entry.last_used_ms }) : "";
}

export function appsText(d: ViewDevice): string {
  const kind = d.apps_read?.kind;
  if (kind === "never" || kind === "unreadable") return t("apps not read yet");
  const n = d.apps?.length ?? 0;
  return n === 0 ? t("no apps") : translatePlural(n, "{n} app", "{n} apps");
}

// The line under a device's name: its system, a gone runtime, its apps and when it was used.
export function contextLine(d: ViewDevice, now: number): string {
  const parts: string[] = [];
  if (d.os) parts.push(d.os);
  if (d.state === "unavailable") parts.push(t("its runtime is gone"));
  parts.push(appsText(d));
  if (d.last_used_ms != null) parts.push(t("used {when}", { when: relativeTime(d.last_used_ms, now) }));
  return parts.join(" · ");
}

export const MAX_PROJECT_CHIPS = 6;

export interface Chips {
  projects: AppSummary["projects"];
  beyond: number;
  tools: string[];
  others: string | null;
}

export function deviceChips(d: ViewDevice): Chips {
  const sum = appSummary(d);
  return {
    projects: sum.projects.slice(0, MAX_PROJECT_CHIPS),
    beyond: Math.max(0, sum.projects.length - MAX_PROJECT_CHIPS),
    tools: sum.tools,
    others: sum.others > 0 ? translatePlural(sum.others, "{n} other app", "{n} other apps") : null,
  };
}

export type Step = "starting" | "reading" | "closing";

export const STEP_TEXTS: Record<Step, () => string> = {
  starting: () => t("Starting it…"),
  reading: () => t("Reading apps…"),
  closing: () => t("Closing it…"),
};

// What ends a device's row, the first that applies.
export type RowEnd =
  | { kind: "reading"; text: string }
  | { kind: "status"; text: string }
  | { kind: "read"; disabled: boolean }
  | { kind: "delete"; sheet: "tool" | "emu"; ids: string[] }
  | { kind: "none" };

interface Busy {
  emu: State["emu"];
  scan: State["scan"];
  sweep?: State["sweep"];
}

const emulatorName = (d: ViewDevice) => (d.id.startsWith("emulator:") ? d.id.slice("emulator:".length) : d.name);
const neverRead = (d: ViewDevice) => d.apps_read?.kind === "never" || d.apps_read?.kind === "unreadable";
export const readsNow = (d: ViewDevice, emu: State["emu"]) => d.kind === "emulator" && emu !== null && emu.name === emulatorName(d);
const readBlocked = (b: Busy) => b.emu !== null || b.scan !== null;

export { emulatorName };

export function rowEnd(d: ViewDevice, report: Report | null, removed: Record<string, unknown>, b: Busy): RowEnd {
  if (readsNow(d, b.emu)) return { kind: "reading", text: STEP_TEXTS[b.emu!.step as Step]?.() ?? "" };
  if (d.kind === "phone") return { kind: "status", text: t("connected") };
  if (d.state === "running") return { kind: "status", text: t("running") };
  if (d.kind === "emulator" && neverRead(d)) return { kind: "read", disabled: readBlocked(b) };
  if (d.kind === "simulator") {
    const del = liveTool(report, removed, deleteEntryId(d));
    if (del?.action) return { kind: "delete", sheet: "tool", ids: [del.id] };
  }
  if (d.kind === "emulator" && d.path && deviceItem(report as never, d)) return { kind: "delete", sheet: "emu", ids: [d.path] };
  return { kind: "none" };
}

export type MenuAction = { kind: "reveal" } | { kind: "copy" } | { kind: "read" } | { kind: "sheet"; sheet: "tool" | "emu"; ids: string[] };

export interface MenuLine {
  label: string;
  danger?: boolean;
  disabled?: boolean;
  act: MenuAction;
}

// The device's context menu: where it lies, then what can be done to it; null marks the separator.
export function deviceMenu(d: ViewDevice, report: Report | null, removed: Record<string, unknown>, b: Busy): (MenuLine | null)[] {
  const place: MenuLine[] = d.path
    ? [
        { label: t("Show in Finder"), act: { kind: "reveal" } },
        { label: t("Copy path"), act: { kind: "copy" } },
      ]
    : [];
  const running = d.state === "running";
  const acts: MenuLine[] = [];
  if (d.kind === "emulator") {
    acts.push({
      label: d.apps_read?.kind === "never" ? t("Read apps") : t("Read apps again"),
      disabled: running || readBlocked(b),
      act: { kind: "read" },
    });
    // A Quick Boot state cleaned in this session is gone until a put-back brings it again.
    const quick = quickBootItem(report as never, d);
    if (quick && !Object.hasOwn(removed, quick.path)) acts.push({ label: t("Delete Quick Boot state…"), disabled: running, act: { kind: "sheet", sheet: "emu", ids: [quick.path] } });
    const own = deviceItem(report as never, d);
    if (own) acts.push({ label: t("Delete emulator…"), danger: true, disabled: running, act: { kind: "sheet", sheet: "emu", ids: [own.path] } });
  } else {
    const erase = liveTool(report, removed, eraseEntryId(d));
    if (erase?.action) acts.push({ label: t("Erase content and settings…"), disabled: running, act: { kind: "sheet", sheet: "tool", ids: [erase.id] } });
    const del = liveTool(report, removed, deleteEntryId(d));
    if (del?.action) {
      const label = d.state === "unavailable" ? t("Delete unavailable simulators…") : t("Delete simulator…");
      acts.push({ label, danger: true, disabled: running, act: { kind: "sheet", sheet: "tool", ids: [del.id] } });
    }
  }
  return place.length > 0 && acts.length > 0 ? [...place, null, ...acts] : [...place, ...acts];
}

export interface ReadStatus {
  review: boolean;
  text: string;
  failed: string | null;
  button: { kind: "stop" } | { kind: "read"; label: string; disabled: boolean } | null;
}

// The emulator's status line in its panel.
export function readStatus(d: ViewDevice, b: Busy, appsRead: string): ReadStatus {
  const kind = d.apps_read?.kind;
  const reading = readsNow(d, b.emu);
  const failed = d.read_error && kind !== "unreadable" ? d.read_error : null;
  let button: ReadStatus["button"] = null;
  if (reading) button = { kind: "stop" };
  else if (d.state !== "running") button = { kind: "read", label: kind === "never" ? t("Read apps") : t("Read again"), disabled: readBlocked(b) };
  return {
    review: !!d.read_error || kind === "unreadable",
    text: reading ? (STEP_TEXTS[b.emu!.step as Step]?.() ?? "") : appsRead,
    failed,
    button,
  };
}

// An app's facts: its version, a debug build, when it was installed.
export function appFacts(app: DeviceAppFull, now: number): string {
  const parts: string[] = [];
  if (app.version) parts.push("v" + app.version);
  if (app.debuggable) parts.push(t("debug build"));
  if (app.installed_ms != null) parts.push(t("installed {when}", { when: relativeTime(app.installed_ms, now) }));
  return parts.join(" · ");
}

export type AppEnd = { kind: "uninstall"; id: string } | { kind: "size"; text: string; title: string | null } | { kind: "none" };

export function appEnd(d: ViewDevice, app: DeviceAppFull, report: Report | null, removed: Record<string, unknown>): AppEnd {
  if (d.kind === "phone") {
    const entry = liveTool(report, removed, `phone:app:${d.id}:${app.id}`);
    if (entry?.action) return { kind: "uninstall", id: entry.id };
  }
  const bytes = (app.bytes ?? 0) + (app.data_bytes ?? 0);
  if (bytes === 0) return { kind: "none" };
  return {
    kind: "size",
    text: formatSize(bytes),
    title: app.data_bytes ? t("{size} of it is the app’s data", { size: formatSize(app.data_bytes) }) : null,
  };
}

export function noAppsText(d: ViewDevice): string {
  return neverRead(d) ? t("Read its apps to see which projects are on it.") : t("No apps installed on it.");
}

// The runtime's context: how many simulators use it and when it was used.
export function runtimeContext(r: ViewRuntime, now: number): string {
  const n = r.devices ?? 0;
  const users = n === 0 ? t("no simulator uses it") : translatePlural(n, "{n} simulator uses it", "{n} simulators use it");
  const used = r.last_used_ms != null ? t("used {when}", { when: relativeTime(r.last_used_ms, now) }) : t("never used");
  return `${users} · ${used}`;
}

export type RuntimeEnd = { kind: "delete"; id: string } | { kind: "reason"; text: string } | { kind: "none" };

export function runtimeEnd(r: ViewRuntime, report: Report | null, removed: Record<string, unknown>): RuntimeEnd {
  const entry = liveTool(report, removed, runtimeEntryId(r));
  if (!entry) return { kind: "none" };
  if (entry.action) return { kind: "delete", id: entry.id };
  return { kind: "reason", text: toolReason(entry) };
}

// Whether a clean-up that runs now takes any of `keys` (paths or tool ids).
export function fading(keys: readonly (string | null | undefined)[], s: Pick<State, "sweep" | "wGone">): boolean {
  const ids = Array.isArray(s.sweep?.ids) ? (s.sweep!.ids as string[]) : [];
  return keys.some((k) => !!k && (ids.includes(k) || s.wGone[k] === true));
}

export function deviceKeys(d: ViewDevice): (string | null | undefined)[] {
  return [d.path, deleteEntryId(d), eraseEntryId(d)];
}

export { dayTime };
