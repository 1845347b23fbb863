// The rules editor worked out without React: the fixed labels and templates, new ids, the summary
// line, the live count's text and the editor's checks on what the user types.
import { formatNumber, formatSize } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import type { Rule, RuleMatchSummary, RuleTarget, ScanReport } from "../../lib/records";

export type TargetKind = RuleTarget["kind"];

// The most rules the settings check accepts.
export const MAX_RULES = 20;
export const NAME_MAX = 60;
export const DAYS_MIN = 1;
export const DAYS_MAX = 3650;
// How long a rule or the report must stay unchanged before its count is asked for.
export const COUNT_DELAY_MS = 250;
// How many of the report's largest build-folder kinds are offered as chips.
const TOP_KINDS = 10;

export const TARGETS: readonly TargetKind[] = ["artifacts", "caches", "scratch", "gone_sessions"];

export function targetLabel(kind: TargetKind): string {
  switch (kind) {
    case "artifacts":
      return t("Build folders");
    case "caches":
      return t("Caches");
    case "scratch":
      return t("Agent scratch");
    case "gone_sessions":
      return t("Gone projects' sessions");
  }
}

export const SIZES: readonly number[] = [0, 500, 1000, 5000];

export function sizeLabel(mb: number): string {
  switch (mb) {
    case 500:
      return t("500 MB+");
    case 1000:
      return t("1 GB+");
    case 5000:
      return t("5 GB+");
  }
  return t("Any size");
}

// The four templates, in the order offered; the rule gets its id when chosen.
export function templates(): Omit<Rule, "id">[] {
  const base = { enabled: true, under: null, mode: "ask" as const, auto_since: null };
  return [
    { ...base, name: t("Old build folders"), target: { kind: "artifacts", kinds: [] }, min_age_days: 90, min_mb: 0 },
    { ...base, name: t("Scratch of ended sessions"), target: { kind: "scratch" }, min_age_days: 7, min_mb: 0 },
    { ...base, name: t("Old package caches"), target: { kind: "caches" }, min_age_days: 60, min_mb: 500 },
    { ...base, name: t("Sessions of deleted projects"), target: { kind: "gone_sessions" }, min_age_days: 30, min_mb: 0 },
  ];
}

// "r", the time in base 36, then a random whole number from 0 to 1295 (one or two base-36 digits).
export function newRuleId(now: number = Date.now(), random: number = Math.random()): string {
  const tail = Math.min(1295, Math.floor(random * 1296));
  return `r${Math.floor(now).toString(36)}${tail.toString(36)}`;
}

export function ruleSummary(rule: Omit<Rule, "id">): string {
  const target = rule.target;
  const what = target.kind === "artifacts" && target.kinds.length > 0 ? target.kinds.join(", ") : targetLabel(target.kind);
  const parts = [translatePlural(rule.min_age_days, "{what}, left alone {n} day", "{what}, left alone {n} days", { what })];
  if (rule.min_mb > 0) parts.push(t("{size} or more", { size: formatSize(rule.min_mb * 1_000_000) }));
  parts.push(rule.mode === "auto" ? t("moves Ready ones to the Trash by itself") : t("asks first"));
  return parts.join(" · ");
}

// What the card says after "Now: ": `answer` undefined before the first answer or after a failure.
// What a rule's count is: its summary, the program's reason it could not count, or nothing yet.
export type RuleCount = RuleMatchSummary | { error: string } | undefined;

export function foundText(hasReport: boolean, answer: RuleCount): string {
  if (!hasReport) return t("Scan once to see what it finds");
  if (answer === undefined) return "…";
  // A refused count is not one still on its way.
  if ("error" in answer) return answer.error;
  if (answer.items === 0) return t("Nothing right now");
  const parts = [translatePlural(answer.items, "{n} item", "{n} items"), formatSize(answer.bytes)];
  if (answer.review > 0) parts.push(translatePlural(answer.review, "{n} needs a look", "{n} need a look"));
  return parts.join(" · ");
}

// The kinds offered as chips: the report's ten largest build-folder kinds by bytes, then any kind the
// rule names that is not among them.
export function kindChoices(report: ScanReport | null, named: readonly string[]): string[] {
  const sums = new Map<string, number>();
  for (const a of report?.artifacts ?? []) sums.set(a.kind, (sums.get(a.kind) ?? 0) + a.bytes);
  const top = [...sums].sort((x, y) => y[1] - x[1]).slice(0, TOP_KINDS).map(([kind]) => kind);
  return [...top, ...named.filter((k, i) => !top.includes(k) && named.indexOf(k) === i)];
}

// The days typed, as a value to save, or null when it doesn't round into 1 to 3650.
export function daysOf(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Math.round(Number(text));
  return Number.isFinite(n) && n >= DAYS_MIN && n <= DAYS_MAX ? n : null;
}

// The rule with another target: build folders start with no kinds; the gone projects' sessions
// always ask.
export function withTarget(rule: Rule, kind: TargetKind): Rule {
  if (kind === "artifacts") return { ...rule, target: { kind, kinds: [] } };
  if (kind === "gone_sessions") return { ...rule, target: { kind }, mode: "ask", auto_since: null };
  return { ...rule, target: { kind } };
}

export function toggleKind(rule: Rule, kind: string): Rule {
  if (rule.target.kind !== "artifacts") return rule;
  const kinds = rule.target.kinds;
  return { ...rule, target: { kind: "artifacts", kinds: kinds.includes(kind) ? kinds.filter((k) => k !== kind) : [...kinds, kind] } };
}

// The confirmation's first, bold line, from the live count.
export function autoStatement(answer: RuleCount): string {
  if (answer && !("error" in answer) && answer.ready > 0) return t("Right now it would move {n} Ready items ({size}) to the Trash, without asking.", { n: formatNumber(answer.ready), size: formatSize(answer.ready_bytes) });
  return t("Right now it would move nothing; from the next automatic scan on, Ready items it finds go to the Trash without asking.");
}

export function ruleNote(rule: Rule): string {
  if (rule.target.kind === "gone_sessions") return t("Saved sessions cannot be made again, and a missing folder may be on a disk that isn't plugged in, so this rule always asks.");
  if (rule.mode === "auto") return t("Only Ready items, and only to the Trash, so each can be put back. Anything that needs a look, or far more than usual, is asked about instead.");
  return t("After a scan finds something, a notification offers the cleanup. Nothing happens until you confirm.");
}
