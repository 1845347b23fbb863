// The texts that describe runs and their items.
import { formatNumber, formatSize, lastComponent } from "../format";
import { translate, translatePlural } from "../i18n";
import type { HistoryEntry } from "../records";
import type { MarkClass } from "../../ui/dock";
import type { ItemState, Run, RunItem, RunMethod } from "./model";
import { putBackWhyText, whyOf, whyText, whyWords } from "./why";

const QUICK_BOOT = "/snapshots/default_boot";

// A virtual device's folder as its name: without ".avd", "_" read as spaces.
function deviceName(folder: string): string {
  return lastComponent(folder).replace(/\.avd$/, "").replaceAll("_", " ");
}

// The name shown for an entry; empty when it names nothing.
export function entryLabel(entry: Pick<HistoryEntry, "label" | "target">): string {
  if (entry.label) return entry.label;
  const target = entry.target;
  if (!target) return "";
  if (target.endsWith(QUICK_BOOT)) {
    return translate("Quick Boot state of {name}", { name: deviceName(target.slice(0, -QUICK_BOOT.length)) });
  }
  if (target.endsWith(".avd")) return deviceName(target);
  return lastComponent(target);
}

// The state of an item as a word, saying where it is for one that went to the Trash (in it, back in
// place, gone); nothing for an item in the Trash unless the run went there.
export function itemStateText(item: RunItem, method: RunMethod): string {
  switch (item.state) {
    case "restored":
      return translate("Back in place");
    case "emptied":
      return translate("Gone from the Trash");
    case "failed":
      return translate("Failed");
    case "notStarted":
      return translate("Not started");
    case "halt":
      return translate("Didn’t finish");
    case "skipped":
      return translate("Skipped");
    case "deleted":
      return translate("Deleted");
    case "purged":
      return translate("Purged");
    case "archived":
      return translate("Archived");
    case "git":
      return gitText(item.entry);
    case "trash":
      return method === "trash" ? translate("In the Trash") : "";
  }
}

function gitText(entry: HistoryEntry): string {
  switch (entry.kind) {
    case "remove_worktree":
      if (entry.branch) return translate("Removed · branch kept");
      if (entry.recovery_ref) return translate("Removed · HEAD saved");
      return translate("Removed");
    case "prune_worktree_metadata":
      return translate("Pruned");
    case "repair_worktree":
      return translate("Repaired");
    default:
      return translate("Done with git");
  }
}

const MARKS: Record<ItemState, MarkClass> = {
  failed: "g-blocked",
  skipped: "g-review",
  halt: "g-review",
  notStarted: "g-info",
  emptied: "g-info",
  restored: "g-ready",
  archived: "g-ready",
  purged: "g-ready",
  git: "g-ready",
  trash: "g-ready",
  deleted: "g-ready",
};

// The risk mark an item's state shows.
export function itemMark(item: Pick<RunItem, "state">): MarkClass {
  return MARKS[item.state];
}

// The note under an item; `trashName` asks for the name of its Trash entry where that differs
// from its own (the views ask when items of a run share a name in the Trash). An item in the Trash
// whose last put-back failed says why.
export function itemDetail(item: RunItem, trashName = false): string {
  const { entry } = item;
  switch (item.state) {
    case "trash": {
      if (item.notBack !== null) return translate("Not put back: {why}", { why: putBackWhyText(item.notBack) });
      if (!trashName || !entry.trashed_to) return "";
      const name = lastComponent(entry.trashed_to);
      return name !== lastComponent(entry.target ?? "") ? translate("In the Trash as “{name}”", { name }) : "";
    }
    case "failed":
      if (entry.status === "partially_failed") return translate("Part of it was deleted. Scan again to see what is left.");
      return translate("Nothing was changed: {why}", { why: whyText(entry.message) });
    case "skipped":
      if (whyOf(entry.message) === "it changed after the check") return translate("It changed after the check, so it was left alone");
      return translate("It was left alone: {why}", { why: whyText(entry.message) });
    default:
      return "";
  }
}

// The program's own words behind an item's note, for its "More": empty when the note says it all.
export function itemWords(item: RunItem): string {
  if (item.state === "trash") return item.notBack !== null ? whyWords(item.notBack) : "";
  if (item.state === "failed" || item.state === "skipped") return whyWords(item.entry.message);
  return "";
}

const items = (n: number) => translatePlural(n, "{n} item", "{n} items");

// What a run came to: how much and how many.
export function runSummary(run: Run): string {
  if (run.status === "back") return `${translate("Back in place")} · ${items(run.items.length)}`;
  const total = run.items.length;
  const count =
    run.done === total
      ? items(total)
      : translate("{done} of {total} items", { done: formatNumber(run.done), total: formatNumber(total) });
  return `${formatSize(run.bytes)} · ${count}`;
}

const METHOD_TEXT = {
  trash: () => translate("Moved to Trash"),
  delete: () => translate("Deleted permanently"),
  git: () => translate("Worktrees tidied"),
  purge: () => translate("claude purge"),
  archive: () => translate("Conversations archived"),
} as const satisfies Record<RunMethod, () => string>;

// How a run went; once some of what went to the Trash is no longer there, how many items are still
// in the Trash and how many are gone.
export function runStatusText(run: Run): string {
  const parts: string[] = [];
  if (run.status === "interrupted") parts.push(translate("Quorvel closed mid-way"));
  else if (run.status === "abort") parts.push(translate("you stopped it"));
  else if (run.failed > 0) parts.push(translate("{n} failed", { n: formatNumber(run.failed) }));
  else if (run.skipped > 0) parts.push(translate("{n} skipped", { n: formatNumber(run.skipped) }));
  if (run.gone > 0) {
    if (run.inTrash > 0) parts.push(translate("{n} in the Trash", { n: formatNumber(run.inTrash) }));
    parts.push(translate("{n} gone", { n: formatNumber(run.gone) }));
  }
  return parts.length > 0 ? parts.join(" · ") : METHOD_TEXT[run.method]();
}

// What stands in place of "Put back all" when nothing of the run can be put back: for a run that
// went to the Trash, where its items are.
export function runBadge(run: Run): string {
  if (run.status === "back") return translate("Back in place");
  if (run.method === "delete" || run.method === "purge") return translate("Permanent");
  if (run.method === "git") return translate("Done");
  if (run.method === "archive") return translate("Archived");
  if (run.status === "abort") return translate("Stopped");
  if (run.inTrash > 0) return translate("In the Trash");
  if (run.gone > 0 && run.gone === run.done) return translate("Gone from the Trash");
  return translate("Nothing in the Trash");
}
