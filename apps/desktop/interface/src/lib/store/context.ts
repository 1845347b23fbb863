// What every action reaches: the store, the named timers, the clean-up counters, the marks kept
// outside the store (they never render), the hooks other views attach, and the actions themselves
// (so that one action calls another by its public name).
import type { TabName } from "../events";
import type { Offer, Preview, ScanReport, SearchFinished, SearchHits, Settings } from "../records";
import type { Counters, Sheet, State, ToastTone, Verdict } from "./state";
import type { Store } from "./store";
import type { Timers } from "./timers";

// One item of the current item list, as far as the actions read it.
export interface ListItem {
  id: string;
  bytes: number;
  verdict?: string;
  selKind?: string;
}

// What other parts of the window attach; each has a default that does the least.
export interface Hooks {
  // The ids a clean-up would take right now.
  defaultCleanSelection(items: readonly ListItem[], state: State): string[];
  // Called after a sheet record was opened (the clean-up flow starts its preview here).
  sheetOpened(sheet: Sheet): void;
  loadHistory(): void;
  openHistory(query: string, filter: "all" | "trash"): void;
  openResult(): void;
  searchHits(payload: SearchHits): void;
  searchDone(payload: SearchFinished): void;
  loadKeymap(keymap: Record<string, string>): void;
  // The language-change animation, run after a new language is selected.
  animateLanguage(): void;
  // Extra watchers, run after every change of the store.
  watchers: ((state: State) => void)[];
}

export interface Marks {
  started: boolean;
  listening: boolean;
  scanSeq: number;
  stoppedByUser: boolean;
  // A scan asked for while another ran: `user` when the user (or the tray, or a link) asked.
  scanAsked: { user: boolean } | null;
  quietDue: boolean;
  rescanHeld: boolean;
  autoPending: boolean;
  // An offer taken while something came in the way: shown once nothing is.
  heldOffer: Offer | null;
  announced: Set<string>;
  // The scan time of the report usage was last loaded for.
  usageFor: number | null;
  usageLoading: boolean;
  seenReport: ScanReport | null;
  sheetWasOpen: boolean;
  toastSeq: number;
  tweenSeq: number;
  saving: Promise<unknown>;
  // The last settings record the program returned: what is stored on disk.
  stored: Settings | null;
  saveSeq: number;
  // What ends the global event subscriptions and the window's listeners; `disposed` once the
  // store is given up, so a subscription that resolves later ends at once.
  unlisten: (() => void)[];
  disposed: boolean;
}

export interface ScanOptions {
  quiet?: boolean;
  user?: boolean;
}

export type FolderKind = "scan" | "protect";
export type PopoverName = "running" | "history";

export interface Actions {
  startUp(): Promise<void>;
  loadAbout(): Promise<void>;
  // A toast carries the tick only when `tone` says the work was done, and a warning mark when it
  // failed. `more`: the program's own words, behind the toast's "More"; `polite`: it waits for a
  // failure shown now to have had its time.
  showToast(text: string, action?: { label: string; act: () => void } | null, tone?: ToastTone, options?: { more?: string; polite?: boolean }): void;
  // A failure toast for the program's message: its short reason, its words behind "More".
  showFailure(message: string, action?: { label: string; act: () => void } | null): void;
  // Opens or closes the toast's "More"; while it is open the toast stays.
  holdToast(open: boolean): void;
  dismissToast(): void;
  switchTab(tab: TabName): void;
  togglePopover(name: PopoverName): void;
  closePopover(): void;
  openSheet(sheet: Sheet): void;
  // `keepPreview`: a clean-up starts from the sheet's preview plan, so only its base is given up.
  closeSheet(options?: { keepPreview?: boolean }): void;
  discardPlan(preview: Preview | null | undefined): void;
  toggleAnalytics(): void;
  loadInsights(): Promise<void>;
  loadUsage(): Promise<void>;
  runScan(options?: ScanOptions): Promise<void>;
  startScan(): Promise<void>;
  stopScan(): void;
  applyScanProgress(payload: import("../records").ScanProgress): void;
  takeReport(report: ScanReport, announce: boolean): void;
  rescanQuietly(): void;
  afterCleanup(): void;
  listenToEvents(): Promise<void>;
  reloadAutoReport(): Promise<void>;
  pickUpOffer(): Promise<void>;
  hideNotice(kind: string): void;
  toggleNotice(): void;
  refreshRunningSessions(): Promise<void>;
  readEmulatorApps(name: string): Promise<void>;
  stopEmulatorRead(): void;
  checkForUpdate(quiet: boolean): Promise<void>;
  applyUpdate(): Promise<void>;
  makeProblemReport(): Promise<void>;
  loadPolicy(): Promise<void>;
  openPrivacyPane(pane: "full_disk_access" | "files_and_folders"): Promise<void>;
  copyToClipboard(text: string, key?: string | null, doneText?: string | null): Promise<boolean>;
  copyVersions(): Promise<boolean>;
  openContextMenu(menu: { x: number; y: number; [field: string]: unknown }): void;
  closeContextMenu(): void;
  saveSettingsPatch(patch: Partial<Settings>): Promise<boolean>;
  saveBackground(patch: Partial<Settings["background"]>): Promise<boolean>;
  resetUnreadableSettings(): Promise<void>;
  setLanguage(language: string): Promise<void>;
  openLanguageList(): void;
  setAppearance(appearance: Settings["appearance"]): Promise<boolean>;
  addFolders(kind: FolderKind, paths?: readonly string[]): Promise<boolean>;
  removeFolder(kind: FolderKind, path: string): Promise<boolean>;
  keepName(name: string): Promise<boolean>;
  unkeepName(name: string): Promise<boolean>;
  openSettingsPane(kind: string): void;
  backToSettings(): void;
  explainSpace(): void;
  thinLocalSnapshots(bytes: number): Promise<void>;
  // After a clean-up that moved `operationIds` to the Trash: offers automatic emptying once, while
  // some of them is still in the Trash.
  offerTrashEmptying(operationIds: readonly number[]): Promise<void>;
  setTrashAfterDays(days: 7 | 30): Promise<boolean>;
  // The Storage view's.
  openFocus(verdict: Verdict, id?: string | null): void;
  closeFocus(): void;
  clickBubble(id: string, verdict: Verdict): void;
  toggleItem(id: string, verdict: Verdict): void;
  toggleEvidence(id: string): void;
  resetSelection(): void;
  selectAllInPile(verdict: Verdict, ids: readonly string[]): void;
  setHover(id: string | null): void;
  setHoverPile(verdict: Verdict | null): void;
  openFind(): void;
  setFindText(text: string): void;
  closeFind(): void;
  toggleQuickFilter(key: "old" | "big" | "agent", agent?: string | null): void;
  jumpToBiggestMatch(): void;
  selectOnlyMatches(): void;
  openLookInside(path: string): void;
  closeLookInside(): void;
  revealInFinder(path: string): Promise<void>;
  // The history and search sheets', attached by them to the page's store.
  openHistory?(query?: string, filter?: "all" | "trash"): void;
  openSearch?(text?: string): void;
  setSearchQuery?(text: string): void;
  stopSessionSearch?(): void;
}

export interface Ctx {
  store: Store<State>;
  timers: Timers;
  counters: Counters;
  marks: Marks;
  hooks: Hooks;
  actions: Actions;
  // The current item list, handed over by the main root.
  items: readonly ListItem[];
}

export function newMarks(): Marks {
  return {
    started: false,
    listening: false,
    scanSeq: 0,
    stoppedByUser: false,
    scanAsked: null,
    quietDue: false,
    rescanHeld: false,
    autoPending: false,
    heldOffer: null,
    announced: new Set(),
    usageFor: null,
    usageLoading: false,
    seenReport: null,
    sheetWasOpen: false,
    toastSeq: 0,
    tweenSeq: 0,
    saving: Promise.resolve(),
    stored: null,
    saveSeq: 0,
    unlisten: [],
    disposed: false,
  };
}
