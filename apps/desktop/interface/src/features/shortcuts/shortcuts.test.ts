import { act } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../../lib/records";
import type { State } from "../../lib/store";
import { itemOf, reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { handleKey } from "../frame/keys";
import { keymapOf, offerCombo, resetShortcut, restoreDefaults, runShortcut, shortcutsExtension, toggleRecording, useItHere, tryAnother, FLASH_MS } from "./keymap";
import { comboOf, effectiveMap, keyCaps, savedDiff, defaultMap } from "./table";

disposeAfterEach();

const press = (code: string, key: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
  ({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe("comboOf", () => {
  it.each([
    ["KeyR", "r", { ctrlKey: true }, "⌘R"],
    ["KeyR", "к", { ctrlKey: true }, "⌘R"],
    ["KeyQ", "a", { ctrlKey: true }, "⌘Q"],
    ["KeyK", "K", { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }, "⌃⌥⇧⌘K"],
    ["Digit1", "&", { ctrlKey: true }, "⌘1"],
    ["Slash", "-", { ctrlKey: true }, "⌘/"],
    ["Comma", ";", { ctrlKey: true }, "⌘,"],
    ["Space", " ", {}, "Space"],
    ["Enter", "Enter", { ctrlKey: true }, "⌘↩"],
    ["Backspace", "Backspace", { ctrlKey: true }, "⌘⌫"],
    ["Delete", "Delete", {}, "⌦"],
    ["Escape", "Escape", {}, "Esc"],
    ["Tab", "Tab", { altKey: true }, "⌥⇥"],
    ["ArrowLeft", "ArrowLeft", {}, "←"],
    ["ArrowRight", "ArrowRight", {}, "→"],
    ["ArrowUp", "ArrowUp", {}, "↑"],
    ["ArrowDown", "ArrowDown", {}, "↓"],
    ["F5", "F5", {}, "F5"],
    ["BracketLeft", "ü", { ctrlKey: true }, "⌘Ü"],
  ])("%s (%s) gives its combination", (code, key, mods, combo) => {
    expect(comboOf(press(code, key, mods))).toBe(combo);
  });

  it.each([
    ["ControlLeft", "Control"],
    ["ShiftRight", "Shift"],
    ["AltLeft", "Alt"],
    ["MetaLeft", "Meta"],
  ])("a modifier alone (%s) gives nothing", (code, key) => {
    expect(comboOf(press(code, key, { ctrlKey: true, shiftKey: true }))).toBeNull();
  });

  it("splits a combination into its key caps", () => {
    expect(keyCaps("⌃⌥⇧⌘K")).toEqual(["⌃", "⌥", "⇧", "⌘", "K"]);
    expect(keyCaps("Space")).toEqual(["Space"]);
    expect(keyCaps("⌘,")).toEqual(["⌘", ","]);
    expect(keyCaps("")).toEqual([]);
  });
});

describe("the effective key map", () => {
  it("overlays the saved map, keeps the fixed ones, and saves only what differs", () => {
    const map = effectiveMap({ settings: "⌘P", close: "⌘W", find: "", scan: "⌘J", bogus: "⌘B", tab1: 3 });
    expect(map.settings).toBe("⌘,");
    expect(map.close).toBe("Esc");
    expect(map.find).toBe("");
    expect(map.scan).toBe("⌘J");
    expect(map.tab1).toBe("⌘1");
    expect(map).not.toHaveProperty("bogus");
    expect(savedDiff(map)).toEqual({ find: "", scan: "⌘J" });
    expect(savedDiff(defaultMap())).toEqual({});
  });
});

const saved = (app: Launched) => app.bridge.argsOf("save_settings").map((a) => (a.settings as Settings).keymap);

async function started(settings: Partial<Settings> = {}) {
  return launch({
    settings: settingsOf({ onboarded: true, roots: ["/home/u/code"], ...settings }),
    auto: { save_settings: (a: Record<string, unknown>) => a.settings },
    extensions: [shortcutsExtension],
  });
}

describe("the recorder", () => {
  it("refuses a key without a modifier and a fixed combination, keeping recording", async () => {
    const app = await started();
    toggleRecording(app, "scan");
    offerCombo(app, "R");
    expect(app.store.get()).toMatchObject({ rec: "scan", recHint: "Add Ctrl, Alt or Super to that key", recWarn: null });
    offerCombo(app, "⌘,");
    expect(app.store.get()).toMatchObject({ rec: "scan", recHint: "Ctrl+, is kept for Settings" });
    expect(saved(app)).toEqual([]);
  });

  it("takes a function key alone and marks the row for a while", async () => {
    const app = await started();
    toggleRecording(app, "scan");
    offerCombo(app, "F5");
    await act(settle);
    expect(app.store.get()).toMatchObject({ rec: null, kflash: "scan" });
    expect(keymapOf(app).scan).toBe("F5");
    expect(saved(app)).toEqual([{ scan: "F5" }]);
    act(() => void vi.advanceTimersByTime(FLASH_MS));
    expect(app.store.get().kflash).toBeNull();
  });

  it("warns about a combination another action holds; Use it here unsets the other", async () => {
    const app = await started();
    toggleRecording(app, "ql");
    offerCombo(app, "⌘F");
    expect(app.store.get()).toMatchObject({ rec: "ql", recWarn: { combo: "⌘F", other: "find" }, recHint: "" });
    tryAnother(app);
    expect(app.store.get()).toMatchObject({ rec: "ql", recWarn: null });
    offerCombo(app, "⌘F");
    useItHere(app);
    await act(settle);
    expect(keymapOf(app)).toMatchObject({ ql: "⌘F", find: "" });
    expect(saved(app).at(-1)).toEqual({ ql: "⌘F", find: "" });
    expect(app.store.get().rec).toBeNull();
  });

  it("a refused save leaves the stored map in force", async () => {
    const app = await launch({
      settings: settingsOf({ onboarded: true, roots: ["/home/u/code"], keymap: { scan: "⌘J" } }),
      auto: { save_settings: () => { throw new Error("too many or too long shortcuts"); } },
      extensions: [shortcutsExtension],
    });
    toggleRecording(app, "scan");
    offerCombo(app, "⌃⌥⇧⌘MediaTrackNext");
    await act(settle);
    expect(keymapOf(app).scan).toBe("⌘J");
    // The check's own sentence is the reason; nothing more to show behind it.
    expect(app.store.get().toast).toMatchObject({ text: "The change wasn’t saved: too many or too long shortcuts", more: null });
  });

  it("resetting a row to its default unsets the action holding it; restore brings back the defaults", async () => {
    const app = await started({ keymap: { ql: "⌘L", find: "Space" } });
    expect(keymapOf(app)).toMatchObject({ ql: "⌘L", find: "Space" });
    resetShortcut(app, "ql");
    await act(settle);
    expect(keymapOf(app)).toMatchObject({ ql: "Space", find: "" });
    expect(saved(app).at(-1)).toEqual({ find: "" });
    restoreDefaults(app);
    await act(settle);
    expect(keymapOf(app)).toEqual(defaultMap());
    expect(saved(app).at(-1)).toEqual({});
    expect(app.store.get().toast?.text).toBe("Shortcuts are back to their defaults");
  });

  it("gets every key through the window's key handler while recording; Escape stops it", async () => {
    const app = await started();
    toggleRecording(app, "find");
    const key = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent("keydown", { cancelable: true, ...init });
      handleKey(app, e);
      return e;
    };
    key({ code: "ShiftLeft", key: "Shift", shiftKey: true });
    expect(app.store.get()).toMatchObject({ rec: "find", recHint: "" });
    key({ code: "Escape", key: "Escape" });
    expect(app.store.get()).toMatchObject({ rec: null, sheet: null });
    toggleRecording(app, "find");
    expect(key({ code: "KeyG", key: "g", ctrlKey: true }).defaultPrevented).toBe(true);
    await act(settle);
    expect(keymapOf(app).find).toBe("⌘G");
  });
});

describe("running an action", () => {
  it("during onboarding runs only settings and keys", async () => {
    const app = await started({ onboarded: false });
    expect(app.store.get().onb).toBe(true);
    expect(runShortcut(app, "scan")).toBe(false);
    expect(runShortcut(app, "tab2")).toBe(false);
    expect(app.bridge.argsOf("start_scan")).toEqual([]);
    expect(runShortcut(app, "settings")).toBe(true);
    expect(app.store.get().sheet).toMatchObject({ kind: "settings" });
    expect(runShortcut(app, "keys")).toBe(true);
    expect(app.store.get().sheet).toMatchObject({ kind: "keys", from: "settings" });
  });

  it("looks up the pressed combination in the effective map, and leaves text fields their keys", async () => {
    const app = await started({ keymap: { tab2: "⌘9" } });
    const input = document.createElement("input");
    document.body.append(input);
    const key = (init: KeyboardEventInit, target: EventTarget = window) => {
      const e = new KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init });
      Object.defineProperty(e, "target", { value: target });
      handleKey(app, e);
      return e;
    };
    expect(key({ code: "Digit2", key: "2", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(app.store.get().tab).toBe("storage");
    expect(key({ code: "Digit9", key: "9", ctrlKey: true }, input).defaultPrevented).toBe(true);
    expect(app.store.get().tab).toBe("worktrees");
    expect(key({ code: "Space", key: " " }, input).defaultPrevented).toBe(false);
    input.remove();
  });
});

describe("shortcuts while a modal layer is open", () => {
  const NM = "/Users/u/code/a/node_modules";
  // Every global shortcut but Escape, by its default keys.
  const GLOBAL: [string, string, KeyboardEventInit][] = [
    ["scan", "Ctrl+R", { code: "KeyR", key: "r", ctrlKey: true }],
    ["find", "Ctrl+F", { code: "KeyF", key: "f", ctrlKey: true }],
    ["keys", "Ctrl+/", { code: "Slash", key: "/", ctrlKey: true }],
    ["settings", "Ctrl+,", { code: "Comma", key: ",", ctrlKey: true }],
    ["clean", "Ctrl+Backspace", { code: "Backspace", key: "Backspace", ctrlKey: true }],
    ["reveal", "Ctrl+Enter", { code: "Enter", key: "Enter", ctrlKey: true }],
    ["tab2", "Ctrl+2", { code: "Digit2", key: "2", ctrlKey: true }],
    ["tab4", "Ctrl+4", { code: "Digit4", key: "4", ctrlKey: true }],
  ];

  async function open(layer: Partial<State>) {
    const report = reportOf(10, { artifacts: [itemOf(NM, 1000)] });
    const app = await launch({
      settings: settingsOf({ onboarded: true, roots: ["/Users/u/code"] }),
      report,
      auto: { save_settings: (a: Record<string, unknown>) => a.settings },
      extensions: [shortcutsExtension],
    });
    await act(settle);
    app.store.set({ hover: NM, ...layer });
    return app;
  }

  const key = (app: Launched, init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init });
    handleKey(app, e);
    return e;
  };

  it.each([
    ["the clean-up sheet", { sheet: { kind: "clean", ids: [NM], phase: "confirm" } }],
    ["the history sheet", { sheet: { kind: "history" } }],
    ["the Running now popover", { pop: "running" }],
    ["the history popover", { pop: "history" }],
    ["the context menu", { cmenu: { x: 10, y: 10, title: "Menu", items: [] } }],
  ] as [string, Partial<State>][])("with %s open no global shortcut acts", async (_name, layer) => {
    const app = await open(layer);
    const before = app.store.get();
    for (const [action, keys, init] of GLOBAL) {
      expect(key(app, init).defaultPrevented, `${action} (${keys})`).toBe(false);
      const now = app.store.get();
      expect({ tab: now.tab, sheet: now.sheet, pop: now.pop, cmenu: now.cmenu, find: now.find, scan: now.scan }, `${action} (${keys})`).toEqual({
        tab: before.tab,
        sheet: before.sheet,
        pop: before.pop,
        cmenu: before.cmenu,
        find: before.find,
        scan: before.scan,
      });
    }
    await act(settle);
    expect(app.bridge.argsOf("start_scan")).toEqual([]);
    expect(app.bridge.argsOf("reveal")).toEqual([]);
  });

  it("Look inside lets only its own keys through: Show in the file manager and Space, which closes it", async () => {
    const app = await open({ ql: NM });
    for (const [action, keys, init] of GLOBAL.filter(([a]) => a !== "reveal")) {
      expect(key(app, init).defaultPrevented, `${action} (${keys})`).toBe(false);
    }
    expect(app.store.get()).toMatchObject({ tab: "storage", sheet: null, find: null, ql: NM });
    expect(key(app, { code: "Enter", key: "Enter", ctrlKey: true }).defaultPrevented).toBe(true);
    await act(settle);
    expect(app.bridge.argsOf("reveal")).toEqual([{ path: NM }]);
    expect(key(app, { code: "Space", key: " " }).defaultPrevented).toBe(true);
    expect(app.store.get().ql).toBeNull();
  });

  it("the settings sheet's panes lead to one another by their keys, and nowhere else", async () => {
    const app = await open({ sheet: { kind: "settings" } });
    expect(key(app, { code: "Digit2", key: "2", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(key(app, { code: "KeyR", key: "r", ctrlKey: true }).defaultPrevented).toBe(false);
    expect(app.store.get()).toMatchObject({ tab: "storage", sheet: { kind: "settings" } });
    expect(key(app, { code: "Slash", key: "/", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(app.store.get().sheet).toMatchObject({ kind: "keys", from: "settings" });
    expect(key(app, { code: "Comma", key: ",", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(app.store.get().sheet).toMatchObject({ kind: "settings" });
  });

  it("with the layer closed the shortcuts act again", async () => {
    const app = await open({ pop: "running" });
    key(app, { code: "Digit2", key: "2", ctrlKey: true });
    expect(app.store.get().tab).toBe("storage");
    app.actions.closePopover();
    expect(key(app, { code: "Digit2", key: "2", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(app.store.get().tab).toBe("worktrees");
  });
});
