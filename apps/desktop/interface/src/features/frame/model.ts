// What the frame draws, worked out apart from drawing it: the disk-space text, the Worktrees badge,
// the running pill, the left-behind rows and the bars of Look inside.
import { agentMark, formatSize, sizeParts } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { shortReasonText } from "../../lib/messages";
import type { DiskSpace, ProcessEntry, ScanReport, Settings } from "../../lib/records";

const SEP = " · ";
const GB = 1_000_000_000;
export const DEFAULT_LOW_DISK_GB = 15;

// The disk-space button's text: the free and the total size, the unit once when both share it.
export function diskText(space: DiskSpace): string {
  const free = sizeParts(space.free_bytes);
  const total = sizeParts(space.total_bytes);
  if (free.unit === total.unit) return `${free.num} / ${total.num} ${total.unit}`;
  return `${formatSize(space.free_bytes)} / ${formatSize(space.total_bytes)}`;
}

// The free space under which the button turns red, in bytes.
export function lowDiskBytes(settings: Pick<Settings, "background"> | null | undefined): number {
  const gb = settings?.background?.low_disk_gb;
  return (typeof gb === "number" && Number.isFinite(gb) ? gb : DEFAULT_LOW_DISK_GB) * GB;
}

export function diskName(space: DiskSpace): string {
  return t("{free} free of {total} on this Mac’s disk", { free: formatSize(space.free_bytes), total: formatSize(space.total_bytes) });
}

// The Worktrees tab's badge: the count of worktrees not removed whose risk is safe or review, and
// its tooltip; null when there are none.
export function worktreeBadge(
  report: Pick<ScanReport, "worktrees"> | null,
  removed: Readonly<Record<string, unknown>>,
): { n: number; tip: string } | null {
  let safe = 0;
  let review = 0;
  for (const w of report?.worktrees ?? []) {
    if (removed[w.path]) continue;
    if (w.assessment?.risk === "safe") safe += 1;
    else if (w.assessment?.risk === "review") review += 1;
  }
  if (safe + review === 0) return null;
  const parts: string[] = [];
  if (safe > 0) parts.push(t("{n} can be tidied up", { n: safe }));
  if (review > 0) parts.push(translatePlural(review, "{n} needs a look", "{n} need a look"));
  return { n: safe + review, tip: parts.join(SEP) };
}

export interface Pill {
  // Whether a session runs (the dot pulses) or only processes were left behind.
  live: boolean;
  n: number;
  text: string;
  tip: string;
}

// The running pill, or null when the report lists no running session and no left-behind process.
export function runningPill(report: Pick<ScanReport, "running_sessions" | "orphans"> | null): Pill | null {
  const sessions = report?.running_sessions?.length ?? 0;
  const left = report?.orphans?.length ?? 0;
  if (sessions > 0) return { live: true, n: sessions, text: t("{n} running", { n: sessions }), tip: t("Agents running now") };
  if (left > 0) return { live: false, n: left, text: t("{n} left behind", { n: left }), tip: t("Processes left behind by agents") };
  return null;
}

// The letters a left-behind row starts with: the agent's mark, or the first letters of the first
// two words of its name (the first two letters of a one-word name), upper-cased.
export function processInitials(p: Pick<ProcessEntry, "agent" | "name">): string {
  const mark = agentMark(p.agent);
  if (mark) return mark;
  const words = p.name.split(/[\s._-]+/).filter(Boolean);
  if (words.length >= 2) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
  return Array.from(words[0] ?? p.name).slice(0, 2).join("").toUpperCase();
}

// Why a process is said to be left behind: the short text of its first reason that is not info,
// else of its reason coded `left_behind`, else the first of its own plain reasons.
export function processReason(p: Pick<ProcessEntry, "assessment" | "reasons" | "cwd">): string {
  const reasons = p.assessment?.reasons ?? [];
  const context = { path: p.cwd ?? "" };
  const first = reasons.find((r) => r.effect !== "info") ?? reasons.find((r) => r.code === "left_behind");
  if (first) return shortReasonText(first, context);
  return p.reasons?.[0] ?? "";
}

// The share of an entry's bar in percent: its part of the item's size, from 1.5 to 100.
export function barShare(bytes: number, itemBytes: number): number {
  if (!(itemBytes > 0)) return 1.5;
  const share = (Math.max(0, bytes) / itemBytes) * 100;
  return Math.min(100, Math.max(1.5, share));
}

// Whether the right-hand group, with the pill at full width, would come closer than 12 px to the
// tabs' right edge.
export const TIGHT_GAP = 12;
export function isTight(tabsRight: number, rightGroupWidth: number, pillShownWidth: number, pillFullWidth: number, barRight: number): boolean {
  const left = barRight - rightGroupWidth - Math.max(0, pillFullWidth - pillShownWidth);
  return left - tabsRight < TIGHT_GAP;
}
