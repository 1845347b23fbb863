// Running sessions, emulator reads, updates, the problem report, the policy, the privacy panes,
// the clipboard and the free space after a clean-up.
import { api } from "../commands";
import { agentName } from "../format/agents";
import { emulatorReason } from "../format/emulator";
import { displayPath } from "../format/paths";
import { knownReason, programWords, shortReason } from "../messages/reasons";
import { formatSize } from "../format/size";
import { currentSystem } from "../i18n/system";
import { translate as t, translatePlural } from "../i18n/translate";
import { appVersion, listen } from "../ipc";
import { bridge } from "../bridge";
import type { ReportMade, ScanReport } from "../records";
import type { Actions, Ctx } from "./context";

const COPIED_MS = 1600;

// True inside the app window (the program's bridge is on the page).
export function insideApp(): boolean {
  return bridge() !== undefined;
}

interface DeviceLike {
  id?: string;
  name?: string;
  apps?: unknown[];
}

function emulatorDevice(report: ScanReport | null, name: string): DeviceLike | undefined {
  const devices = (report?.devices as { devices?: DeviceLike[] } | undefined)?.devices;
  return Array.isArray(devices) ? devices.find((d) => d?.id === `emulator:${name}`) : undefined;
}

type ServiceActions =
  | "loadAbout"
  | "refreshRunningSessions"
  | "readEmulatorApps"
  | "stopEmulatorRead"
  | "checkForUpdate"
  | "applyUpdate"
  | "makeProblemReport"
  | "loadPolicy"
  | "openPrivacyPane"
  | "copyToClipboard"
  | "copyVersions"
  | "explainSpace"
  | "thinLocalSnapshots";

export function serviceActions(ctx: Ctx): Pick<Actions, ServiceActions> {
  const { store, timers, hooks } = ctx;
  const a = () => ctx.actions;
  const toast = (text: string) => a().showToast(text);
  const done = (text: string) => a().showToast(text, null, "done");
  const fail = (text: string) => a().showToast(text, null, "fail");

  // Why the check for updates failed, when the table knows it; the program's words behind "More".
  function updateFailed(error: string) {
    const why = knownReason(error);
    a().showToast(why ? t("Couldn’t check for updates: {why}", { why }) : t("Couldn’t check for updates"), null, "fail", { more: programWords(error) });
  }

  function emulatorOutcome(name: string, error: string | null) {
    const device = emulatorDevice(store.get().report, name);
    const shown = device?.name || name;
    if (error === "cancelled") toast(t("Stopped"));
    else if (error) fail(t("Couldn’t read the apps on {name}: {why}", { name: shown, why: emulatorReason(error) }));
    else {
      const n = Array.isArray(device?.apps) ? device.apps.length : 0;
      done(translatePlural(n, "Read {n} app on {name}", "Read {n} apps on {name}", { name: shown }));
    }
  }

  async function writeClipboard(text: string): Promise<boolean> {
    if (insideApp()) return (await api.copyText(text)).ok;
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }

  return {
    async loadAbout() {
      const app = insideApp() ? appVersion() : "dev";
      const mac = await api.macosVersion();
      store.set({ about: { app, mac: mac.ok ? mac.value : null } });
    },
    async refreshRunningSessions() {
      const s = store.get();
      if (s.report === null || s.scan !== null || s.sweep !== null || s.runningBusy) return;
      const at = s.report.generated_at_ms;
      store.set({ runningBusy: true });
      const r = await api.refreshRunning();
      const report = store.get().report;
      if (r.ok && report !== null && report.generated_at_ms === at) {
        store.set({ report: { ...report, running_sessions: r.value.running_sessions, orphans: r.value.orphans } });
      }
      store.set({ runningBusy: false });
    },
    async readEmulatorApps(name) {
      const s = store.get();
      if (s.emu !== null || s.scan !== null || s.sweep !== null) return;
      store.set({ emu: { name, step: "starting" }, cmenu: null });
      const unlisten = await listen("emulator-read", (p) => {
        if (p?.name === name && store.get().emu?.name === name) store.set({ emu: { name, step: p.step } });
      });
      const r = await api.readEmulator(name);
      if (r.ok) {
        if (r.value.report) store.set({ report: r.value.report });
        emulatorOutcome(name, r.value.error);
      } else a().showFailure(r.error);
      unlisten();
      store.set({ emu: null });
    },
    stopEmulatorRead() {
      if (store.get().emu !== null) void api.cancel();
    },
    async checkForUpdate(quiet) {
      const known = store.get().update;
      if (known) store.set({ update: { ...known, checking: true, error: null } });
      const r = await api.checkUpdate();
      if (!r.ok) {
        const now = store.get().update;
        if (now) store.set({ update: { ...now, checking: false, error: r.error } });
        if (!quiet) updateFailed(r.error);
        return;
      }
      store.set({ update: r.value });
      if (r.value.error && !quiet) updateFailed(r.value.error);
      if (r.value.available && quiet) {
        a().showToast(t("Quorvel {version} is ready", { version: r.value.available }), {
          label: t("Install"),
          act: () => void a().applyUpdate(),
        });
      }
    },
    async applyUpdate() {
      store.set({ update: { ...store.get().update, installing: true } });
      const r = await api.installUpdate();
      if (r.ok) return;
      store.set({ update: { ...store.get().update, installing: false } });
      a().showFailure(r.error);
    },
    async makeProblemReport() {
      const r = await api.reportProblem();
      if (r.ok) toast(reportMadeText(r.value));
      else a().showToast(t("Couldn’t make the report: {why}", { why: shortReason(r.error) }), null, "fail", { more: programWords(r.error) });
    },
    async loadPolicy() {
      const r = await api.policy();
      if (r.ok) store.set({ policy: r.value });
    },
    async openPrivacyPane(pane) {
      const r = await api.openPrivacySettings(pane);
      if (!r.ok) toast(t("Open System Settings, then Privacy & Security"));
    },
    async copyToClipboard(text, key = null, doneText = null) {
      if (!(await writeClipboard(text))) {
        fail(t("Couldn’t reach the clipboard. Nothing was copied."));
        return false;
      }
      if (key) {
        store.set({ copied: key });
        timers.set("copied", COPIED_MS, () => store.set({ copied: null }));
      }
      if (doneText) done(doneText);
      return true;
    },
    copyVersions() {
      const s = store.get();
      const app = `Quorvel ${s.about?.app || "?"}`;
      const system = currentSystem() === "macos" ? "macOS" : "Linux";
      const lines = [s.about?.mac ? `${app} · ${system} ${s.about.mac}` : app];
      for (const agent of s.report?.agents ?? []) {
        const version = agent.version ?? t("(version unknown)");
        lines.push(`${agentName(agent.agent)} ${version}${agent.format_verified ? "" : ` ${t("(read only)")}`}`);
      }
      return a().copyToClipboard(lines.join("\n"), "agents", t("Copied versions for a bug report"));
    },
    explainSpace() {
      if (store.get().done !== null) hooks.openResult();
      else hooks.openHistory("", "all");
    },
    async thinLocalSnapshots(bytes) {
      const r = await api.thinSnapshots(bytes);
      if (!r.ok) {
        a().showFailure(r.error);
        return;
      }
      const { ok, free_change, message } = r.value as { ok?: boolean; free_change?: number | null; message?: string };
      if (!ok) fail(t("macOS did not thin the snapshots: {why}", { why: message || t("no reason given") }));
      else if (typeof free_change === "number" && free_change > 0) done(t("{size} came back", { size: formatSize(free_change) }));
      else toast(t("macOS thinned what it could; the space may come back over the next minutes."));
    },
  };
}

// Where the saved report is (the file manager shows it, else its path) and where it goes (the
// mail draft that is open, else the address to send it to).
export function reportMadeText(made: ReportMade): string {
  const path = displayPath(made.path);
  const address = made.address;
  if (made.shown) {
    return made.mailed
      ? t("The report is in the file manager. Look through it, then attach it to the mail.")
      : t("The report is in the file manager. No mail program is set up, so send it to {address} yourself.", { address });
  }
  return made.mailed
    ? t("The report is saved as {path}. Look through it, then attach it to the mail.", { path })
    : t("The report is saved as {path}. No mail program is set up, so send it to {address} yourself.", { path, address });
}
