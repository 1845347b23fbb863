import commandSource from "../../../src/dispatch/commands.cpp?raw";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../test/bridge";
import { api } from "./commands";
import { EVENT_NAMES } from "./events";
import { chooseFolders, invoke, listen, OUTSIDE_APP } from "./ipc";
import type { Rule, Selection, Settings } from "./records";

const settings = { roots: ["/r"] } as unknown as Settings;
const selection: Selection[] = [{ path: "/r/node_modules", kind: "artifact", acknowledge_review: false }];
const rule = { id: "r1" } as Rule;

// Every method of the table, called as a view calls it, with the command and the arguments it
// must send.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getSettings", () => api.getSettings(), "get_settings", {}],
  ["saveSettings", () => api.saveSettings(settings), "save_settings", { settings }],
  ["resetSettings", () => api.resetSettings(), "reset_settings", {}],
  ["policy", () => api.policy(), "policy", {}],
  ["startScan", () => api.startScan(), "start_scan", { readEmulators: false }],
  ["startScan(true)", () => api.startScan(true), "start_scan", { readEmulators: true }],
  ["startScan(undefined)", () => api.startScan(undefined), "start_scan", { readEmulators: false }],
  ["cancelScan", () => api.cancelScan(), "cancel_scan", {}],
  ["cancel", () => api.cancel(), "cancel", {}],
  ["scanState", () => api.scanState(), "scan_state", {}],
  ["lastReport", () => api.lastReport(), "last_report", {}],
  ["refreshRunning", () => api.refreshRunning(), "refresh_running", {}],
  ["readEmulator", () => api.readEmulator("Pixel_8"), "read_emulator", { name: "Pixel_8" }],
  ["previewCleanup", () => api.previewCleanup(selection, "trash"), "preview_cleanup", { selection, disposal: "trash", base: null }],
  ["previewCleanup(base)", () => api.previewCleanup(selection, "delete", 7), "preview_cleanup", { selection, disposal: "delete", base: 7 }],
  ["discardPreview", () => api.discardPreview(3), "discard_preview", { planId: 3 }],
  ["discardAllPreviews", () => api.discardAllPreviews(), "discard_all_previews", {}],
  ["executePlan", () => api.executePlan(3), "execute_plan", { planId: 3 }],
  ["history", () => api.history(500), "history", { limit: 500 }],
  ["restore", () => api.restore(-2), "restore", { operationId: -2 }],
  ["restoreArchive", () => api.restoreArchive(9), "restore_archive", { operationId: 9 }],
  ["emptyTrash", () => api.emptyTrash([1, 2]), "empty_trash", { operationIds: [1, 2] }],
  ["recoveryNotices", () => api.recoveryNotices(), "recovery_notices", {}],
  ["acknowledgeBatches", () => api.acknowledgeBatches([4]), "acknowledge_batches", { batches: [4] }],
  ["takeOffer", () => api.takeOffer(), "take_offer", {}],
  ["insights", () => api.insights(), "insights", {}],
  ["sessionUsage", () => api.sessionUsage(), "session_usage", {}],
  ["searchSessions", () => api.searchSessions("npm", 5), "search_sessions", { query: "npm", req: 5 }],
  ["stopSearch", () => api.stopSearch(), "stop_search", {}],
  ["checkUpdate", () => api.checkUpdate(), "check_update", {}],
  ["installUpdate", () => api.installUpdate(), "install_update", {}],
  ["reportProblem", () => api.reportProblem(), "report_problem", {}],
  ["cliLink", () => api.cliLink(), "cli_link", {}],
  ["installCliLink", () => api.installCliLink(), "install_cli_link", {}],
  ["ruleMatches", () => api.ruleMatches(rule), "rule_matches", { rule }],
  ["thinSnapshots", () => api.thinSnapshots(1e9), "thin_snapshots", { bytes: 1e9 }],
  ["lookInside", () => api.lookInside("/r/x"), "look_inside", { path: "/r/x" }],
  ["reveal", () => api.reveal("/r/x"), "reveal", { path: "/r/x" }],
  ["copyText", () => api.copyText("hi"), "copy_text", { text: "hi" }],
  ["systemLanguage", () => api.systemLanguage(), "system_language", {}],
  ["macosVersion", () => api.macosVersion(), "macos_version", {}],
  ["diskSpace", () => api.diskSpace(), "disk_space", {}],
  ["diskMap", () => api.diskMap(true, 2), "disk_map", { fresh: true, run: 2 }],
  ["stopDiskMap", () => api.stopDiskMap(2), "stop_disk_map", { run: 2 }],
  ["panelAction", () => api.panelAction("scan"), "panel_action", { action: "scan" }],
  ["suggestRoots", () => api.suggestRoots(), "suggest_roots", {}],
  ["openPrivacySettings", () => api.openPrivacySettings("full_disk_access"), "open_privacy_settings", { pane: "full_disk_access" }],
];

// The command layer's own table: each command's name and argument keys, read from its source.
function programCommands(): Map<string, string[]> {
  const source = commandSource;
  const specs = new Map<string, string[]>([["kNone", []]]);
  for (const m of source.matchAll(/constexpr ArgSpec (k\w+)\[\] = \{(.*)\};/g)) {
    specs.set(m[1], [...m[2].matchAll(/\{"(\w+)"/g)].map((k) => k[1]));
  }
  const out = new Map<string, string[]>();
  for (const m of source.matchAll(/\{"(\w+)", (k\w+), [MR], [SABN]\}/g)) out.set(m[1], specs.get(m[2]) ?? ["?"]);
  return out;
}

afterEach(() => {
  delete window.quorvelBridge;
});

describe("outside the app window", () => {
  it.each(calls)("%s fails at once with the text", async (_name, call) => {
    let settled = false;
    const got = call().then((r) => ((settled = true), r));
    // Settled before any timer could run: no waiting, no retry.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe(true);
    expect(await got).toEqual({ ok: false, error: OUTSIDE_APP });
  });

  it("listens to nothing and hands back a function that does nothing", async () => {
    for (const event of EVENT_NAMES) {
      const end = await listen(event, () => {
        throw new Error("no event arrives outside the app window");
      });
      expect(() => end()).not.toThrow();
    }
  });

  it("has no folder dialog", async () => {
    expect(await chooseFolders()).toEqual({ ok: false, error: OUTSIDE_APP });
  });
});

describe("the command table", () => {
  it.each(calls)("%s sends its command with exactly its camelCase keys", async (_name, call, command, args) => {
    const b = installBridge();
    await call();
    expect(b.sent).toEqual([{ name: command, args }]);
  });

  it("covers every command of the program with the keys the program reads", async () => {
    const program = programCommands();
    const b = installBridge();
    for (const [, call] of calls) await call();
    const sent = new Map(b.sent.map((s) => [s.name, Object.keys(s.args as object).sort()]));
    expect([...sent.keys()].sort()).toEqual([...program.keys()].sort());
    for (const [name, keys] of program) expect(sent.get(name), name).toEqual([...keys].sort());
  });

  it("never sends readEmulators as anything but a boolean", async () => {
    const b = installBridge();
    await api.startScan("yes" as unknown as boolean);
    await api.startScan(null as unknown as boolean);
    expect(b.sent.map((s) => s.args)).toEqual([{ readEmulators: false }, { readEmulators: false }]);
  });
});

describe("replies and failures", () => {
  it("hands the reply back as a value", async () => {
    installBridge({ disk_space: { free_bytes: 1, total_bytes: 2 } });
    expect(await api.diskSpace()).toEqual({ ok: true, value: { free_bytes: 1, total_bytes: 2 } });
  });

  it.each([
    ["a text", "Scan first."],
    ["an error", new Error("Scan first.")],
    ["an object with a message", { message: "Scan first." }],
  ])("turns a rejection with %s into the program's text, asking once", async (_what, thrown) => {
    let asked = 0;
    installBridge({
      preview_cleanup: () => {
        asked++;
        throw thrown;
      },
    });
    expect(await api.previewCleanup([], "trash")).toEqual({ ok: false, error: "Scan first." });
    expect(asked).toBe(1);
  });

  it("passes the event's payload to the handler until the subscription ends", async () => {
    const b = installBridge();
    const heard: unknown[] = [];
    const end = await listen("open-tab", (payload) => heard.push(payload));
    b.emit("open-tab", "sessions");
    b.emit("tray-scan", null);
    end();
    b.emit("open-tab", "devices");
    expect(heard).toEqual(["sessions"]);
  });

  it("gives a cancelled folder dialog as no folders", async () => {
    installBridge();
    expect(await chooseFolders()).toEqual({ ok: true, value: [] });
    expect(await invoke("macos_version")).toEqual({ ok: true, value: null });
  });
});
