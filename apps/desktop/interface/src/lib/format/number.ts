// Numbers in the current language's form.
import { currentLocale } from "../i18n/language";
import { numberFormat } from "./cache";

// `n` rounded to a whole number with the language's grouping ("1,234" in English).
export function formatNumber(n: number): string {
  // `|| 0` turns the -0 that rounding a small negative gives into 0, which Intl would print "-0".
  return numberFormat(currentLocale(), { maximumFractionDigits: 0 }).format(Math.round(n) || 0);
}

// `n` with exactly `digits` decimals.
export function formatFixed(n: number, digits: number): string {
  return numberFormat(currentLocale(), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(n);
}
