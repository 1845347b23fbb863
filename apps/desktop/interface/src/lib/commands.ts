// The command table: every command the interface calls, its arguments (camelCase keys, as the
// program reads them) and its reply (snake_case keys, as the program writes them). `api` is the
// one object views reach the program through.
import { invoke } from "./ipc";
import type * as R from "./records";

type None = undefined;

export interface Commands {
  get_settings: { args: None; reply: R.Settings };
  save_settings: { args: { settings: R.Settings }; reply: R.Settings };
  reset_settings: { args: None; reply: R.Settings };
  policy: { args: None; reply: R.Policy };
  start_scan: { args: { readEmulators: boolean }; reply: R.ScanReport };
  cancel_scan: { args: None; reply: null };
  cancel: { args: None; reply: null };
  scan_state: { args: None; reply: Omit<R.ScanProgress, "items"> | null };
  last_report: { args: None; reply: R.ScanReport | null };
  refresh_running: { args: None; reply: R.Running };
  read_emulator: { args: { name: string }; reply: R.EmulatorRead };
  preview_cleanup: { args: { selection: R.Selection[]; disposal: R.Disposal; base: number | null }; reply: R.Preview };
  discard_preview: { args: { planId: number }; reply: null };
  discard_all_previews: { args: None; reply: null };
  execute_plan: { args: { planId: number }; reply: R.ActionOutcome[] };
  history: { args: { limit: number }; reply: R.HistoryEntry[] };
  restore: { args: { operationId: number }; reply: R.ActionOutcome };
  restore_archive: { args: { operationId: number }; reply: R.ActionOutcome };
  empty_trash: { args: { operationIds: number[] }; reply: R.ActionOutcome[] };
  recovery_notices: { args: None; reply: R.RecoveredOperation[] };
  acknowledge_batches: { args: { batches: number[] }; reply: null };
  take_offer: { args: None; reply: R.Offer | null };
  insights: { args: None; reply: R.Insights };
  session_usage: { args: None; reply: R.UsageReport };
  search_sessions: { args: { query: string; req: number }; reply: null };
  stop_search: { args: None; reply: null };
  check_update: { args: None; reply: R.UpdateInfo };
  install_update: { args: None; reply: null };
  report_problem: { args: None; reply: R.ReportMade };
  cli_link: { args: None; reply: R.CliLink };
  install_cli_link: { args: None; reply: R.CliLink };
  rule_matches: { args: { rule: R.Rule }; reply: R.RuleMatchSummary };
  thin_snapshots: { args: { bytes: number }; reply: R.ThinResult };
  look_inside: { args: { path: string }; reply: R.Inside };
  reveal: { args: { path: string }; reply: null };
  copy_text: { args: { text: string }; reply: null };
  system_language: { args: None; reply: string };
  macos_version: { args: None; reply: string };
  disk_space: { args: None; reply: R.DiskSpace };
  disk_map: { args: { fresh: boolean; run: number }; reply: R.DiskMap };
  stop_disk_map: { args: { run: number }; reply: null };
  suggest_roots: { args: None; reply: R.RootSuggestion[] };
  panel_action: { args: { action: PanelAction }; reply: null };
  open_privacy_settings: { args: { pane: PrivacyPane }; reply: null };
}

export type PanelAction = "open" | "scan" | "clean" | "quit" | "stop";
export type PrivacyPane = "full_disk_access" | "files_and_folders";

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandReply<C extends CommandName> = Commands[C]["reply"];

export const api = {
  getSettings: () => invoke("get_settings"),
  saveSettings: (settings: R.Settings) => invoke("save_settings", { settings }),
  resetSettings: () => invoke("reset_settings"),
  policy: () => invoke("policy"),
  // Always sends a boolean: the program refuses a missing one.
  startScan: (readEmulators: boolean = false) => invoke("start_scan", { readEmulators: readEmulators === true }),
  cancelScan: () => invoke("cancel_scan"),
  cancel: () => invoke("cancel"),
  scanState: () => invoke("scan_state"),
  lastReport: () => invoke("last_report"),
  refreshRunning: () => invoke("refresh_running"),
  readEmulator: (name: string) => invoke("read_emulator", { name }),
  previewCleanup: (selection: R.Selection[], disposal: R.Disposal, base: number | null = null) =>
    invoke("preview_cleanup", { selection, disposal, base }),
  discardPreview: (planId: number) => invoke("discard_preview", { planId }),
  discardAllPreviews: () => invoke("discard_all_previews"),
  executePlan: (planId: number) => invoke("execute_plan", { planId }),
  history: (limit: number) => invoke("history", { limit }),
  restore: (operationId: number) => invoke("restore", { operationId }),
  restoreArchive: (operationId: number) => invoke("restore_archive", { operationId }),
  emptyTrash: (operationIds: number[]) => invoke("empty_trash", { operationIds }),
  recoveryNotices: () => invoke("recovery_notices"),
  acknowledgeBatches: (batches: number[]) => invoke("acknowledge_batches", { batches }),
  takeOffer: () => invoke("take_offer"),
  insights: () => invoke("insights"),
  sessionUsage: () => invoke("session_usage"),
  searchSessions: (query: string, req: number) => invoke("search_sessions", { query, req }),
  stopSearch: () => invoke("stop_search"),
  checkUpdate: () => invoke("check_update"),
  installUpdate: () => invoke("install_update"),
  reportProblem: () => invoke("report_problem"),
  cliLink: () => invoke("cli_link"),
  installCliLink: () => invoke("install_cli_link"),
  ruleMatches: (rule: R.Rule) => invoke("rule_matches", { rule }),
  thinSnapshots: (bytes: number) => invoke("thin_snapshots", { bytes }),
  lookInside: (path: string) => invoke("look_inside", { path }),
  reveal: (path: string) => invoke("reveal", { path }),
  copyText: (text: string) => invoke("copy_text", { text }),
  systemLanguage: () => invoke("system_language"),
  macosVersion: () => invoke("macos_version"),
  diskSpace: () => invoke("disk_space"),
  diskMap: (fresh: boolean, run: number) => invoke("disk_map", { fresh: fresh === true, run }),
  stopDiskMap: (run: number) => invoke("stop_disk_map", { run }),
  panelAction: (action: PanelAction) => invoke("panel_action", { action }),
  suggestRoots: () => invoke("suggest_roots"),
  openPrivacySettings: (pane: PrivacyPane) => invoke("open_privacy_settings", { pane }),
} as const;

export type Api = typeof api;
