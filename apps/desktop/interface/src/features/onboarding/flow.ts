// The first run's steps on the window's store: leaving the welcome screen, picking folders (the
// dialog, drops, suggestions), the permission sheet and finishing with the first scan.
import { api } from "../../lib/commands";
import { chooseFolders } from "../../lib/ipc";
import type { MainStore } from "../../lib/store";
import { systemGuardsFolders } from "../../lib/i18n";
import { addPicked, guardedFolder } from "./model";

// "Continue" on the permission sheet finishes this long after the sheet closes.
export const CONTINUE_MS = 260;

export interface Onboarding {
  getStarted(): Promise<void>;
  add(paths: readonly string[]): void;
  remove(path: string): void;
  // A suggestion's chip: adds its path, or removes it when picked.
  toggle(path: string): void;
  choose(): Promise<void>;
  setDrag(on: boolean): void;
  // "Scan": the permission sheet first when a picked folder is one the system guards.
  scan(): void;
  notNow(): void;
  proceed(): void;
  finish(): Promise<boolean>;
}

export function onboarding(main: MainStore): Onboarding {
  const { store, actions, timers } = main;
  const pick = () => store.get().pick ?? [];

  const flow: Onboarding = {
    async getStarted() {
      store.set({ onb: false, pick: [], pickDrag: false });
      if (store.get().suggest !== null) return;
      const r = await api.suggestRoots();
      store.set({ suggest: r.ok ? r.value : [] });
    },
    add(paths) {
      if (store.get().pick === null) return;
      store.set({ pick: addPicked(pick(), paths), pickDrag: false });
    },
    remove(path) {
      if (store.get().pick === null) return;
      store.set({ pick: pick().filter((p) => p !== path) });
    },
    toggle(path) {
      if (pick().includes(path)) flow.remove(path);
      else flow.add([path]);
    },
    async choose() {
      const r = await chooseFolders();
      if (r.ok) flow.add(r.value);
    },
    setDrag(on) {
      if (store.get().pick !== null && store.get().pickDrag !== on) store.set({ pickDrag: on });
    },
    scan() {
      if (pick().length === 0) return;
      if (systemGuardsFolders() && guardedFolder(pick()) !== null) actions.openSheet({ kind: "perm" });
      else void flow.finish();
    },
    notNow() {
      actions.closeSheet();
    },
    proceed() {
      actions.closeSheet();
      timers.set("perm-continue", CONTINUE_MS, () => void flow.finish());
    },
    async finish() {
      const s = store.get();
      const picked = s.pick;
      if (s.settings === null || picked === null || picked.length === 0) return false;
      if (!(await actions.saveSettingsPatch({ roots: [...picked], onboarded: true }))) return false;
      store.set({ pick: null, pickDrag: false, onb: false, tab: "storage", page: null, report: null, intro: true });
      await actions.runScan();
      return true;
    },
  };
  return flow;
}

const flows = new WeakMap<MainStore, Onboarding>();

// The one flow of a store, shared by the view, its dock and the permission sheet.
export function onboardingOf(main: MainStore): Onboarding {
  let flow = flows.get(main);
  if (!flow) flows.set(main, (flow = onboarding(main)));
  return flow;
}
