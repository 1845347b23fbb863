// The window's effective key map, what each action does, and the recorder of the "Keyboard
// shortcuts" section. The map lives beside the store: it is read at start-up (the store's
// `loadKeymap` hook) and rebuilt after every change made here.
import { cleanupFlow, type Extension, type Hooks, type MainStore, type State, type Store } from "../../lib/store";
import { t } from "../../lib/i18n";
import { setShortcutTable, type ShortcutTable } from "../frame/keys";
import { actionOf, comboOf, comboText, defaultMap, effectiveMap, savedDiff, shortcutOf, SHORTCUTS, type KeyMap } from "./table";

export const FLASH_MS = 1300;
const FLASH_TIMER = "kflash";

const maps = new WeakMap<Store<State>, KeyMap>();

// The effective map of a window: the one read or set here, else the one its settings hold.
export function keymapOf(main: Pick<MainStore, "store">): KeyMap {
  return maps.get(main.store) ?? effectiveMap(main.store.get().settings?.keymap);
}

// The store hook that takes the saved map at start-up.
export function keymapHooks(store: Store<State>): Pick<Hooks, "loadKeymap"> {
  return { loadKeymap: (saved) => void maps.set(store, effectiveMap(saved)) };
}

// The default clean selection over the window's current item list, for the `clean` action.
const selections = new WeakMap<Store<State>, () => string[]>();

// What the window's store needs from this feature: the start-up hook and the clean selection.
export const shortcutsExtension: Extension = (ctx) => {
  selections.set(ctx.store, () => ctx.hooks.defaultCleanSelection(ctx.items, ctx.store.get()));
  return { hooks: keymapHooks(ctx.store) };
};

function isAbsolute(path: string | null | undefined): path is string {
  return typeof path === "string" && path.startsWith("/");
}

const TABS = { tab1: "storage", tab2: "worktrees", tab3: "sessions", tab4: "devices" } as const;

// Runs `action`; true when it acted.
export function runShortcut(main: MainStore, action: string): boolean {
  const { store, actions } = main;
  const s = store.get();
  if ((s.onb || s.pick !== null) && action !== "settings" && action !== "keys") return false;
  switch (action) {
    case "scan":
      void actions.runScan({ user: true });
      return true;
    case "find":
      actions.openFind();
      return true;
    case "keys":
      if (s.sheet?.kind === "settings") actions.openSheet({ kind: "keys", from: "settings", dir: "in" });
      else actions.openSheet({ kind: "keys" });
      store.set({ rec: null, recWarn: null, recHint: "" });
      return true;
    case "settings":
      actions.openSheet({ kind: "settings" });
      return true;
    case "tab1":
    case "tab2":
    case "tab3":
    case "tab4":
      actions.switchTab(TABS[action]);
      return true;
    case "clean": {
      if (s.tab !== "storage" || s.report === null || s.sheet !== null || s.scan !== null || s.sweep !== null) return false;
      const ids = selectionOf(main);
      if (ids.length === 0) return false;
      cleanupFlow(store, actions).openClean(ids);
      return true;
    }
    case "reveal": {
      const path = s.ql ?? s.hover;
      if (!isAbsolute(path)) return false;
      void actions.revealInFinder(path);
      return true;
    }
    case "ql":
      if (s.ql !== null) {
        actions.closeLookInside();
        return true;
      }
      if (s.tab === "storage" && s.report !== null && isAbsolute(s.hover)) {
        actions.openLookInside(s.hover);
        return true;
      }
      return false;
  }
  return false;
}

function selectionOf(main: MainStore): string[] {
  return selections.get(main.store)?.() ?? [];
}

function flash(main: MainStore, action: string): void {
  main.store.set({ kflash: action });
  main.timers.set(FLASH_TIMER, FLASH_MS, () => main.store.set({ kflash: null }));
}

// Sets the map, saves what differs from the defaults, ends recording.
function commit(main: MainStore, map: KeyMap, changed: string | null): void {
  maps.set(main.store, map);
  main.store.set({ rec: null, recWarn: null, recHint: "" });
  if (changed) flash(main, changed);
  // A refused save leaves the stored map in force, so the keys do what the settings say.
  void main.actions.saveSettingsPatch({ keymap: savedDiff(map) }).then((saved) => {
    if (!saved && maps.get(main.store) === map) maps.set(main.store, effectiveMap(main.store.get().settings?.keymap));
  });
}

// Starts recording `action`, or stops when it is the one being recorded.
export function toggleRecording(main: MainStore, action: string): void {
  const shortcut = shortcutOf(action);
  if (!shortcut || shortcut.fixed) return;
  const rec = main.store.get().rec === action ? null : action;
  main.store.set({ rec, recWarn: null, recHint: "" });
}

export function stopRecording(main: MainStore): void {
  main.store.set({ rec: null, recWarn: null, recHint: "" });
}

const FUNCTION_KEY = /^F[0-9]{1,2}$/;

// One combination offered for the action being recorded.
export function offerCombo(main: MainStore, combo: string): void {
  const rec = main.store.get().rec;
  if (rec === null) return;
  if (!/[⌘⌥⌃]/.test(combo) && combo !== "Space" && !FUNCTION_KEY.test(combo)) {
    main.store.set({ recHint: t("Add ⌘, ⌥ or ⌃ to that key"), recWarn: null });
    return;
  }
  const fixed = SHORTCUTS.find((s) => s.fixed && s.combo === combo && s.action !== rec);
  if (fixed) {
    main.store.set({ recHint: t("{combo} belongs to {what} on every Mac", { combo: comboText(combo), what: t(fixed.label) }), recWarn: null });
    return;
  }
  const map = keymapOf(main);
  const other = actionOf(map, combo);
  if (other !== null && other !== rec) {
    main.store.set({ recWarn: { combo, other }, recHint: "" });
    return;
  }
  commit(main, { ...map, [rec]: combo }, rec);
}

// A key press while recording.
export function recordKey(main: MainStore, event: KeyboardEvent): void {
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape" && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey) {
    event.preventDefault();
    stopRecording(main);
    return;
  }
  const combo = comboOf(event);
  if (combo === null) return;
  event.preventDefault();
  event.stopPropagation();
  offerCombo(main, combo);
}

// "Use it here": the recorded action takes the combination, the other one is unset.
export function useItHere(main: MainStore): void {
  const { rec, recWarn } = main.store.get();
  if (rec === null || recWarn === null) return;
  commit(main, { ...keymapOf(main), [recWarn.other]: "", [rec]: recWarn.combo }, rec);
}

export function tryAnother(main: MainStore): void {
  main.store.set({ recWarn: null });
}

// One row back to its default; another action holding that default is unset.
export function resetShortcut(main: MainStore, action: string): void {
  const shortcut = shortcutOf(action);
  if (!shortcut || shortcut.fixed) return;
  const map = { ...keymapOf(main) };
  for (const s of SHORTCUTS) if (s.action !== action && map[s.action] === shortcut.combo) map[s.action] = "";
  map[action] = shortcut.combo;
  commit(main, map, action);
}

export function restoreDefaults(main: MainStore): void {
  commit(main, defaultMap(), null);
  main.actions.showToast(t("Shortcuts are back to their defaults"), null, "done");
}

export const shortcutTable: ShortcutTable = {
  combo: (event) => comboOf(event),
  actionFor: (main, combo) => actionOf(keymapOf(main), combo),
  run: runShortcut,
  record: recordKey,
  // Shown to the user, so in the caps of this platform.
  comboFor: (main, action) => comboText(keymapOf(main)[action] ?? ""),
};

setShortcutTable(shortcutTable);
