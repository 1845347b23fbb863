// The records the program's commands reply with and its events carry, keys as the program
// writes them (snake_case). Optional values arrive as null. Records only some views read in
// depth (devices, tools, disk map, insights, usage) keep their deeper fields open here; the view
// that reads them narrows them.

export type RiskClass = "safe" | "review" | "blocked" | "unknown";
export type ReasonEffect = "info" | "review" | "unknown" | "block";
export type OperationKind =
  | "clean_artifact"
  | "remove_worktree"
  | "prune_worktree_metadata"
  | "repair_worktree"
  | "delete_session"
  | "terminate_process"
  | "restore_from_trash"
  | "empty_from_trash"
  | "run_tool_command"
  | "archive_sessions"
  | "restore_archive";
export type OperationStatus = "planned" | "verifying" | "running" | "succeeded" | "partially_failed" | "failed" | "aborted";
export type LinkState = "healthy" | "missing_directory" | "broken_backlink" | "missing_repository" | "unregistered";
export type Confidence = "likely" | "confirmed" | "possible";
// One of the fixed agents, or another agent by its name.
export type AgentKind = "claude_code" | "codex" | "cursor" | "open_code" | "orca" | { other: string };

export type Unlock =
  | { kind: "session_ends"; pid: number; agent: AgentKind }
  | { kind: "process_exits"; pid: number; name: string }
  | { kind: "time_passes"; at_ms: number };

export interface Reason {
  code: string;
  effect: ReasonEffect;
  detail: string;
  unlock: Unlock | null;
}

export interface Assessment {
  target: string;
  operation: OperationKind;
  risk: RiskClass;
  reasons: Reason[];
  evidence_at_ms: number;
}

export interface GitState {
  modified: number;
  staged: number;
  untracked: number;
  ignored: number;
  conflicted: number;
  stashes: number;
  valuable_ignored: { path: string; reason: string }[];
  unknown_ignored: string[];
  regenerable_ignored: string[];
  upstream: string | null;
  ahead: number | null;
  behind: number | null;
  local_only_commits: number | null;
  remote_refs_fetched_at_ms: number | null;
  last_commit_ms: number | null;
  merged_into: { branch: string; how: string } | null;
  not_in_repository: string[];
  // Only for a worktree whose folder is gone: commits no branch, remote-tracking ref or tag holds.
  unreferenced_commits?: number;
}

// ---- scan report ----

export interface StoreSummary {
  label: string;
  category: string;
  path: string;
  bytes: number;
  policy: unknown;
}

export interface AgentSummary {
  agent: AgentKind;
  version: string | null;
  format_verified: boolean;
  compat: "verified" | "untested_version" | "unknown_version" | "unverified" | null;
  tested_min: string | null;
  tested_max: string | null;
  stores: StoreSummary[];
  total_bytes: number;
  sessions: number;
  sessions_without_folder: number;
}

export interface WorktreeEntry {
  path: string;
  repository: string | null;
  branch: string | null;
  detached: boolean;
  link_state: LinkState;
  in_scope: boolean;
  agents: [AgentKind, Confidence][];
  git: GitState | null;
  bytes: number | null;
  assessment: Assessment;
}

export interface ItemEntry {
  path: string;
  kind: string;
  agent: AgentKind | null;
  bytes: number;
  last_modified_ms: number | null;
  last_ctime_ms: number | null;
  assessment: Assessment;
}

export interface LiveSession {
  agent: AgentKind;
  pid: number;
  session_id: string | null;
  cwd: string | null;
  started_at_ms: number | null;
  alive: boolean;
}

export interface SessionSummary {
  session: LiveSession;
  processes: number;
  resident_bytes: number;
}

export interface ProjectSessions {
  agent: AgentKind;
  folder: string;
  folder_exists: boolean;
  possibly_moved_to: string | null;
  sessions: number;
  bytes: number;
  last_used_ms: number | null;
  running: boolean;
  history: string | null;
}

// A process an agent seems to have left running.
export interface ProcessEntry {
  pid: number;
  name: string;
  started_at_ms: number;
  cwd: string | null;
  executable: string | null;
  resident_bytes: number | null;
  agent: AgentKind | null;
  confidence: Confidence;
  reasons: string[];
  seen_before: boolean;
  near_live_session: boolean;
  has_terminal: boolean;
  children: number;
  ports: number[];
  assessment: Assessment;
}

// What a developer tool holds; `action` says how the tool itself cleans it (none: shown only).
export interface ToolEntry {
  id: string;
  tool: string;
  label: string;
  path: string | null;
  bytes: number;
  action: unknown;
  fingerprint: string;
  last_used_ms: number | null;
  assessment: Assessment;
}

// Simulators, runtimes, phones, Android packages and emulators as the scan found them.
export type DeviceReport = Record<string, unknown>;

export interface RiskTotal {
  items: number;
  bytes: number;
}

export interface Totals {
  agent_data_bytes: number;
  safe: RiskTotal;
  review: RiskTotal;
  blocked: RiskTotal;
  unknown: RiskTotal;
}

export interface ScanReport {
  schema_version: number;
  generated_at_ms: number;
  duration_ms: number;
  roots: string[];
  agents: AgentSummary[];
  worktrees: WorktreeEntry[];
  artifacts: ItemEntry[];
  scratch: ItemEntry[];
  // Older reports may lack these two.
  caches?: ItemEntry[];
  leftovers?: ItemEntry[];
  tools?: ToolEntry[];
  devices: DeviceReport;
  device_items: ItemEntry[];
  running_sessions: SessionSummary[];
  projects: ProjectSessions[];
  orphans: ProcessEntry[];
  totals: Totals;
  issues: string[];
}

export type ItemKind =
  | "artifact"
  | "scratch"
  | "cache"
  | "leftover"
  | "tool"
  | "worktree"
  | "process"
  | "claude_project"
  | "claude_archive"
  | "emulator";

// One item the user picked for a preview.
export interface Selection {
  path: string;
  kind: ItemKind;
  acknowledge_review: boolean;
  pid?: number;
}

export type Disposal = "trash" | "delete";

// ---- scan progress ----

export type ScanStage = "agents" | "repositories" | "git_status" | "processes" | "measuring" | "assessing" | "devices" | "emulators";

export interface FoundItem {
  path: string;
  kind: string;
  bytes: number;
  risk: RiskClass;
}

export interface ScanProgress {
  stage: ScanStage;
  done: number;
  total: number;
  found: Totals;
  items: FoundItem[];
}

// ---- settings and shell ----

export type Appearance = "system" | "light" | "dark";
export type AutoScan = "off" | "daily" | "weekly";

export interface Background {
  open_at_login: boolean;
  menu_bar: boolean;
  auto_scan: AutoScan;
  scan_at: number;
  scan_day: number;
  notify: boolean;
  notify_gb: number;
  trash_after_days: 7 | 30 | null;
  trash_offer_shown: boolean;
  warn_low_disk: boolean;
  low_disk_gb: number;
  warn_growth: boolean;
}

// What a cleaning rule looks at, tagged by `kind`; `kinds` (build-output kinds, compared exactly)
// only for artifacts, where an empty list means every kind.
export type RuleTarget =
  | { kind: "artifacts"; kinds: string[] }
  | { kind: "caches" }
  | { kind: "scratch" }
  | { kind: "gone_sessions" };

// "ask": the matches are offered; "auto": ready matches go to the Trash without asking.
export type RuleMode = "ask" | "auto";

// A cleaning rule as the settings keep it: left alone for `min_age_days` whole days, at least
// `min_mb` decimal megabytes (0: any size), optionally only inside the absolute folder `under`.
// `auto_since` is when the rule last became automatic, null while it asks.
export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  target: RuleTarget;
  min_age_days: number;
  min_mb: number;
  under: string | null;
  mode: RuleMode;
  auto_since: number | null;
}

// The whole settings record: the interface sends back every field it received.
export interface Settings {
  settings_version: number;
  roots: string[];
  protections: string[];
  protected_names: string[];
  onboarded: boolean;
  appearance: Appearance;
  language: string;
  keymap: Record<string, string>;
  background: Background;
  cleaned_before: boolean;
  dev_caches: boolean;
  read_closed_emulators: boolean;
  rescan_after_cleanup: boolean;
  rules: Rule[];
  rules_paused: boolean;
}

export interface Policy {
  managed: {
    protected_paths: string[];
    protected_names: string[];
    allow_permanent_delete: boolean | null;
    allow_command_line_clean: boolean | null;
    allow_agent_requests: boolean | null;
  };
  settings_error: string | null;
  // What the program set aside of a settings file it could not keep whole: a rule's name, or
  // null for a value put back to its default, and the reason. Absent from an older program.
  set_aside?: SetAsidePart[];
}

export interface SetAsidePart {
  rule: string | null;
  reason: string;
}

// The saved problem report: whether the file manager showed it and whether a mail program took
// the draft to `address`.
export interface ReportMade {
  path: string;
  shown: boolean;
  mailed: boolean;
  address: string;
}

export interface Offer {
  source: "ready" | "rules" | "agent";
  label: string;
  paths: string[];
  worktrees: string[];
  sessions: string[];
  batches: number[];
  at_ms: number;
  scan_at_ms: number;
  bytes: number;
}

export interface UpdateInfo {
  enabled: boolean;
  current: string;
  available: string | null;
  notes: string | null;
  error: string | null;
}

// ---- clean-up, history, put-back ----

export interface PreviewAction {
  path: string;
  method: string;
  detail: string;
  bytes: number;
  risk: RiskClass;
  reasons: Reason[];
  notes: string[];
}

export interface PreviewExcluded {
  path: string;
  risk: RiskClass;
  why: string;
  reasons: Reason[];
}

export interface Preview {
  plan_id: number;
  actions: PreviewAction[];
  excluded: PreviewExcluded[];
  total_bytes: number;
  trash_dir: string | null;
  disposal: Disposal;
}

// What one action of a clean-up, put-back or emptying came to.
export interface ActionOutcome {
  target: string;
  operation: OperationKind;
  operation_id: number | null;
  status: OperationStatus;
  message: string;
  freed_bytes: number;
  trashed_to: string | null;
  recovery_ref: string | null;
  free_space_change: number | null;
  failures: string[];
  // present only when an archive was made
  archive?: string;
}

// A clean-up that an interruption left unfinished, settled at start.
export type RecoveredOperation = Record<string, unknown> & { status?: OperationStatus };

export interface SpaceCheck {
  [field: string]: unknown;
}

export interface HistoryEntry {
  id: number;
  kind: OperationKind;
  status: OperationStatus;
  target: string | null;
  message: string;
  bytes: number | null;
  freed_bytes: number | null;
  trashed_to: string | null;
  at_ms: number;
  batch: number | null;
  disposal: Disposal | null;
  restores: number | null;
  in_trash: boolean;
  empties: number | null;
  touched: unknown;
  space: SpaceCheck | null;
  source: string;
  seen: boolean;
  recovery_ref: string | null;
  repository: string | null;
  branch: string | null;
  label: string | null;
  was: OperationStatus | null;
  archived: boolean;
  // Gone from the Trash, and the folder itself stands at its original place again (put back by
  // other means); null when it is in the Trash or that can't be told.
  back_in_place: boolean | null;
}

export interface CleanupProgress {
  index: number;
  total: number;
  path: string;
}

export interface CleanupItemDone {
  index: number;
  path: string;
  status: OperationStatus;
  operation_id: number | null;
}

// ---- other replies ----

export interface CliLink {
  tool: string;
  link: string;
  linked: boolean;
  occupied: boolean;
  translocated: boolean;
}

export interface DiskSpace {
  free_bytes: number;
  total_bytes: number;
}

export interface InsideEntry {
  name: string;
  is_dir: boolean;
  // 0 when not measured
  bytes: number;
}

export interface Inside {
  items: number;
  total: number;
  entries: InsideEntry[];
  complete: boolean;
}

export interface Running {
  running_sessions: SessionSummary[];
  orphans: ProcessEntry[];
}

export interface EmulatorRead {
  report: ScanReport | null;
  error: string | null;
}

export interface EmulatorStep {
  name: string;
  step: string;
}

export interface RuleMatchSummary {
  items: number;
  bytes: number;
  ready: number;
  ready_bytes: number;
  review: number;
}

export interface RootSuggestion {
  path: string;
  [field: string]: unknown;
}

export type ThinResult = Record<string, unknown>;
// A folder inside a disk-map part: its walked bytes, the bytes the last scan found at or under it,
// and its own largest folders.
export interface DiskNode {
  path: string;
  bytes: number;
  found_bytes: number;
  inside: DiskNode[];
}

// One measured place of the disk map; `complete` false when some folder in it could not be read.
export interface DiskPart {
  key: string;
  path: string;
  bytes: number;
  complete: boolean;
  inside: DiskNode[];
}

// Where the space of the home folder's volume went.
export interface DiskMap {
  total_bytes: number;
  free_bytes: number;
  system_bytes: number | null;
  found_bytes: number | null;
  parts: DiskPart[];
  other_bytes: number;
  not_opened: string[];
  measured_at_ms: number;
  complete: boolean;
}

// The growth between two kept scans, by agent key, project and kind.
export interface GrowthInterval {
  from_ms: number;
  to_ms: number;
  scope_changed: boolean;
  produced: number;
  removed?: number;
  by_agent: Record<string, number>;
  by_project: Record<string, number>;
  by_kind: Record<string, number>;
}

export interface InsightsPoint {
  at_ms: number;
  free_bytes?: number | null;
}

// A found item that grows: its key (a path), what it is, and its weekly growth.
export interface Grower {
  key: string;
  kind: string;
  agent: string | null;
  project: string | null;
  bytes: number;
  per_week: number;
}

export interface FreeTrend {
  per_week: number;
  days_left?: number | null;
}

export interface Gains {
  year: number;
  all: number;
  in_trash: number;
  cleanups: number;
}

// How agent data grew over the kept scans, and what cleaning gave back.
export interface Insights {
  snapshots: number;
  first_at_ms: number | null;
  intervals: GrowthInterval[];
  points: InsightsPoint[];
  growers: Grower[];
  free_trend: FreeTrend | null;
  gains: Gains;
}
// Tokens and API value of one project folder's sessions.
export interface Usage {
  cost_usd: number;
  recent_cost_usd: number;
  recent_tokens: number;
  subagent_cost_usd: number;
  unpriced_tokens: number;
  last_at_ms: number | null;
  [field: string]: unknown;
}

export interface FolderUsage {
  agent: AgentKind;
  folder: string;
  usage: Usage;
}

// What the agents' sessions used, per folder and in total, with the price table's date.
export interface UsageReport {
  at_ms: number;
  since_ms: number;
  prices_verified_on: string;
  folders: FolderUsage[];
  cost_usd: number;
  recent_cost_usd: number;
  subagent_cost_usd: number;
  tokens: number;
  recent_tokens: number;
  unpriced_tokens: number;
  files: number;
}
export type SearchHit = Record<string, unknown>;
export type SearchDone = Record<string, unknown>;

export interface SearchHits {
  req: number;
  hits: SearchHit[];
}

export interface SearchFinished {
  req: number;
  done: SearchDone;
}

// One step of a disk-map run: the run it belongs to and its whole percentage, 0 to 99.
export interface DiskMapProgress {
  run: number;
  percent: number;
}

export interface ReportChanged {
  auto: boolean;
}
