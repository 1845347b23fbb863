// What the history sheet, the popover and the result sheet show of the grouped runs.
import { formatSize, lastComponent, dayTime } from "../../lib/format";
import { capitalize, currentLanguage, t, translatePlural } from "../../lib/i18n";
import { entryLabel, type Run, type RunItem } from "../../lib/history";
import type { SpaceCheck } from "../../lib/records";
import type { HistoryFilter } from "./actions";

export const POPOVER_RUNS = 6;
const SEP = " · ";

// The runs the history sheet lists and whether they are filtered: with a query or the Trash
// filter each run keeps only its matching items, and runs without one are left out.
export function filterRuns(runs: readonly Run[], query: string, filter: HistoryFilter): { runs: Run[]; filtered: boolean } {
  const q = query.trim().toLowerCase();
  if (q === "" && filter === "all") return { runs: [...runs], filtered: false };
  const out: Run[] = [];
  for (const run of runs) {
    const items = run.items.filter((item) => (filter !== "trash" || item.canPut) && (q === "" || itemText(item).includes(q)));
    if (items.length > 0) out.push({ ...run, items });
  }
  return { runs: out, filtered: true };
}

function itemText(item: RunItem): string {
  const { entry } = item;
  return [entry.target ?? "", entry.trashed_to ? lastComponent(entry.trashed_to) : "", entry.recovery_ref ?? ""]
    .join(" ")
    .toLowerCase();
}

// The items of all runs that can be put back from the Trash.
export function trashItems(runs: readonly Run[]): RunItem[] {
  return runs.flatMap((run) => run.items.filter((item) => item.canPut));
}

// A run's items that can be put back, when some are and the run is not all back.
export function putBackable(run: Run): RunItem[] {
  if (run.status === "back") return [];
  return run.items.filter((item) => item.canPut);
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

// The heading a run's day stands under: "Today", "Yesterday", else its month (with the year when it
// is not this year).
export function dayHeading(at: number, now: number = Date.now()): string {
  const day = new Date(at);
  const today = new Date(now);
  if (dayKey(day) === dayKey(today)) return t("Today");
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (dayKey(day) === dayKey(yesterday)) return t("Yesterday");
  const options: Intl.DateTimeFormatOptions =
    day.getFullYear() === today.getFullYear() ? { month: "long" } : { month: "long", year: "numeric" };
  const locale = currentLanguage();
  return capitalize(new Intl.DateTimeFormat(locale, options).format(day), locale);
}

// The runs under their headings, in order.
export function byDay(runs: readonly Run[], now: number = Date.now()): { heading: string; runs: Run[] }[] {
  const groups: { heading: string; runs: Run[] }[] = [];
  for (const run of runs) {
    const heading = dayHeading(run.at, now);
    const last = groups[groups.length - 1];
    if (last && last.heading === heading) last.runs.push(run);
    else groups.push({ heading, runs: [run] });
  }
  return groups;
}

// The rule's name of a run that came from a rule; null for the user's own clean-ups.
export function ruleName(source: string | null, rules: readonly { id: string; name: string }[]): string | null {
  if (!source?.startsWith("rule:")) return null;
  const id = source.slice("rule:".length);
  return rules.find((rule) => rule.id === id)?.name ?? t("deleted rule");
}

// Whether a space check says less came back than expected.
export function spaceShort(check: SpaceCheck | null | undefined): check is SpaceCheck {
  return !!check && check.short === true;
}

// The result sheet's title.
export function resultTitle(run: Run): string {
  const n = run.done;
  if (n === 0) return t("Nothing was changed");
  switch (run.method) {
    case "trash":
      return translatePlural(n, "Moved {n} item to the Trash", "Moved {n} items to the Trash");
    case "delete":
      return translatePlural(n, "Deleted {n} item permanently", "Deleted {n} items permanently");
    case "purge":
      return translatePlural(n, "Purged {n} folder", "Purged {n} folders");
    case "archive":
      return translatePlural(n, "Archived {n} project", "Archived {n} projects");
    case "git": {
      if (run.items.length === 1) {
        const entry = run.items[0].entry;
        const name = entryLabel(entry) || t("Unknown item");
        if (entry.kind === "remove_worktree") return t("Removed {name}", { name });
        if (entry.kind === "repair_worktree") return t("Repaired {name}", { name });
        if (entry.kind === "prune_worktree_metadata") return t("Pruned {name}", { name });
      }
      return translatePlural(n, "Tidied up {n} worktree", "Tidied up {n} worktrees");
    }
  }
}

export function resultSubtitle(run: Run, now: number = Date.now()): string {
  const parts: string[] = [];
  if (run.bytes > 0) parts.push(formatSize(run.bytes));
  parts.push(dayTime(run.at, now));
  if (run.method === "trash") parts.push(t("put back anytime from History"));
  else if (run.method === "git") parts.push(t("branches are kept"));
  return parts.join(SEP);
}

const UNFINISHED = new Set(["failed", "skipped", "halt", "notStarted"]);

// The result sheet's rows: what failed, was skipped or didn't finish first, each group largest first.
export function resultItems(run: Run): RunItem[] {
  const big = (a: RunItem, b: RunItem) => b.bytes - a.bytes;
  const first = run.items.filter((i) => UNFINISHED.has(i.state)).sort(big);
  const rest = run.items.filter((i) => !UNFINISHED.has(i.state)).sort(big);
  return [...first, ...rest];
}

// Names of items that went to the Trash more than once in a run: those rows name their entry.
export function sharedTrashNames(run: Run): Set<string> {
  const seen = new Map<string, number>();
  for (const item of run.items) {
    if (!item.entry.trashed_to) continue;
    const name = lastComponent(item.entry.target ?? "");
    seen.set(name, (seen.get(name) ?? 0) + 1);
  }
  return new Set([...seen].filter(([, n]) => n > 1).map(([name]) => name));
}
