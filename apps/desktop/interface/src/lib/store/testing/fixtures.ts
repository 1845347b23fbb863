// Small records for the store's tests.
import type { ActionOutcome, ItemEntry, ScanReport, Settings } from "../../records";

export function settingsOf(patch: Partial<Settings> = {}): Settings {
  return {
    settings_version: 1,
    roots: ["/Users/u/code"],
    protections: [],
    protected_names: [],
    onboarded: true,
    appearance: "system",
    language: "en",
    keymap: {},
    background: {
      open_at_login: false,
      menu_bar: true,
      auto_scan: "daily",
      scan_at: 750,
      scan_day: 0,
      notify: false,
      notify_gb: 5,
      trash_after_days: null,
      trash_offer_shown: false,
      warn_low_disk: true,
      low_disk_gb: 15,
      warn_growth: true,
    },
    cleaned_before: false,
    dev_caches: true,
    read_closed_emulators: false,
    rescan_after_cleanup: true,
    rules: [],
    rules_paused: false,
    ...patch,
  };
}

export function itemOf(path: string, bytes: number, risk: "safe" | "review" = "safe"): ItemEntry {
  return {
    path,
    kind: "node_modules",
    agent: null,
    bytes,
    last_modified_ms: null,
    last_ctime_ms: null,
    assessment: { target: path, operation: "clean_artifact", risk, reasons: [], evidence_at_ms: 0 },
  };
}

export function reportOf(at: number, patch: Partial<ScanReport> = {}): ScanReport {
  return {
    schema_version: 1,
    generated_at_ms: at,
    duration_ms: 1,
    roots: ["/Users/u/code"],
    agents: [],
    worktrees: [],
    artifacts: [],
    scratch: [],
    caches: [],
    leftovers: [],
    tools: [],
    devices: { devices: [], runtimes: [] },
    device_items: [],
    running_sessions: [],
    projects: [],
    orphans: [],
    totals: {
      agent_data_bytes: 0,
      safe: { items: 0, bytes: 0 },
      review: { items: 0, bytes: 0 },
      blocked: { items: 0, bytes: 0 },
      unknown: { items: 0, bytes: 0 },
    },
    issues: [],
    ...patch,
  };
}

// One item's outcome of a clean-up to the Trash that freed nothing.
export function outcomeOf(target: string, status: ActionOutcome["status"], message = "", extra: Partial<ActionOutcome> = {}): ActionOutcome {
  return {
    target,
    operation: "clean_artifact",
    operation_id: null,
    status,
    message,
    freed_bytes: 0,
    trashed_to: null,
    recovery_ref: null,
    free_space_change: null,
    failures: [],
    ...extra,
  };
}
