// The Worktrees view worked out from the store: the worktree sets, each card's texts, the
// repository upkeep rows, the hero and the dock.
import { agentName, displayPath, formatSize, lastComponent, relativeTime, shellQuote } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { itemContext, namingContext, orderReasons, placeLabel, type NamingContext } from "../../lib/items";
import { capital, shortReasonText } from "../../lib/messages";
import type { Reason, ScanReport, ToolEntry, WorktreeEntry } from "../../lib/records";
import type { State, Verdict } from "../../lib/store/state";
import type { DockModel } from "../../ui/dock";
import type { IconName } from "../../ui/icons";
import type { HeroModel } from "../storage/model";

export type Operation = "repair" | "prune" | "remove";
const SEP = " · ";

export type WorktreesState = Pick<State, "report" | "removed" | "wf" | "tween">;

export interface WorktreeSets {
  all: WorktreeEntry[];
  unpushed: WorktreeEntry[];
  filtered: boolean;
  shown: WorktreeEntry[];
  ready: WorktreeEntry[];
  counts: Record<Operation, number>;
  // What removing the ready worktrees frees: only removals give space back.
  frees: number;
}

export function operationOf(w: Pick<WorktreeEntry, "assessment">): Operation {
  const op = w.assessment.operation;
  return op === "repair_worktree" ? "repair" : op === "prune_worktree_metadata" ? "prune" : "remove";
}

export function verdictOf(w: Pick<WorktreeEntry, "assessment">): Verdict {
  const risk = w.assessment.risk;
  return risk === "safe" ? "ready" : risk;
}

export function worktreeSets(s: Pick<State, "report" | "removed" | "wf">): WorktreeSets {
  const all = (s.report?.worktrees ?? []).filter((w) => !Object.hasOwn(s.removed, w.path));
  const unpushed = all.filter((w) => (w.git?.local_only_commits ?? 0) > 0);
  const filtered = s.wf === "unpushed" && unpushed.length > 0;
  const ready = all.filter((w) => w.assessment.risk === "safe");
  const counts: Record<Operation, number> = { remove: 0, prune: 0, repair: 0 };
  let frees = 0;
  for (const w of ready) {
    const op = operationOf(w);
    counts[op] += 1;
    if (op === "remove") frees += w.bytes ?? 0;
  }
  return { all, unpushed, filtered, shown: filtered ? unpushed : all, ready, counts, frees };
}

export function dockCaption(sets: WorktreeSets): string {
  if (sets.ready.length === 0) return t("Review and blocked worktrees always need you");
  const parts: string[] = [];
  if (sets.counts.remove > 0) parts.push(t("remove {n}", { n: sets.counts.remove }));
  if (sets.counts.prune > 0) parts.push(t("prune {n}", { n: sets.counts.prune }));
  if (sets.counts.repair > 0) parts.push(t("repair {n}", { n: sets.counts.repair }));
  if (sets.frees > 0) parts.push(t("frees {size}", { size: formatSize(sets.frees) }));
  parts.push(sets.counts.remove > 0 ? t("branches are kept") : t("no files are deleted"));
  return capital(parts.join(SEP));
}

export function worktreesDockModel(sets: WorktreeSets, openTidy: (paths: string[]) => void): DockModel {
  const caption = { text: dockCaption(sets) };
  if (sets.ready.length === 0) return { caption };
  const paths = sets.ready.map((w) => w.path);
  return {
    button: {
      label: t("Tidy up"),
      count: translatePlural(sets.ready.length, "{n} worktree", "{n} worktrees"),
      icon: "tidy",
      action: () => openTidy(paths),
    },
    caption,
  };
}

// How long the hero's count-up takes for `n`.
export function countUpMs(n: number): number {
  return Math.min(1500, 300 * Math.max(1, n));
}

export function worktreesHero(sets: WorktreeSets, tween: State["tween"]): HeroModel & { count?: number } {
  const of = t("of {n}", { n: sets.all.length });
  if (sets.filtered) {
    return { type: "number", variant: "wt-unpushed", n: String(sets.unpushed.length), u: of, caption: t("worktrees have commits on no remote") };
  }
  if (sets.ready.length > 0) {
    const cue = tween?.tag === "wt" ? tween : null;
    return {
      type: "number",
      variant: "wt-ready",
      n: String(sets.ready.length),
      u: of,
      count: sets.ready.length,
      countKey: cue?.seq ?? null,
      from: cue?.from ?? 0,
      caption: t("worktrees can be tidied up now"),
    };
  }
  if (sets.all.length > 0) {
    const n = sets.all.length;
    return { type: "title", variant: "wt-none-ready", title: t("Nothing to tidy right now"), caption: translatePlural(n, "{n} worktree needs you first", "{n} worktrees need you first") };
  }
  return { type: "title", variant: "wt-empty", title: t("No worktrees left behind"), caption: t("Your agents left no worktrees behind.") };
}

export const OPERATION_ICONS: Readonly<Record<Operation, IconName>> = { repair: "repair", prune: "prune", remove: "tidy" };
const OPERATION_LABELS = { repair: "Repair", prune: "Prune", remove: "Remove" } as const;
const READY_QUESTIONS = { repair: "Ready to repair", prune: "Ready to prune", remove: "Ready to remove" } as const;

export function operationLabel(op: Operation): string {
  return t(OPERATION_LABELS[op]);
}

// The card's why line: its mark and its text.
export function whyLine(w: WorktreeEntry): { mark: string; text: string } {
  const verdict = verdictOf(w);
  const reasons = orderReasons(w.assessment.reasons);
  const lead = reasons.find((r) => r.effect !== "info") ?? reasons[0];
  const mark = `g g-${verdict}`;
  if (verdict === "ready" && w.link_state === "broken_backlink") return { mark, text: t("Its repository moved") };
  if (w.link_state === "missing_directory") return { mark, text: t("Its folder is already gone") };
  if (!lead) return { mark, text: t("Every check passed") };
  return { mark, text: shortReasonText(lead, { path: w.path }) };
}

export interface Facts {
  when: string | null;
  unpushed: { text: string; high: boolean } | null;
  tooltip: string;
}

// The facts row; null when nothing is known.
export function factsOf(w: WorktreeEntry, now: number): Facts | null {
  const last = w.git?.last_commit_ms ?? null;
  const local = w.git?.local_only_commits ?? null;
  if (last === null && local === null) return null;
  const when = last !== null ? relativeTime(last, now) : null;
  const tips: string[] = [];
  if (when !== null) tips.push(t("Last commit {when}", { when }));
  let unpushed: Facts["unpushed"] = null;
  if (local !== null) {
    unpushed = local > 0 ? { text: t("{n} unpushed", { n: local }), high: true } : { text: t("all pushed"), high: false };
    tips.push(local > 0 ? translatePlural(local, "{n} commit on no remote", "{n} commits on no remote") : t("every commit is on a remote"));
  }
  return { when, unpushed, tooltip: tips.join(SEP) };
}

export function branchText(w: Pick<WorktreeEntry, "branch" | "detached" | "repository">): string {
  if (w.branch) return w.branch;
  if (w.detached) return t("detached HEAD");
  return t("no repository");
}

export function footText(w: WorktreeEntry, naming: NamingContext): string {
  const first = w.agents[0];
  const agent = first ? agentName(first[0]) || "git" : "git";
  return [itemContext(w.path, naming), agent, branchText(w)].filter(Boolean).join(SEP);
}

export type FrontAction = { kind: "clean"; label: string } | { kind: "turn"; label: string };

export function frontAction(w: WorktreeEntry): FrontAction {
  const verdict = verdictOf(w);
  if (verdict === "ready") return { kind: "clean", label: operationLabel(operationOf(w)) };
  if (verdict === "review") return { kind: "turn", label: t("Review") };
  return { kind: "turn", label: t("Why?") };
}

export function backQuestion(w: WorktreeEntry): string {
  switch (verdictOf(w)) {
    case "ready":
      return t(READY_QUESTIONS[operationOf(w)]);
    case "review":
      return t("Remove anyway?");
    case "blocked":
      return t("Held for now");
    default:
      return t("Not enough evidence");
  }
}

// The back's buttons: one that turns the card back and, for ready and review, one that opens the
// clean-up.
export function backActions(w: WorktreeEntry): { turn: string; clean: string | null } {
  switch (verdictOf(w)) {
    case "ready":
      return { turn: t("Back"), clean: operationLabel(operationOf(w)) };
    case "review":
      return { turn: t("Keep"), clean: t("Remove anyway") };
    default:
      return { turn: t("Got it"), clean: null };
  }
}

export function orderedReasons(w: WorktreeEntry): Reason[] {
  return orderReasons(w.assessment.reasons);
}

// ---- repository upkeep ----

export interface UpkeepRow {
  kind: "gc" | "lfs" | "branch";
  id: string;
  place: string;
  label: string;
  line: string;
  bytes: number;
  // The command a big .git folder's row copies.
  command?: string;
}

export interface Upkeep {
  rows: UpkeepRow[];
  counts: string;
}

function withoutTail(path: string, tail: string): string {
  return path.endsWith(tail) ? path.slice(0, path.length - tail.length) || "/" : path;
}

export function gcCommand(repository: string): string {
  return `git -C ${shellQuote(repository)} gc`;
}

export function upkeepOf(report: ScanReport | null, removed: State["removed"], naming: NamingContext): Upkeep | null {
  const tools = (report?.tools ?? []).filter((x) => x.tool === "git" && !Object.hasOwn(removed, x.id));
  const hasAction = (x: ToolEntry) => x.action !== null && x.action !== undefined;
  const big = tools.filter((x) => !hasAction(x));
  const lfs = tools.filter((x) => hasAction(x) && x.id.startsWith("git:lfs:"));
  const merged = tools.filter((x) => hasAction(x) && !x.id.startsWith("git:lfs:"));
  if (big.length + lfs.length + merged.length === 0) return null;
  const counts: string[] = [];
  if (merged.length) counts.push(translatePlural(merged.length, "{n} merged branch", "{n} merged branches"));
  if (lfs.length) counts.push(translatePlural(lfs.length, "{n} repository with old LFS files", "{n} repositories with old LFS files"));
  if (big.length) counts.push(translatePlural(big.length, "{n} big .git folder", "{n} big .git folders"));
  const rows: UpkeepRow[] = [
    ...big.map((x): UpkeepRow => {
      const repo = withoutTail(x.path ?? "", "/.git");
      return { kind: "gc", id: x.id, place: placeLabel(repo, naming), label: x.label, line: t("git gc may shrink it; run it yourself"), bytes: x.bytes, command: gcCommand(repo) };
    }),
    ...lfs.map((x): UpkeepRow => {
      const repo = withoutTail(x.path ?? "", "/.git/lfs/objects");
      return { kind: "lfs", id: x.id, place: placeLabel(repo, naming), label: x.label, line: t("Git LFS copies only old commits use, which the remote has"), bytes: x.bytes };
    }),
    ...merged.map((x): UpkeepRow => {
      const first = orderReasons(x.assessment.reasons)[0];
      const place = x.path ? placeLabel(x.path, naming) : "";
      const why = first ? shortReasonText(first, { path: x.id }) : "";
      return { kind: "branch", id: x.id, place, label: x.label, line: [place, why].filter(Boolean).join(SEP), bytes: x.bytes };
    }),
  ];
  return { rows, counts: counts.join(SEP) };
}

// ---- the where line on a card's back ----

export interface Where {
  repo: { text: string; tip: string };
  branch: { text: string; tip: string } | null;
}

export function whereOf(w: WorktreeEntry, naming: NamingContext): Where {
  const repo = w.repository
    ? { text: placeLabel(w.repository, naming), tip: t("Repository: {path}", { path: displayPath(w.repository) }) }
    : { text: t("repository not found"), tip: t("Its repository was not found") };
  const text = branchText(w);
  const branch = w.branch ? { text, tip: t("Branch: {name}", { name: w.branch }) } : w.detached ? { text, tip: t("Branch: {name}", { name: text }) } : null;
  return { repo, branch };
}

export function cardName(w: WorktreeEntry): string {
  return lastComponent(w.path);
}

export function namingOf(report: ScanReport | null): NamingContext {
  return namingContext(report ?? { roots: [], projects: [], running_sessions: [] });
}
