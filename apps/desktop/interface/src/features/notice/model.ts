// The one notice above the Storage view: what stops or limits the program, in order, and the
// interrupted clean-up it may point to.
import { displayPath, formatNumber } from "../../lib/format";
import { groupHistory, type Run } from "../../lib/history";
import { systemGuardsFolders, t, translatePlural } from "../../lib/i18n";
import { capital, knownReason, reasonOf, shortReason } from "../../lib/messages";
import type { MarkClass } from "../../ui/dock";
import type { SetAsidePart } from "../../lib/records";
import type { State } from "../../lib/store";

export type NoticeId = "settings" | "interrupted" | "scanError" | "denied" | "fda" | "other";
export type NoticeAction = "resetSettings" | "toggle" | "hideSettings" | "scanAgain" | "filesAndFolders" | "fullDiskAccess";

export interface NoticeButton {
  text: string;
  action: NoticeAction;
  // The first button of `interrupted` is dark while its panel is open.
  open?: boolean;
}

export interface Notice {
  id: NoticeId;
  mark: MarkClass;
  title: string;
  text: string;
  first: NoticeButton;
  second: NoticeButton | null;
  // The program's own words behind the text, shown only on a "More" while the details are open.
  more?: string;
  // Details that are a list (what was set aside of the settings): one entry a line, each line
  // wrapping, the list scrolling inside the notice.
  list?: string[];
}

export type ProtectedFolder = "Desktop" | "Documents" | "Downloads";

export interface IssueClasses {
  denied: { path: string; folder: ProtectedFolder }[];
  fda: string[];
  other: string[];
}

const SIZE_CACHE = "size cache not saved";
const CANNOT_SCAN = "cannot scan ";
const PROTECTED: readonly ProtectedFolder[] = ["Desktop", "Documents", "Downloads"];

// A refusal by macOS's privacy rules. Elsewhere no system guards a folder that way: a folder that
// can't be read is one that could not be read, with no setting to open.
function denial(message: string): boolean {
  if (!systemGuardsFolders()) return false;
  return message.includes("Operation not permitted") || message.includes("os error 1)");
}

// Sorts the report's issue texts into denied protected folders, paths that need Full Disk Access
// and paths that could not be read otherwise; one class per path, the first issue of it counting.
export function classifyIssues(issues: readonly string[], home: string): IssueClasses {
  const out: IssueClasses = { denied: [], fda: [], other: [] };
  const seen = new Set<string>();
  const base = home.replace(/\/+$/, "");
  for (const issue of issues) {
    if (typeof issue !== "string" || issue.startsWith(SIZE_CACHE)) continue;
    const rest = issue.startsWith(CANNOT_SCAN) ? issue.slice(CANNOT_SCAN.length) : issue;
    if (!rest.startsWith("/")) continue;
    const split = rest.indexOf(": ");
    if (split <= 0) continue;
    const path = rest.slice(0, split);
    const message = rest.slice(split + 2);
    if (seen.has(path)) continue;
    seen.add(path);
    if (!denial(message)) {
      out.other.push(path);
      continue;
    }
    const folder = base === "" ? undefined : PROTECTED.find((f) => path === `${base}/${f}` || path.startsWith(`${base}/${f}/`));
    if (folder) out.denied.push({ path, folder });
    else out.fda.push(path);
  }
  return out;
}

const AGENT_PATHS: { name: string; test: (path: string) => boolean }[] = [
  { name: "Cursor", test: (p) => p.toLowerCase().includes("/cursor/") },
  { name: "OpenCode", test: (p) => p.toLowerCase().includes("opencode") },
  { name: "Claude Code", test: (p) => component(p, "/.claude") },
  { name: "Codex", test: (p) => component(p, "/.codex") },
  { name: "Orca", test: (p) => component(p.toLowerCase(), "/orca") },
];

// `part` (a "/" and a name) appears in `path` as a whole component.
function component(path: string, part: string): boolean {
  for (let at = path.indexOf(part); at >= 0; at = path.indexOf(part, at + 1)) {
    const next = path[at + part.length];
    if (next === undefined || next === "/") return true;
  }
  return false;
}

// The agents that keep data in the paths, in order of first mention; none when some path is no
// agent's.
export function fdaAgents(paths: readonly string[]): string[] {
  const names: string[] = [];
  for (const path of paths) {
    const agent = AGENT_PATHS.find((a) => a.test(path));
    if (!agent) return [];
    if (!names.includes(agent.name)) names.push(agent.name);
  }
  return names;
}

const FOLDER_TEXT: Record<ProtectedFolder, () => string> = {
  Documents: () => t("Documents folder"),
  Downloads: () => t("Downloads folder"),
  Desktop: () => t("Desktop"),
};

const PUT_BACK_KINDS: ReadonlySet<string> = new Set(["restore_from_trash", "restore_archive"]);

// Whether what was cut short was putting things back, not a clean-up: every interrupted operation
// is a put-back.
export function putBackInterrupted(state: Pick<State, "recovered">): boolean {
  return state.recovered.length > 0 && state.recovered.every((r) => PUT_BACK_KINDS.has(String(r.kind)));
}

// The interrupted run: the first run with one of the interrupted operations, once the history is
// loaded. A put-back is no run of its own: its run is the clean-up whose item it was putting back.
export function interruptedRun(state: Pick<State, "recovered" | "history">): Run | null {
  if (state.recovered.length === 0 || state.history === null) return null;
  const ids = new Set(state.recovered.map((r) => r.operation_id));
  for (const entry of state.history) {
    if (ids.has(entry.id) && PUT_BACK_KINDS.has(entry.kind) && entry.restores != null) ids.add(entry.restores);
  }
  return (
    groupHistory(state.history, state.recovered).find((run) => run.items.some((item) => ids.has(item.entry.id))) ?? null
  );
}

type NoticeState = Pick<
  State,
  "policy" | "scan" | "recovered" | "noticeHidden" | "noticeOpen" | "scanError" | "report" | "history"
>;

const details = (open: boolean): NoticeButton => ({ text: open ? t("Hide") : t("Details"), action: "toggle" });

// One part of the settings file that was set aside: a rule by its name, or the check's reason.
function setAsideText(part: SetAsidePart): string {
  // The check's reason in the window's language; one the table does not know, as the program wrote it.
  const why = knownReason(part.reason) ?? part.reason;
  return part.rule === null ? why : t("Rule “{name}”: {why}", { name: part.rule, why });
}

// Why the settings file can't be read, in the window's words: the system's reason when it gave one
// (no permission, an input/output error), else its contents are no valid settings.
function settingsWhy(error: string): string {
  return capital(reasonOf(error).key === null ? t("the settings file isn’t valid") : shortReason(error));
}

// The program's reason for a rule kept out only because 20 were kept before it.
const PAST_LIMIT = "at most 20 rules";
const MAX_RULES = 20;

// What was set aside, as the details list it: the rules refused for a reason of their own first,
// then the rest in the program's order, then one line that sums up the rules past the limit (a
// file of a hundred rules would otherwise bury the one that is wrong).
export function setAsideLines(parts: readonly SetAsidePart[]): string[] {
  const pastLimit = (p: SetAsidePart) => p.rule !== null && p.reason === PAST_LIMIT;
  const own = parts.filter((p) => p.rule !== null && !pastLimit(p));
  const rest = parts.filter((p) => p.rule === null);
  const past = parts.filter(pastLimit).length;
  const lines = [...own, ...rest].map(setAsideText);
  if (past > 0) {
    lines.push(
      translatePlural(past, "{n} rule over the limit of {max} was set aside", "{n} rules over the limit of {max} were set aside", {
        max: formatNumber(MAX_RULES),
      }),
    );
  }
  return lines;
}

// The notice shown, the first that holds; null for none.
export function noticeFor(state: NoticeState, home: string): Notice | null {
  const open = state.noticeOpen;
  const settingsError = state.policy?.settings_error;
  if (settingsError) {
    return {
      id: "settings",
      mark: "g-blocked",
      title: t("Your settings can’t be read, so nothing is cleaned."),
      text: open ? settingsWhy(settingsError) : t("Your protections are unknown until this is fixed"),
      first: { text: t("Reset settings"), action: "resetSettings" },
      second: details(open),
      more: open ? settingsError : undefined,
    };
  }
  const setAside = state.policy?.set_aside ?? [];
  if (setAside.length > 0 && !state.noticeHidden.settings) {
    return {
      id: "settings",
      mark: "g-review",
      title: t("Part of your settings couldn’t be kept."),
      text: open ? "" : t("It was set aside; everything else works as before"),
      first: details(open),
      second: { text: t("OK"), action: "hideSettings" },
      ...(open ? { list: setAsideLines(setAside) } : {}),
    };
  }
  if (state.scan !== null && !state.scan.quiet) return null;
  if (state.recovered.length > 0 && !state.noticeHidden.interrupted) {
    const run = interruptedRun(state);
    // Before the history is known, the operations recovery settled other than as done.
    const unfinished = state.recovered.filter((r) => r.status !== "succeeded").length;
    // What was cut short was putting things back, not a clean-up: the notice names it, and counts
    // the put-backs, not the clean-up they undid.
    const putBack = putBackInterrupted(state);
    const text =
      run && !putBack
        ? t("{done} of {total} items finished", { done: formatNumber(run.done), total: formatNumber(run.items.length) })
        : translatePlural(unfinished, "{n} item didn’t finish", "{n} items didn’t finish");
    return {
      id: "interrupted",
      mark: "g-review",
      title: putBack ? t("The last put-back was interrupted.") : t("The last cleanup was interrupted."),
      text,
      first: { text: open ? t("Hide") : t("Show"), action: "toggle", open },
      second: null,
    };
  }
  if (state.scanError) {
    return {
      id: "scanError",
      mark: "g-blocked",
      title: t("The scan did not finish."),
      text: open ? state.scanError : t("Nothing was changed"),
      first: { text: t("Scan again"), action: "scanAgain" },
      second: details(open),
    };
  }
  if (state.report === null) return null;
  const issues = classifyIssues(Array.isArray(state.report.issues) ? state.report.issues : [], home);
  if (issues.denied.length > 0) {
    return {
      id: "denied",
      mark: "g-blocked",
      title: t("Quorvel can’t read your {folder}.", { folder: FOLDER_TEXT[issues.denied[0].folder]() }),
      text: t("Only your agents’ own folders were scanned"),
      first: { text: t("Open System Settings"), action: "filesAndFolders" },
      second: null,
    };
  }
  if (issues.fda.length > 0) {
    const agents = fdaAgents(issues.fda);
    return {
      id: "fda",
      mark: "g-unknown",
      title: translatePlural(issues.fda.length, "{n} folder needs Full Disk Access.", "{n} folders need Full Disk Access."),
      text: open
        ? issues.fda.map(displayPath).join(t(" and "))
        : agents.length > 0
          ? t("{agents} keep agent data there", { agents: agents.join(t(" and ")) })
          : t("Some agents keep their data there"),
      first: { text: t("Open System Settings"), action: "fullDiskAccess" },
      second: details(open),
    };
  }
  if (issues.other.length > 0) {
    return {
      id: "other",
      mark: "g-unknown",
      title: translatePlural(issues.other.length, "{n} folder could not be read.", "{n} folders could not be read."),
      text: open ? issues.other.map(displayPath).join(t(" and ")) : translatePlural(issues.other.length, "It was skipped", "They were skipped"),
      first: { text: t("Scan again"), action: "scanAgain" },
      second: details(open),
    };
  }
  return null;
}
