// The Sessions view worked out from the store: the projects by list and order, each row's texts and
// menu, the agent bar, the usage line, the hero and the dock.
import { agentName, displayPath, formatMoney, formatSize, lastComponent, relativeTime } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { namingContext, placeLabel, type NamingContext } from "../../lib/items";
import type { AgentKind, ProjectSessions, ScanReport, UsageReport } from "../../lib/records";
import type { State } from "../../lib/store/state";
import type { DockModel } from "../../ui/dock";
import type { IconName } from "../../ui/icons";
import type { HeroModel } from "../storage/model";

const SEP = " · ";
export const DISK_ROWS = 6;
export const GONE_ROWS = 8;
const CLAUDE = "claude_code";

export type SessionsState = Pick<State, "report" | "removed" | "sv" | "ss" | "showMore" | "usage" | "tween">;

export function agentKey(agent: AgentKind): string {
  return typeof agent === "string" ? agent : agent.other;
}

export interface SessionSets {
  all: ProjectSessions[];
  total: number;
  readOnly: Set<string>;
  claudeReadOnly: boolean;
  purgeable: ProjectSessions[];
  moved: ProjectSessions[];
}

function gone(p: ProjectSessions): boolean {
  return !p.folder_exists;
}

export function sessionSets(s: Pick<State, "report" | "removed">): SessionSets {
  const report = s.report;
  const readOnly = new Set((report?.agents ?? []).filter((a) => !a.format_verified).map((a) => agentKey(a.agent)));
  const claudeReadOnly = readOnly.has(CLAUDE);
  const all = (report?.projects ?? []).filter((p) => !Object.hasOwn(s.removed, p.folder));
  const total = all.reduce((n, p) => n + p.bytes, 0);
  const claudeGone = claudeReadOnly ? [] : all.filter((p) => agentKey(p.agent) === CLAUDE && gone(p));
  const purgeable = claudeGone.filter((p) => !p.possibly_moved_to && !p.running).sort((a, b) => b.bytes - a.bytes);
  const moved = claudeGone.filter((p) => !!p.possibly_moved_to);
  return { all, total, readOnly, claudeReadOnly, purgeable, moved };
}

export function sessionsDockModel(sets: SessionSets, openPurge: (folders: string[]) => void): DockModel {
  if (sets.purgeable.length === 0) return { caption: { text: t("Only Claude Code history can be removed, with claude purge") } };
  const bytes = sets.purgeable.reduce((n, p) => n + p.bytes, 0);
  let text = t("{size} of Claude Code history for folders that no longer exist", { size: formatSize(bytes) });
  if (sets.moved.length > 0) text += SEP + translatePlural(sets.moved.length, "{n} that may have moved is left out", "{n} that may have moved are left out");
  const folders = sets.purgeable.map((p) => p.folder);
  return {
    button: { label: t("Purge"), count: translatePlural(folders.length, "{n} gone folder", "{n} gone folders"), icon: "purge", action: () => openPurge(folders) },
    caption: { text },
  };
}

export function sessionsHero(sets: SessionSets, tween: State["tween"]): HeroModel {
  const cue = tween?.tag === "ss" ? tween : null;
  return { type: "number", variant: "ss", bytes: sets.total, countKey: cue?.seq ?? null, from: cue?.from ?? 0, caption: t("of agent session history on this Mac") };
}

// ---- agent bar ----

const BAR_ORDER = ["claude_code", "codex", "open_code", "orca", "cursor"];

export interface BarSegment {
  key: string;
  name: string;
  // The colour's class: the agent's own, Orca's for any other agent.
  colour: string;
  bytes: number;
  weight: number;
  readOnly: boolean;
}

export function agentBar(sets: SessionSets): BarSegment[] {
  const bytes = new Map<string, number>();
  const names = new Map<string, string>();
  for (const p of sets.all) {
    const key = agentKey(p.agent);
    bytes.set(key, (bytes.get(key) ?? 0) + p.bytes);
    names.set(key, agentName(p.agent) || key);
  }
  const others = [...bytes.keys()].filter((k) => !BAR_ORDER.includes(k));
  return [...BAR_ORDER, ...others]
    .filter((k) => (bytes.get(k) ?? 0) > 0)
    .map((key) => {
      const b = bytes.get(key)!;
      return {
        key,
        name: names.get(key)!,
        colour: BAR_ORDER.includes(key) ? key : "orca",
        bytes: b,
        weight: Math.max(1, Math.round(b / 1_000_000)),
        readOnly: sets.readOnly.has(key),
      };
    });
}

// ---- usage ----

export interface UsageLine {
  cost: string;
  recent: string;
  subagents: string | null;
  unpriced: boolean;
  tooltip: string;
}

export function usageLine(usage: UsageReport | null): UsageLine | null {
  if (!usage || !(usage.tokens > 0)) return null;
  return {
    cost: t("About {cost} in API value", { cost: formatMoney(usage.cost_usd) }),
    recent: t("{cost} in the last 30 days", { cost: formatMoney(usage.recent_cost_usd) }),
    subagents: usage.subagent_cost_usd > 0 ? t("{cost} of it by subagents", { cost: formatMoney(usage.subagent_cost_usd) }) : null,
    unpriced: usage.unpriced_tokens > 0,
    tooltip: t(
      "What these sessions' tokens would cost at API list prices (checked {date}). A subscription bills differently. Read from the agents' own records; no text is kept.",
      { date: usage.prices_verified_on },
    ),
  };
}

export function costOf(p: Pick<ProjectSessions, "agent" | "folder">, usage: UsageReport | null): number | null {
  const key = agentKey(p.agent);
  const hit = usage?.folders?.find((f) => agentKey(f.agent) === key && f.folder === p.folder);
  return hit ? hit.usage.cost_usd : null;
}

// ---- the list ----

export type ListName = "disk" | "gone";

export interface SessionList {
  // The tab control's counts; null when no folder is gone (the control is hidden).
  tabs: { disk: number; gone: number } | null;
  list: ListName;
  rows: ProjectSessions[];
  // Rows hidden behind "Show {n} more", or 0; `open` while the whole list is shown.
  hidden: number;
  open: boolean;
}

function ordered(rows: ProjectSessions[], order: State["ss"]): ProjectSessions[] {
  const out = [...rows];
  if (order === "big") return out.sort((a, b) => b.bytes - a.bytes);
  return out.sort((a, b) => {
    const x = a.last_used_ms;
    const y = b.last_used_ms;
    if (x !== y) {
      if (x === null) return 1;
      if (y === null) return -1;
      return x - y;
    }
    return b.bytes - a.bytes;
  });
}

export function sessionList(sets: SessionSets, s: Pick<State, "sv" | "ss" | "showMore">): SessionList {
  const goneRows = sets.all.filter(gone);
  const diskRows = sets.all.filter((p) => !gone(p));
  const tabs = goneRows.length > 0 ? { disk: diskRows.length, gone: goneRows.length } : null;
  const list: ListName = tabs && s.sv === "gone" ? "gone" : "disk";
  let rows = ordered(list === "gone" ? goneRows : diskRows, s.ss);
  if (list === "gone") rows = [...rows.filter((p) => !!p.possibly_moved_to), ...rows.filter((p) => !p.possibly_moved_to)];
  const cap = list === "gone" ? GONE_ROWS : DISK_ROWS;
  const extra = Math.max(0, rows.length - cap);
  if (extra > 0 && !s.showMore) return { tabs, list, rows: rows.slice(0, cap), hidden: extra, open: false };
  return { tabs, list, rows, hidden: 0, open: extra > 0 };
}

// ---- a row ----

function rootPart(path: string, roots: readonly string[]): string | null {
  for (const r of roots) {
    const base = r.replace(/\/+$/, "");
    if (path === base) return lastComponent(base);
    if (path.startsWith(base + "/")) return path.slice(base.length + 1);
  }
  return null;
}

export function rowName(p: ProjectSessions, naming: NamingContext): string {
  if (p.folder_exists) return placeLabel(p.folder, naming);
  return rootPart(p.folder, naming.roots) ?? displayPath(p.folder);
}

export function mayHaveMoved(p: ProjectSessions): boolean {
  return !p.folder_exists && !!p.possibly_moved_to;
}

// Quorvel purges this row's history itself.
export function purgeableRow(p: ProjectSessions, sets: SessionSets): boolean {
  return agentKey(p.agent) === CLAUDE && !p.running && !sets.readOnly.has(CLAUDE);
}

export function contextLine(p: ProjectSessions, sets: SessionSets, naming: NamingContext, usage: UsageReport | null, now: number): string {
  const agent = agentName(p.agent) || agentKey(p.agent);
  if (mayHaveMoved(p)) {
    const place = placeLabel(p.possibly_moved_to!, naming);
    if (agentKey(p.agent) === CLAUDE && !sets.claudeReadOnly) return t("may have moved to {place} · left out of Purge all", { place });
    return agent + SEP + t("may have moved to {place}", { place });
  }
  const parts = [agent];
  if (p.sessions > 0) parts.push(translatePlural(p.sessions, "{n} session", "{n} sessions"));
  if (p.last_used_ms !== null) {
    const when = relativeTime(p.last_used_ms, now);
    parts.push(p.folder_exists ? when : t("last used {when}", { when }));
  }
  const cost = costOf(p, usage);
  if (cost !== null) parts.push(`≈ ${formatMoney(cost)}`);
  return parts.join(SEP);
}

// What stands at the row's end before "More".
export function rowEnd(p: ProjectSessions, sets: SessionSets): "purge" | "running" | "read only" | null {
  if (purgeableRow(p, sets)) return "purge";
  if (p.running) return "running";
  if (sets.readOnly.has(agentKey(p.agent))) return "read only";
  return null;
}

export type MenuAct = "reveal-moved" | "reveal" | "reveal-history" | "copy" | "archive" | "purge" | "none";

export type RowMenuEntry = { sep: true } | { sep?: false; label: string; icon?: IconName; act: MenuAct; disabled?: boolean; danger?: boolean };

export function rowMenu(p: ProjectSessions, sets: SessionSets): RowMenuEntry[] {
  const items: RowMenuEntry[] = [];
  if (mayHaveMoved(p)) items.push({ label: t("Show where it may have moved"), icon: "finder", act: "reveal-moved" });
  else items.push({ label: t("Show folder in Finder"), icon: "finder", act: "reveal", disabled: !p.folder_exists });
  if (p.history) items.push({ label: t("Show history in Finder"), icon: "folder", act: "reveal-history" });
  items.push({ label: t("Copy path"), icon: "file", act: "copy" });
  items.push({ sep: true });
  const claude = agentKey(p.agent) === CLAUDE;
  if (purgeableRow(p, sets)) {
    if (p.history) items.push({ label: t("Archive conversations…"), icon: "file", act: "archive" });
    items.push({ label: t("Purge history…"), icon: "purge", act: "purge", danger: true });
  } else {
    const why = p.running
      ? t("Running, so it can’t be purged")
      : claude || sets.readOnly.has(agentKey(p.agent))
        ? t("Read only: Quorvel never changes it")
        : t("Only Claude Code history can be purged");
    items.push({ label: why, icon: "lock", act: "none", disabled: true });
  }
  return items;
}

export function namingOf(report: ScanReport | null): NamingContext {
  return namingContext(report ?? { roots: [], projects: [], running_sessions: [] });
}
