// Raising the first letter of a shown text in the current language.
import { capitalize } from "../i18n/casing";
import { currentLocale } from "../i18n/language";

// `text` with its first letter in capitals as the current language writes them (Turkish "i" to "İ").
export function capital(text: string): string {
  return capitalize(text, currentLocale());
}
