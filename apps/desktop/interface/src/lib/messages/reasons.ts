// Why something the program was asked to do was not done, as one short reason in the window's
// language. Every place that tells of a failure (the hero, the dock, toasts, Details, the History,
// the interrupted panel, the notices) reads the program's message through this one table; the
// program's own words are kept beside the reason, for a "More" that shows them.
import { displayPath } from "../format/paths";
import { systemGuardsFolders, translate, type Key, type Values } from "../i18n";

// The executor's own outcome sentences that are shown as they are, translated. Each is compared
// whole and without case with what is left of a message once its lead is gone.
export const EXECUTOR_MESSAGES = [
  "nothing could be deleted",
  "macOS did not allow deleting it; Full Disk Access may be needed",
  "could not save a recovery reference, so nothing was removed",
  "git did not lift the stale lock, so nothing was removed",
  "something new is at the original place; nothing was moved",
  "something else has that name in the Trash now; nothing was deleted",
  "it is no longer in the Trash",
  "not done without you: only Ready folders go to the Trash by themselves",
  "on another volume than the Trash; choose permanent deletion",
] as const satisfies readonly Key[];

// The settings check's sentences (why a value or a rule was refused, or set aside when the file
// was read), shown as they are, translated; each compared whole.
export const SETTINGS_MESSAGES = [
  "unknown language",
  "too many or too long shortcuts",
  "a kept name must be a single folder name",
  "the reminder size must be between 1 and 1000 GB",
  "the Trash can be emptied after 7 or 30 days",
  "the scan time must be a time of day and a day of the week",
  "a rule needs a short id and name",
  "a rule's days must be 1 to 3650",
  "a rule's size must be at most 1,000,000 MB",
  "too many or too long folder kinds",
  "a rule's folder must be an absolute path",
  "sessions are never cleaned without asking",
  "two rules have the same id",
  "at most 20 rules",
] as const satisfies readonly Key[];

// The short reasons the table gives, besides the executor's sentences above.
export const REASON_KEYS = [
  "no permission to change it",
  "it is marked immutable",
  "the disk is read-only",
  "no room left on the disk",
  "the disk reported an input/output error",
  "a mounted disk inside is busy",
  "it changed after the check",
  "another cleanup is running",
  "it was gone before it started",
  "it was not started",
  "it is in use",
  "only part of it could be deleted",
  "it was stopped part way",
  "the folder it came from no longer exists",
  "the folder it came from is no longer a folder",
  "your settings can’t be read",
  "the settings file isn’t valid",
  "the check is out of date; check again",
  "it could not be done",
] as const satisfies readonly Key[];

export type ReasonKey =
  | (typeof REASON_KEYS)[number]
  | (typeof EXECUTOR_MESSAGES)[number]
  | (typeof SETTINGS_MESSAGES)[number]
  | "not an absolute path: {path}"
  | "folder not found: {path}";

// What a message may begin with before its reason: the executor's "nothing was changed:" and the
// like, and the wrappers of the commands that pass another failure on.
const LEAD =
  /^(?:nothing was changed|not done|nothing was moved|nothing was deleted|the cleanup lock can't be taken|could not ask it to quit|git could not run|could not write the journal, so nothing was done):\s*/i;

// An operating-system error by its number, as the program writes it: "(os error N)".
const os = (...numbers: number[]) => new RegExp(`\\(os error (?:${numbers.join("|")})\\)`);

// The rows, first match wins, each tried on the message once its leads are gone: the executor's
// sentences, then the sentences of refusals and of the other commands, then the operating
// system's errors (by number, then by their text, for messages that carry no number), and last
// the broad words of the history model that tell a change, a stop or a use apart.
interface Row {
  re: RegExp;
  key: ReasonKey | (() => ReasonKey);
  // The values of the key's placeholders, from the match.
  values?: (match: RegExpExecArray) => Values;
}

const whole = (sentence: string) => new RegExp(`^${sentence.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "i");

const ROWS: readonly Row[] = [
  ...EXECUTOR_MESSAGES.map((m) => ({
    re: whole(m),
    // Only the Mac asks for Full Disk Access; elsewhere the same refusal is a missing permission.
    key: m.startsWith("macOS did not allow") ? () => (systemGuardsFolders() ? m : "no permission to change it") : m,
  })),
  ...SETTINGS_MESSAGES.map((m) => ({ re: whole(m), key: m })),
  { re: /^not an absolute path: (.+)$/s, key: "not an absolute path: {path}", values: (m: RegExpExecArray) => ({ path: displayPath(m[1]) }) },
  { re: /^folder not found: (\/.*)$/s, key: "folder not found: {path}", values: (m: RegExpExecArray) => ({ path: displayPath(m[1]) }) },
  // This system's words for a refusal that the Mac words with Full Disk Access.
  { re: /^the system did not allow (?:deleting it$|reading the Trash\b)/i, key: "no permission to change it" },
  { re: /^another (?:cleanup is running\b|scan or cleanup is still running\b)/i, key: "another cleanup is running" },
  { re: /^your settings can['’]t be read\b/i, key: "your settings can’t be read" },
  { re: /^this preview expired\b|^scan first\.?$/i, key: "the check is out of date; check again" },
  { re: /^partly deleted; some entries could not be removed$/i, key: "only part of it could be deleted" },
  { re: /^cancelled part way\b/i, key: "it was stopped part way" },
  { re: /^part of it was already deleted from the Trash\b|^it was already emptied from the Trash$/i, key: "it is no longer in the Trash" },
  { re: /^the folder it came from no longer exists\b/i, key: "the folder it came from no longer exists" },
  { re: /^the folder it came from is no longer a folder\b/i, key: "the folder it came from is no longer a folder" },
  { re: /^(?:it|the way to carry it out) changed since the plan was made$|^the folder was replaced since it was checked$|^the target is a link or not a folder$|^a new concern appeared: |^it is now \w+: /i, key: "it changed after the check" },
  { re: /^cancelled before it started$/i, key: "it was not started" },
  { re: /^it was gone when its turn came$/i, key: "it was gone before it started" },
  // A flag on the file, not its permissions: the program names it where it can tell.
  { re: /\bimmutable\b|\bappend-only\b/i, key: "it is marked immutable" },
  // Linux's and the Mac's numbers agree for all but the quota (122 and 69).
  { re: os(28, 122, 69), key: "no room left on the disk" },
  { re: os(30), key: "the disk is read-only" },
  { re: os(5), key: "the disk reported an input/output error" },
  { re: os(16), key: "a mounted disk inside is busy" },
  { re: os(1, 13), key: "no permission to change it" },
  { re: os(2), key: "it was gone before it started" },
  { re: /No space left on device|Disk quota exceeded|database or disk is full/i, key: "no room left on the disk" },
  { re: /Read-only file system/i, key: "the disk is read-only" },
  { re: /Input\/output error/i, key: "the disk reported an input/output error" },
  { re: /Device or resource busy/i, key: "a mounted disk inside is busy" },
  { re: /Operation not permitted|Permission denied/i, key: "no permission to change it" },
  { re: /No such file or directory|^folder not found$/i, key: "it was gone before it started" },
  // The history model's broad words, for sentences the rows above do not know.
  { re: /changed|fingerprint|new concern|it is now|identity/i, key: "it changed after the check" },
  { re: /cancel|not started/i, key: "it was not started" },
  { re: /in use|open|running/i, key: "it is in use" },
];

// The reason behind a message: its key (null when the table does not know it) and the program's
// own words, as the program wrote them (empty when it wrote none).
export interface Reason {
  key: ReasonKey | null;
  words: string;
  // The values of the key's placeholders, when it has any.
  values?: Values;
}

export function reasonOf(message: string | null | undefined): Reason {
  const words = (message ?? "").trim();
  let rest = words;
  for (let before = ""; before !== rest; ) {
    before = rest;
    rest = rest.replace(LEAD, "");
  }
  if (rest === "") return { key: "it could not be done", words: "" };
  for (const row of ROWS) {
    const match = row.re.exec(rest);
    if (match === null) continue;
    const key = typeof row.key === "function" ? row.key() : row.key;
    return row.values ? { key, words, values: row.values(match) } : { key, words };
  }
  return { key: null, words };
}

// The short reason in the current language: the table's, else "it could not be done".
export function shortReason(message: string | null | undefined): string {
  const { key, values } = reasonOf(message);
  return translate(key ?? "it could not be done", values);
}

// The short reason when the table knows the message; null when it does not, so that a caller can
// say its own sentence without a reason and leave the program's words to "More".
export function knownReason(message: string | null | undefined): string | null {
  const { key, values } = reasonOf(message);
  return key === null ? null : translate(key, values);
}

// The program's own words for a "More": the message with its paths shown as the interface shows
// paths; empty when the short reason already says all of it (an executor sentence, or nothing).
export function programWords(message: string | null | undefined): string {
  const { key, words } = reasonOf(message);
  if (words === "" || (key !== null && key.toLowerCase() === words.toLowerCase())) return "";
  return words.replace(/(^|[\s(:"'`])(\/[^\s,;()"'`]*)/g, (_, before: string, path: string) => before + displayPath(path));
}
