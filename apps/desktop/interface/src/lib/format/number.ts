// Numbers in the current language's form.
import { currentLocale } from "../i18n/language";
import { numberFormat } from "./cache";

const WHOLE: Intl.NumberFormatOptions = { maximumFractionDigits: 0 };
const FIXED: Intl.NumberFormatOptions[] = [];

// `n` rounded to a whole number with the language's grouping ("1,234" in English).
export function formatNumber(n: number): string {
  // `|| 0` turns the -0 that rounding a small negative gives into 0, which Intl would print "-0".
  return numberFormat(currentLocale(), WHOLE).format(Math.round(n) || 0);
}

// `n` with exactly `digits` decimals.
export function formatFixed(n: number, digits: number): string {
  const options = (FIXED[digits] ??= { minimumFractionDigits: digits, maximumFractionDigits: digits });
  return numberFormat(currentLocale(), options).format(n);
}
