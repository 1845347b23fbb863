// The main window's state: every field with its initial value.
import type { TabName } from "../events";
import type {
  EmulatorStep,
  Insights,
  Policy,
  Preview,
  RecoveredOperation,
  HistoryEntry,
  RootSuggestion,
  ScanReport,
  ScanStage,
  Settings,
  SpaceCheck,
  UpdateInfo,
  UsageReport,
} from "../records";

export type Verdict = "ready" | "review" | "blocked" | "unknown";
export const VERDICTS: readonly Verdict[] = ["ready", "review", "blocked", "unknown"];

export interface Count {
  items: number;
  bytes: number;
}

// One item a running scan found so far.
export interface FoundSoFar {
  path: string;
  kind: string;
  bytes: number;
  verdict: Verdict;
}

// The running scan as the window shows it; `quiet` when the interface started it by itself.
export interface ScanRecord {
  stage: ScanStage | null;
  progress: number;
  first: boolean;
  quiet: boolean;
  found: Record<Verdict, Count>;
  items: FoundSoFar[];
}

// The one open sheet: its kind and the sheet's own fields.
export interface Sheet {
  kind: string;
  preview?: Preview | null;
  base?: Preview | null;
  [field: string]: unknown;
}

export interface ToastAction {
  label: string;
  act: () => void;
}

// How a toast is marked: a tick for work done, a warning mark for a failure, none for news.
export type ToastTone = "done" | "fail" | null;

export interface Toast {
  id: number;
  text: string;
  action: ToastAction | null;
  tone: ToastTone;
  // The program's own words behind "More", and whether they are shown.
  more?: string | null;
  open?: boolean;
}

export interface UpdateRecord extends Partial<UpdateInfo> {
  checking?: boolean;
  installing?: boolean;
}

export interface Tween {
  tag: "ov" | "wt" | "ss" | "dv";
  seq: number;
  from: number;
}

// The Analytics page's period and the Worktrees view's filter.
export type AnalyticsRange = "30d" | "90d" | "1y";
export type WorktreeFilter = "all" | "unpushed";

export interface ContextMenu {
  x: number;
  y: number;
  [field: string]: unknown;
}

export interface State {
  settings: Settings | null;
  report: ScanReport | null;
  scan: ScanRecord | null;
  scanError: string | null;
  tab: TabName;
  page: "analytics" | null;
  anRange: AnalyticsRange;
  onb: boolean;
  pick: string[] | null;
  pickDrag: boolean;
  suggest: RootSuggestion[] | null;
  recovered: RecoveredOperation[];
  noticeOpen: boolean;
  noticeHidden: Record<string, boolean>;
  pop: "running" | "history" | null;
  sheet: Sheet | null;
  holding: boolean;
  toast: Toast | null;
  ql: string | null;
  find: string | null;
  fc: { old: boolean; big: boolean; agent: string | null };
  focus: string | null;
  hover: string | null;
  hoverPile: string | null;
  exp: Record<string, boolean>;
  sel: Record<string, boolean>;
  inc: Record<string, boolean>;
  removed: Record<string, unknown>;
  stale: boolean;
  sweep: Record<string, unknown> | null;
  done: Record<string, unknown> | null;
  history: HistoryEntry[] | null;
  insights: Insights | null;
  usage: UsageReport | null;
  update: UpdateRecord | null;
  insightsError: string | null;
  space: SpaceCheck | null;
  policy: Policy | null;
  histOpen: Record<string, boolean>;
  flip: Record<string, boolean>;
  wf: WorktreeFilter;
  wGone: Record<string, boolean>;
  sGone: Record<string, boolean>;
  showMore: boolean;
  sv: "disk" | "gone";
  ss: "big" | "old";
  dv: "devices" | "runtimes";
  ds: "big" | "old";
  dMore: boolean;
  emu: EmulatorStep | null;
  cmenu: ContextMenu | null;
  copied: string | null;
  about: { app: string; mac: string | null } | null;
  intro: boolean;
  tween: Tween | null;
  rec: string | null;
  recWarn: { combo: string; other: string } | null;
  recHint: string;
  kflash: string | null;
  fresh: string | null;
  langQ: string;
  runningBusy: boolean;
  langSeq: number;
}

// A fresh initial state (its objects shared with no other store).
export function initialState(): State {
  return {
    settings: null,
    report: null,
    scan: null,
    scanError: null,
    tab: "storage",
    page: null,
    anRange: "30d",
    onb: false,
    pick: null,
    pickDrag: false,
    suggest: null,
    recovered: [],
    noticeOpen: false,
    noticeHidden: {},
    pop: null,
    sheet: null,
    holding: false,
    toast: null,
    ql: null,
    find: null,
    fc: { old: false, big: false, agent: null },
    focus: null,
    hover: null,
    hoverPile: null,
    exp: {},
    sel: {},
    inc: {},
    removed: {},
    stale: false,
    sweep: null,
    done: null,
    history: null,
    insights: null,
    usage: null,
    update: null,
    insightsError: null,
    space: null,
    policy: null,
    histOpen: {},
    flip: {},
    wf: "all",
    wGone: {},
    sGone: {},
    showMore: false,
    sv: "disk",
    ss: "big",
    dv: "devices",
    ds: "big",
    dMore: false,
    emu: null,
    cmenu: null,
    copied: null,
    about: null,
    intro: true,
    tween: null,
    rec: null,
    recWarn: null,
    recHint: "",
    kflash: null,
    fresh: null,
    langQ: "",
    runningBusy: false,
    langSeq: 0,
  };
}

// The running clean-up's counters, kept beside the store: changing them renders nothing.
export interface Counters {
  left: number;
  k: number;
  n: number;
}

// The sheet kinds of the clean-up flow; closing one gives up its preview plans.
export const CLEANUP_KINDS: readonly string[] = ["clean", "tidy", "wt", "purge", "archive", "stop", "tool", "emu"];

export function isCleanupSheet(sheet: Sheet | null | undefined): sheet is Sheet {
  return !!sheet && CLEANUP_KINDS.includes(sheet.kind);
}

// A scan, a clean-up, a sheet or a clean-up result is in the way of what the window would show.
export function busy(state: State): boolean {
  return state.scan !== null || state.sweep !== null || state.sheet !== null;
}

// Permanent deletion is forbidden only when the organisation turned it off.
export function permanentDeleteForbidden(policy: Policy | null): boolean {
  return policy?.managed?.allow_permanent_delete === false;
}
