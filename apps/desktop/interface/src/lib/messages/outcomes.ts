// Why an item of a clean-up, or a whole command, was not done, as a short phrase the dock, the
// hero and the toasts can put after a count ("2 failed, another cleanup is running"): never the
// system's raw text, which only a "More" shows.
import { translate } from "../i18n";
import { programWords, shortReason } from "./reasons";

// The phrase for an outcome's message, in the current language.
export function outcomeWhy(message: string | null | undefined): string {
  return shortReason(message);
}

// A clean-up command refused as a whole: "Nothing was changed" with the short reason, and the
// program's own words for a "More".
export function refusalText(error: string): { text: string; more: string } {
  return { text: translate("Nothing was changed: {why}", { why: shortReason(error) }), more: programWords(error) };
}

// Whether the message says the user stopped the run before this item began.
export function stoppedBeforeStart(message: string | null | undefined): boolean {
  return /cancelled before it started/i.test(message ?? "");
}
