// Why an action of a clean-up was not done, as the history and the result of a clean-up say it.
import { translate, type Key } from "../i18n";

// The executor's own outcome sentences the interface shows translated. Each is compared whole and
// without case with what is left of a message once its "nothing was changed:" or "not done:"
// lead is gone.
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

const BY_LOWER = new Map<string, Key>(EXECUTOR_MESSAGES.map((m) => [m.toLowerCase(), m]));
const LEAD = /^(?:nothing was changed:|not done:)\s*/i;
const CHANGED = ["changed", "fingerprint", "new concern", "it is now", "identity"];
const CANCELLED = ["cancel"];
const IN_USE = ["in use", "open", "running"];

// The reason behind an outcome's message: a catalogue key, or the message's own words.
export type Why = { key: Key } | { text: string };

export function whyOf(message: string | null | undefined): Why {
  const rest = (message ?? "").replace(LEAD, "");
  const lower = rest.toLowerCase();
  const row = BY_LOWER.get(lower);
  if (row) return { key: row };
  if (CHANGED.some((w) => lower.includes(w))) return { key: "it changed after the check" };
  if (CANCELLED.some((w) => lower.includes(w))) return { key: "it was not started" };
  if (IN_USE.some((w) => lower.includes(w))) return { key: "it is in use" };
  if (rest === "") return { key: "it could not be done" };
  return { text: rest };
}

// An outcome's message as the user reads it, in the current language where it is a known one.
export function whyText(message: string | null | undefined): string {
  const why = whyOf(message);
  return "key" in why ? translate(why.key) : why.text;
}

// Why a put-back left its item in the Trash, by the program's message: the outcome's (the place
// taken, the folder it came from gone or not a folder, no permission, no longer in the Trash) or a
// refusal of the command (another clean-up holding the lock).
const PUT_BACK: readonly (readonly [RegExp, Key])[] = [
  [/^the folder it came from no longer exists\b/i, "the folder it came from no longer exists"],
  [/^the folder it came from is no longer a folder\b/i, "the folder it came from is no longer a folder"],
  [/permission denied|operation not permitted|\(os error (?:1|13)\)/i, "moving it back was not permitted"],
  [/^another (?:cleanup|scan or cleanup) is (?:still )?running\b/i, "a cleanup was running at the same time"],
];

export function putBackWhyText(message: string | null | undefined): string {
  const rest = (message ?? "").replace(LEAD, "");
  const known = PUT_BACK.find(([re]) => re.test(rest));
  return known ? translate(known[1]) : whyText(message);
}
