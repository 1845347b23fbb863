import { describe, expect, it, vi } from "vitest";
import { entry } from "../history/testing";
import type { HistoryEntry, Settings } from "../records";
import { nextLowDiskGb, nextNotifyGb, resolveFolder, SAVE_LIMIT_MS } from "./index";
import { reportOf, settingsOf } from "./testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "./testing/launch";
import { settle } from "./testing/scripted";

disposeAfterEach();

// Started with a held report (no scan runs); saves wait for the test unless `echo` answers them
// with the record sent.
async function started(settings: Settings = settingsOf(), echo = false) {
  const auto = echo ? { save_settings: (args: Record<string, unknown>) => args.settings } : {};
  const app = await launch({ settings, report: reportOf(1), auto });
  return app;
}

const sentSettings = (a: Launched) => a.bridge.calls.filter((c) => c.name === "save_settings").map((c) => c.args.settings as Settings);

describe("the settings queue", () => {
  it("shows a change at once and saves one record after another", async () => {
    const a = await started();
    const first = a.actions.saveSettingsPatch({ dev_caches: false });
    const second = a.actions.saveSettingsPatch({ rules_paused: true });
    expect(a.store.get().settings).toMatchObject({ dev_caches: false, rules_paused: true });
    await settle();
    expect(a.bridge.waiting("save_settings")).toHaveLength(1);
    a.bridge.next("save_settings").resolve(settingsOf({ dev_caches: false }));
    await settle();
    // The reply of the first save never overwrites the later change.
    expect(a.store.get().settings?.rules_paused).toBe(true);
    expect(sentSettings(a)[1]).toMatchObject({ dev_caches: false, rules_paused: true });
    a.bridge.next("save_settings").resolve({ ...settingsOf({ dev_caches: false, rules_paused: true }), cleaned_before: true });
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(a.store.get().settings?.cleaned_before).toBe(true);
  });

  it("a single failed save puts back the settings before the change and shows the error", async () => {
    const a = await started();
    const saved = a.actions.saveSettingsPatch({ roots: ["/missing", "/Users/u/code"] });
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    expect(await saved).toBe(false);
    expect(a.store.get().settings).toEqual(settingsOf());
    expect(a.store.get().toast).toMatchObject({ text: "The change wasn’t saved: folder not found: /missing", more: "folder not found: /missing", tone: "fail" });
  });

  it("when the first of two saves fails for a while, the store keeps the second change", async () => {
    const a = await started();
    const first = a.actions.saveSettingsPatch({ dev_caches: false });
    const second = a.actions.saveSettingsPatch({ rules_paused: true });
    await settle();
    a.bridge.next("save_settings").reject("could not write settings.json");
    await settle();
    expect(a.store.get().settings).toMatchObject({ dev_caches: false, rules_paused: true });
    expect(a.store.get().toast).toMatchObject({ text: "The change wasn’t saved.", more: "could not write settings.json" });
    a.bridge.next("save_settings").resolve(settingsOf({ dev_caches: false, rules_paused: true }));
    expect([await first, await second]).toEqual([false, true]);
    expect(a.store.get().settings).toEqual(settingsOf({ dev_caches: false, rules_paused: true }));
  });

  it("when both saves fail, the store goes back to the last stored record, not to the first change", async () => {
    const a = await started();
    const toasts: string[] = [];
    a.store.subscribe(() => {
      const text = a.store.get().toast?.text;
      if (text && text !== toasts[toasts.length - 1]) toasts.push(text);
    });
    void a.actions.saveSettingsPatch({ roots: ["/missing", "/Users/u/code"] });
    const second = a.actions.saveSettingsPatch({ rules_paused: true });
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    expect(await second).toBe(false);
    expect(a.store.get().settings).toEqual(settingsOf());
    // The next change is built on what is stored, so it saves.
    const third = a.actions.saveSettingsPatch({ appearance: "dark" });
    await settle();
    expect(sentSettings(a)[2].roots).toEqual(["/Users/u/code"]);
    a.bridge.next("save_settings").resolve(settingsOf({ appearance: "dark" }));
    expect(await third).toBe(true);
    expect(toasts).toEqual(["The change wasn’t saved: folder not found: /missing"]);
  });

  it("each failure is shown, even with the same text", async () => {
    const a = await started();
    const shown: number[] = [];
    a.store.subscribe(() => {
      const id = a.store.get().toast?.id;
      if (id !== undefined && id !== shown[shown.length - 1]) shown.push(id);
    });
    void a.actions.saveSettingsPatch({ roots: ["/missing"] });
    void a.actions.saveSettingsPatch({ rules_paused: true });
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    await settle();
    expect(shown).toHaveLength(2);
  });

  it("a save that never answers counts as failed after the bound; the next save is sent and a late answer changes nothing", async () => {
    const a = await started();
    const hung = a.actions.saveSettingsPatch({ dev_caches: false });
    await settle();
    const first = a.bridge.next("save_settings");
    const next = a.actions.saveSettingsPatch({ rules_paused: true });
    await vi.advanceTimersByTimeAsync(SAVE_LIMIT_MS - 1);
    expect(a.bridge.waiting("save_settings")).toEqual([first]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await hung).toBe(false);
    expect(a.store.get().toast?.text).toBe("Quorvel didn’t answer in time, so the change wasn’t saved.");
    // The later change stands while its own save is under way; it is built on the shown record.
    expect(a.store.get().settings).toMatchObject({ dev_caches: false, rules_paused: true });
    const [, second] = a.bridge.waiting("save_settings");
    expect(second.args.settings).toMatchObject({ dev_caches: false, rules_paused: true });
    second.reject("could not write settings.json");
    expect(await next).toBe(false);
    // Both failed: the stored record is shown, and the hung save's late answer is not taken.
    expect(a.store.get().settings).toEqual(settingsOf());
    first.resolve(settingsOf({ dev_caches: false }));
    await settle();
    expect(a.store.get().settings).toEqual(settingsOf());
    const third = a.actions.saveSettingsPatch({ appearance: "dark" });
    await settle();
    expect((a.bridge.next("save_settings").args.settings as Settings).dev_caches).toBe(true);
    a.bridge.next("save_settings").resolve(settingsOf({ appearance: "dark" }));
    expect(await third).toBe(true);
  });

  it("reset takes the reply as stored and reloads the policy", async () => {
    const a = await started(settingsOf({ appearance: "dark" }));
    void a.actions.resetUnreadableSettings();
    await settle();
    a.bridge.next("reset_settings").resolve(settingsOf({ roots: [] }));
    await settle();
    expect(a.store.get().settings?.roots).toEqual([]);
    expect(a.bridge.sent().filter((n) => n === "policy")).toHaveLength(2);
    // A failed save now goes back to the reset record.
    void a.actions.saveSettingsPatch({ roots: ["/missing"] });
    await settle();
    a.bridge.next("save_settings").reject("folder not found: /missing");
    await settle();
    expect(a.store.get().settings).toEqual(settingsOf({ roots: [] }));
  });
});

describe("thresholds", () => {
  it.each([
    [5, 10],
    [10, 1],
    [1, 5],
    [7, 1],
  ])("notify_gb %i steps to %i", (from, to) => {
    expect(nextNotifyGb(from)).toBe(to);
  });

  it.each([
    [5, 10],
    [15, 25],
    [50, 5],
    [12, 5],
  ])("low_disk_gb %i steps to %i", (from, to) => {
    expect(nextLowDiskGb(from)).toBe(to);
  });

  it("a background change keeps the other background values", async () => {
    const a = await started(settingsOf(), true);
    await a.actions.saveBackground({ notify_gb: nextNotifyGb(a.store.get().settings!.background.notify_gb) });
    expect(sentSettings(a)[0].background).toEqual({ ...settingsOf().background, notify_gb: 10 });
  });
});

describe("folders and kept names", () => {
  it("the only scan folder is not removed, and nothing is said", async () => {
    const a = await started(settingsOf(), true);
    expect(await a.actions.removeFolder("scan", "/Users/u/code")).toBe(false);
    expect(await a.actions.removeFolder("protect", "/nowhere")).toBe(false);
    expect(a.bridge.sent()).not.toContain("save_settings");
    expect(a.store.get().toast).toBeNull();
  });

  it("'Undo' puts a removed protected folder back at its old place and rescans", async () => {
    const a = await started(settingsOf({ protections: ["/p/a", "/p/b", "/p/c"] }), true);
    expect(await a.actions.removeFolder("protect", "/p/b")).toBe(true);
    expect(a.store.get().settings?.protections).toEqual(["/p/a", "/p/c"]);
    expect(a.store.get().toast?.text).toBe("Removed /p/b");
    const undo = a.store.get().toast!.action!.act;
    await settle();
    a.bridge.next("start_scan").resolve(reportOf(2));
    await settle();
    undo();
    await settle();
    expect(a.store.get().settings?.protections).toEqual(["/p/a", "/p/b", "/p/c"]);
    expect(a.store.get().fresh).toBe("/p/b");
    expect(a.bridge.waiting("start_scan")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(a.store.get().fresh).toBeNull();
  });

  it("'Undo' after the list got shorter puts the folder at the end, and not twice", async () => {
    const a = await started(settingsOf({ protections: ["/p/a", "/p/b", "/p/c"] }), true);
    await a.actions.removeFolder("protect", "/p/c");
    const undo = a.store.get().toast!.action!.act;
    await a.actions.removeFolder("protect", "/p/b");
    undo();
    await settle();
    expect(a.store.get().settings?.protections).toEqual(["/p/a", "/p/c"]);
    const saves = sentSettings(a).length;
    undo();
    await settle();
    expect(sentSettings(a)).toHaveLength(saves);
  });

  it("new folders lose trailing slashes, repeats and known ones, and go in front", async () => {
    const a = await started(settingsOf(), true);
    a.actions.openSheet({ kind: "folders", ftab: "scan", fq: "co", from: "settings" });
    expect(await a.actions.addFolders("scan", ["/p/", "/p", "", "/", "/Users/u/code/"])).toBe(true);
    expect(sentSettings(a).map((s) => s.roots)).toEqual([["/p", "/Users/u/code"]]);
    expect(a.store.get().fresh).toBe("/p");
    expect(a.store.get().sheet?.fq).toBe("");
    expect(await a.actions.addFolders("scan", ["/p"])).toBe(false);
    expect(sentSettings(a)).toHaveLength(1);
  });

  it.each([
    ["/Users/u/code/../code", "~/code is already in the list"],
    ["/Users/u/code/./", "~/code is already in the list"],
    ["/Users/u//code", "~/code is already in the list"],
    ["/", "The whole disk can’t be added. Choose a folder on it."],
    ["/Users/..", "The whole disk can’t be added. Choose a folder on it."],
  ])("%s beside /Users/u/code saves nothing and says why", async (path, said) => {
    const a = await started(settingsOf({ roots: ["/Users/u/code"] }), true);
    expect(await a.actions.addFolders("scan", [path])).toBe(false);
    expect(a.bridge.sent()).not.toContain("save_settings");
    expect(a.store.get().toast?.text).toBe(said);
  });

  it("new folders are saved resolved, and the whole disk among them is still answered", async () => {
    const a = await started(settingsOf({ roots: ["/Users/u/code/"] }), true);
    expect(await a.actions.addFolders("scan", ["/Users/u/p/./q/..", "//Users/u/code", "/", "/Users/u/p"])).toBe(true);
    expect(sentSettings(a).map((s) => s.roots)).toEqual([["/Users/u/p", "/Users/u/code/"]]);
    expect(a.store.get().toast?.text).toBe("The whole disk can’t be added. Choose a folder on it.");
  });

  it.each([
    ["/a/./b//c/", "/a/b/c"],
    ["/a/b/../../..", "/"],
    ["//", "/"],
    ["/a/.../b", "/a/.../b"],
    ["relative/x/", "relative/x"],
    ["", ""],
  ])("%j resolves to %j", (path, resolved) => {
    expect(resolveFolder(path)).toBe(resolved);
  });

  it("without paths the system's dialog chooses; a cancelled dialog adds nothing", async () => {
    const a = await started(settingsOf(), true);
    a.bridge.folders = null;
    expect(await a.actions.addFolders("protect")).toBe(false);
    a.bridge.folders = ["/q"];
    expect(await a.actions.addFolders("protect")).toBe(true);
    expect(a.store.get().settings?.protections).toEqual(["/q"]);
  });

  it("a rescan asked for while the settings are open waits for the sheet to close", async () => {
    const a = await started(settingsOf(), true);
    a.actions.openSettingsPane("folders");
    await a.actions.addFolders("scan", ["/p"]);
    expect(a.bridge.sent()).not.toContain("start_scan");
    a.actions.backToSettings();
    expect(a.store.get().sheet).toEqual({ kind: "settings", dir: "back" });
    a.actions.closeSheet();
    await settle();
    expect(a.bridge.waiting("start_scan")).toHaveLength(1);
  });

  it.each([
    ["", false, null],
    ["  ", false, null],
    ["a/b", false, "Use a single folder name, like node_modules"],
    ["..", false, "Use a single folder name, like node_modules"],
    ["Vendor/", true, null],
    ["NODE_MODULES", true, null],
  ])("keeping %j gives %s and says %j, saving nothing", async (name, result, said) => {
    const a = await started(settingsOf({ protected_names: ["node_modules", "vendor"] }), true);
    expect(await a.actions.keepName(name)).toBe(result);
    expect(a.store.get().toast?.text ?? null).toBe(said);
    expect(a.bridge.sent()).not.toContain("save_settings");
  });

  it("a new kept name is appended and saved; unkeeping offers to keep it again", async () => {
    const a = await started(settingsOf({ protected_names: ["vendor"] }), true);
    expect(await a.actions.keepName(" dist/")).toBe(true);
    expect(a.store.get().settings?.protected_names).toEqual(["vendor", "dist"]);
    await settle();
    a.bridge.next("start_scan").resolve(reportOf(2));
    await settle();
    expect(await a.actions.unkeepName("vendor")).toBe(true);
    expect(a.store.get().toast?.text).toBe("vendor can be offered for cleanup again");
    a.store.get().toast!.action!.act();
    await settle();
    expect(a.store.get().settings?.protected_names).toEqual(["dist", "vendor"]);
  });
});

describe("language, Trash and switches", () => {
  it("a new language is saved, selected, counted and announced; a failed save changes nothing more", async () => {
    const a = await started();
    const chosen = a.actions.setLanguage("de");
    await settle();
    a.bridge.next("save_settings").reject("unknown language");
    await chosen;
    expect(a.store.get().langSeq).toBe(0);
    expect(a.store.get().settings?.language).toBe("en");
    const system = a.actions.setLanguage("system");
    await settle();
    a.bridge.next("save_settings").resolve(settingsOf({ language: "system" }));
    await system;
    expect(a.store.get().langSeq).toBe(1);
    expect(a.store.get().toast?.text).toBe("Quorvel follows the system language");
  });

  it("the Trash offer is made once and 'Turn on' empties after 7 days", async () => {
    const a = await launch({ report: reportOf(1), auto: { save_settings: (args: Record<string, unknown>) => args.settings, history: [entry(41)] } });
    await a.actions.offerTrashEmptying([41]);
    await settle();
    expect(a.bridge.argsOf("history")).toEqual([{ limit: 500 }]);
    expect(a.store.get().toast?.text).toBe("The Trash still holds it. Empty what Quorvel moved there after 7 days?");
    expect(a.store.get().settings?.background.trash_offer_shown).toBe(true);
    a.store.get().toast!.action!.act();
    await settle();
    expect(a.store.get().settings?.background).toMatchObject({ trash_after_days: 7, trash_offer_shown: true });
    a.actions.dismissToast();
    await a.actions.offerTrashEmptying([41]);
    expect(a.store.get().toast).toBeNull();
  });

  // Put back (by Quorvel or by other means), emptied or gone: the Trash no longer holds it.
  it.each<[string, HistoryEntry[]]>([
    ["put back", [entry(41), { ...entry(42, { kind: "restore_from_trash", batch: null, trashed_to: null }), restores: 41 }]],
    ["put back outside Quorvel", [entry(41, { in_trash: false, back_in_place: true })]],
    ["gone from the Trash", [entry(41, { in_trash: false })]],
    ["another clean-up's move in the Trash", [entry(41, { in_trash: false }), entry(43)]],
  ])("no Trash offer once nothing of the clean-up is in the Trash: %s", async (_name, history) => {
    const a = await launch({ report: reportOf(1), auto: { save_settings: (args: Record<string, unknown>) => args.settings, history } });
    await a.actions.offerTrashEmptying([41]);
    await settle();
    expect(a.store.get().toast).toBeNull();
    expect(a.store.get().settings?.background.trash_offer_shown).toBe(false);
  });

  it("turning the rescan after clean-up back on rescans a stale report quietly", async () => {
    const a = await started(settingsOf({ rescan_after_cleanup: false }), true);
    a.actions.afterCleanup();
    await a.actions.saveSettingsPatch({ rescan_after_cleanup: true });
    await settle();
    expect(a.store.get().scan?.quiet).toBe(true);
  });
});

describe("the toast", () => {
  it("hides after 2800 ms, or 5200 ms with an action, and only while it is the same toast", async () => {
    const a = await started();
    a.actions.showToast("one");
    await vi.advanceTimersByTimeAsync(2000);
    a.actions.showToast("two", { label: "Undo", act: () => {} });
    await vi.advanceTimersByTimeAsync(1000);
    expect(a.store.get().toast?.text).toBe("two");
    await vi.advanceTimersByTimeAsync(4199);
    expect(a.store.get().toast?.text).toBe("two");
    await vi.advanceTimersByTimeAsync(1);
    expect(a.store.get().toast).toBeNull();
  });
});
