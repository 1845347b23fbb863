// Why an item of a clean-up was not cleaned, as a short phrase the dock, the hero and the toasts can
// put after a count ("2 failed, another cleanup is running"): never the system's raw error text.
import { whyOf } from "../history/why";
import { translate, type Key } from "../i18n";
import { displayPath } from "../format/paths";

// Sentences of the executor and of the clean lock that the history's own table does not know, or
// knows under a broader word ("running" is not "in use" when it is another cleanup). First match
// wins; each is looked for anywhere in the message, after its "nothing was changed:" lead.
const OUTCOME_ROWS: readonly { re: RegExp; key: Key }[] = [
  { re: /^another cleanup is running\b/i, key: "another cleanup is running" },
  { re: /\bOperation not permitted\b|\bPermission denied\b|\(os error (?:1|13)\)/, key: "no permission to change it" },
  { re: /\bchanged since the plan was made\b|\breplaced since it was checked\b/, key: "it changed after the check" },
];

const LEAD = /^(?:nothing was changed:|not done:)\s*/i;

// The phrase for an outcome's message, in the current language where it is a known one, else the
// message's own words with its paths shown as the interface shows paths.
export function outcomeWhy(message: string | null | undefined): string {
  return outcomeReason(message).text;
}

// The same with whether it reads as a phrase that may follow a count and a comma: every known
// reason, and the executor's own lower-case words; not a whole sentence of the program.
export function outcomeReason(message: string | null | undefined): { text: string; phrase: boolean } {
  const known = knownWhy(message);
  if (known !== null) return { text: known, phrase: true };
  const why = whyOf(message);
  if ("key" in why) return { text: translate(why.key), phrase: true };
  return { text: shownPaths(why.text), phrase: !/^\p{Lu}/u.test(why.text) };
}

function knownWhy(message: string | null | undefined): string | null {
  const rest = (message ?? "").replace(LEAD, "");
  const row = OUTCOME_ROWS.find((r) => r.re.test(rest));
  return row ? translate(row.key) : null;
}

// A clean-up command refused as a whole: "Nothing was changed" with the short phrase when the
// refusal is a known one, else with the program's own sentence.
export function refusalText(error: string): string {
  const known = knownWhy(error);
  return known !== null ? translate("Nothing was changed: {why}", { why: known }) : `${translate("Nothing was changed.")} ${error}`;
}

// Whether the message says the user stopped the run before this item began.
export function stoppedBeforeStart(message: string | null | undefined): boolean {
  return /cancelled before it started/i.test(message ?? "");
}

function shownPaths(text: string): string {
  return text.replace(/(^|[\s(:"'`])(\/[^\s,;()"'`]*)/g, (_, before: string, path: string) => before + displayPath(path));
}
