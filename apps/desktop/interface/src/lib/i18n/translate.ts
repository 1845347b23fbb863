// Turning English keys into the current language's texts.
import { formatNumber } from "../format/number";
import type { Key } from "./en";
import { currentCatalogue, currentLocale } from "./language";
import type { PluralPair } from "./plurals";
import { systemKey } from "./system";

// Values for a text's `{name}` placeholders.
export type Values = Readonly<Record<string, string | number>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const CATEGORY_ORDER: readonly Intl.LDMLPluralRule[] = ["one", "two", "few", "many", "other"];

// `text` with every `{name}` that `values` holds replaced by its value as text; other placeholders
// stay as written.
export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

// The current language's text for `key` (the key itself where the catalogue has none), filled; a
// text that names the Mac in the form the system the interface is built for takes.
export function translate(key: Key, values?: Values): string {
  const shown = systemKey(key);
  return fill(currentCatalogue().get(shown) ?? shown, values);
}

// A word or sentence the program sent (a reason, a place label): its translation when the current
// catalogue has one, else the text as it came.
export function translateWord(text: string): string {
  return currentCatalogue().get(text) ?? text;
}

// The counted text of a singular and plural key for `count`, with `n` set to the count as a number
// in the language's form. A plural value with several " | " forms is chosen from by the language's
// plural category; where it has fewer forms than categories, the last form stands in. The form is
// chosen for the count as printed (a whole number), never for a fraction the reader doesn't see, so
// "21" always comes with the ending of 21.
export function translatePlural<S extends PluralPair[0]>(
  count: number,
  singular: S,
  plural: Extract<PluralPair, readonly [S, string]>[1],
  values?: Values,
): string {
  // `|| 0` as in `formatNumber`: rounding a small negative gives -0.
  const shown = Math.round(count) || 0;
  const filled = { ...values, n: formatNumber(shown) };
  const forms = currentCatalogue().get(plural)?.split(" | ");
  if (forms && forms.length > 1) return fill(pickForm(forms, shown), filled);
  return translate(shown === 1 ? singular : plural, filled);
}

function pickForm(forms: readonly string[], count: number): string {
  const rules = new Intl.PluralRules(currentLocale());
  const categories = rules.resolvedOptions().pluralCategories;
  const ordered = CATEGORY_ORDER.filter((c) => categories.includes(c));
  const at = ordered.indexOf(rules.select(count));
  return forms[at] ?? forms[forms.length - 1];
}
