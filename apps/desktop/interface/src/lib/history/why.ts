// Why an action of a clean-up was not done, as the history and the result of a clean-up say it:
// the short reason of the one table every view reads (../messages/reasons).
import { EXECUTOR_MESSAGES, programWords, reasonOf, shortReason, type ReasonKey } from "../messages/reasons";

export { EXECUTOR_MESSAGES };

// The reason behind an outcome's message: its key in the table, or none for a message the table
// does not know (then the short reason is "it could not be done" and "More" shows its words).
export function whyOf(message: string | null | undefined): ReasonKey | null {
  return reasonOf(message).key;
}

// An outcome's message as the user reads it, in the current language.
export function whyText(message: string | null | undefined): string {
  return shortReason(message);
}

// Why a put-back left its item in the Trash, by the program's message: the outcome's (the place
// taken, the folder it came from gone or not a folder, no permission, no longer in the Trash) or a
// refusal of the command (another clean-up holding the lock). The same table as every other
// failure.
export const putBackWhyText = whyText;

// The program's own words behind a message, for a "More"; empty when the reason says it all.
export const whyWords = programWords;
