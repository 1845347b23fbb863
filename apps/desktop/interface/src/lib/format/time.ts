// Dates, times of day, relative times and durations in the current language.
import { translate } from "../i18n/translate";
import { translatePlural } from "../i18n/translate";
import { currentLanguage, currentLocale } from "../i18n/language";
import { dateFormat } from "./cache";
import { formatNumber } from "./number";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
const DAY_MONTH_YEAR: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric" };
const HOURS_MINUTES: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
// English months are written out here rather than asked of Intl, whose British data differs
// between engines ("Sep" or "Sept").
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

type Time = number | null | undefined;

// How long ago `ms` was, against `now`: "just now" under a minute (and for any future time), then
// minutes, hours, "yesterday", days, and the short date from 7 days on. Counts are rounded; the
// choice is made on the unrounded value. No time gives an empty text.
export function relativeTime(ms: Time, now: number = Date.now()): string {
  if (ms == null || !Number.isFinite(ms)) return "";
  const ago = now - ms;
  if (ago < MINUTE) return translate("just now");
  if (ago < HOUR) return translate("{n} min ago", { n: formatNumber(ago / MINUTE) });
  if (ago < DAY) return translate("{n} h ago", { n: formatNumber(ago / HOUR) });
  if (ago < 2 * DAY) return translate("yesterday");
  if (ago < 7 * DAY) return translatePlural(Math.round(ago / DAY), "{n} day ago", "{n} days ago");
  return shortDate(ms);
}

// Day and short month: "5 Oct" in English, the platform's form elsewhere.
export function shortDate(ms: number): string {
  const d = new Date(ms);
  if (currentLanguage() === "en") return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return dateFormat(currentLocale(), DAY_MONTH).format(d);
}

// The short date with its year: "5 Oct 2026" in English.
export function dateWithYear(ms: number): string {
  const d = new Date(ms);
  if (currentLanguage() === "en") return `${shortDate(ms)} ${d.getFullYear()}`;
  return dateFormat(currentLocale(), DAY_MONTH_YEAR).format(d);
}

// Hours and minutes on a 24-hour clock, two digits each ("09:05"; British form for English).
export function timeOfDay(ms: number): string {
  const locale = currentLanguage() === "en" ? "en-GB" : currentLocale();
  return dateFormat(locale, HOURS_MINUTES).format(new Date(ms));
}

// The time with its day told by calendar days in local time: "Today, 09:05", "Yesterday, 09:05",
// else the short date, a comma and the time.
export function dayTime(ms: number, now: number = Date.now()): string {
  const time = timeOfDay(ms);
  const days = calendarDays(ms, now);
  if (days === 0) return translate("Today, {time}", { time });
  if (days === 1) return translate("Yesterday, {time}", { time });
  return `${shortDate(ms)}, ${time}`;
}

// Whole minutes, at least 1: "{n} min" under an hour, else "{h} h {m} min" or "{h} h".
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms)) return "";
  const minutes = Math.max(1, Math.round(ms / MINUTE));
  if (minutes < 60) return translate("{n} min", { n: formatNumber(minutes) });
  const h = formatNumber(Math.floor(minutes / 60));
  const m = minutes % 60;
  return m ? translate("{h} h {m} min", { h, m: formatNumber(m) }) : translate("{h} h", { h });
}

function calendarDays(ms: number, now: number): number {
  const start = (t: number) => {
    const d = new Date(t);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };
  // Rounded: a day across a change of daylight saving time is 23 or 25 hours long.
  return Math.round((start(now) - start(ms)) / DAY);
}
