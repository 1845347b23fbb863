// Amounts of money, always US dollars.
import { currentLocale } from "../i18n/language";
import { numberFormat } from "./cache";

// `usd` in the language's currency form, with two decimals below 100 and none from 100 up.
export function formatMoney(usd: number): string {
  const digits = Math.abs(usd) < 100 ? 2 : 0;
  return numberFormat(currentLocale(), {
    style: "currency",
    currency: "USD",
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(usd);
}
