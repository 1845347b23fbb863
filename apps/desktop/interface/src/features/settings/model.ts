// The settings sheet worked out without React: the language list and its search, the folder
// lists' filter and notes, the schedule's time and weekdays, and the version row's note.
import { displayPath } from "../../lib/format/paths";
import { LANGUAGES, systemLanguage, t, translatePlural, type Language } from "../../lib/i18n";
import { currentLocale } from "../../lib/i18n/language";
import type { RootSuggestion, Settings } from "../../lib/records";
import type { Sheet, UpdateRecord } from "../../lib/store";

export type Section = "general" | "folders" | "auto" | "agents" | "keys";

// The navigation section each kind of the settings family shows.
export function sectionOf(kind: string): Section | null {
  switch (kind) {
    case "settings":
    case "lang":
      return "general";
    case "folders":
      return "folders";
    case "rules":
      return "auto";
    case "agents":
    case "integrations":
      return "agents";
    case "keys":
      return "keys";
  }
  return null;
}

function englishOf(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.englishName ?? "";
}

// The language row's value: the chosen language's own name, and its English name when that
// differs ("system" names the system's language in English).
export function languageValue(setting: string): { own: string; english: string | null } {
  const found = LANGUAGES.find((l) => l.code === setting) ?? LANGUAGES.find((l) => l.code === "en")!;
  if (found.code === "system") return { own: t("Same as macOS"), english: englishOf(systemLanguage()) };
  return { own: found.ownName, english: found.englishName && found.englishName !== found.ownName ? found.englishName : null };
}

// The small English name under a language in the list: the system's language for "system",
// nothing for English.
export function languageSub(language: Language): string | null {
  if (language.code === "system") return englishOf(systemLanguage()) || null;
  if (language.code === "en") return null;
  return language.englishName ?? null;
}

// The entries whose own name, English name or code holds the search text, case and surrounding
// blanks ignored. "system" is found by its shown name.
export function searchLanguages(list: readonly Language[], query: string): Language[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...list];
  return list.filter((l) => {
    const own = l.code === "system" ? t("Same as macOS") : l.ownName;
    return [own, l.englishName ?? "", l.code].some((text) => text.toLowerCase().includes(q));
  });
}

export type ListName = "scan" | "prot";

// The folder list a tab shows.
export function folderList(settings: Settings, tab: ListName): string[] {
  return tab === "scan" ? settings.roots : settings.protections;
}

// The paths whose "~" form holds the filter text, case ignored.
export function filterFolders(paths: readonly string[], query: string): string[] {
  const q = query.toLowerCase();
  return q === "" ? [...paths] : paths.filter((p) => displayPath(p).toLowerCase().includes(q));
}

// A scan folder's note from the folder suggestions: its repositories, else its projects, else none.
export function scanNote(path: string, suggest: readonly RootSuggestion[] | null): string | null {
  const found = suggest?.find((s) => s.path === path);
  const repositories = Number(found?.repositories ?? 0);
  const projects = Number(found?.projects ?? 0);
  if (repositories > 0) return translatePlural(repositories, "{n} repository", "{n} repositories");
  if (projects > 0) return translatePlural(projects, "{n} project", "{n} projects");
  return null;
}

// A "~" path split into its dimmed parent (with the final "/") and its bold last component.
export function splitPath(path: string): [string, string] {
  const shown = displayPath(path);
  const at = shown.lastIndexOf("/");
  return at < 0 || at === shown.length - 1 ? ["", shown] : [shown.slice(0, at + 1), shown.slice(at + 1)];
}

const pad = (n: number) => String(n).padStart(2, "0");

// Minutes after midnight as the time field shows them.
export function timeText(minutes: number): string {
  const m = ((Math.round(minutes) % 1440) + 1440) % 1440;
  return `${pad(Math.floor(m / 60))}:${pad(m % 60)}`;
}

// The time field's "HH:MM" read back as minutes after midnight; null when it holds no time.
export function minutesOf(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})(?::\d{2})?$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

// The seven weekday names in the interface language, Monday first.
export function weekdays(locale: string = currentLocale()): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: "long", timeZone: "UTC" });
  // 1 January 2024 was a Monday.
  return Array.from({ length: 7 }, (_, i) => format.format(Date.UTC(2024, 0, 1 + i)));
}

// The version row's note: null while nothing is known.
export function updateNote(update: UpdateRecord | null): string | null {
  if (!update) return null;
  if (update.enabled === false) return t("Updates aren’t switched on in this build");
  if (update.error) return t("Couldn’t check for updates");
  if (update.available) return t("Quorvel {version} is ready", { version: update.available });
  return t("Up to date");
}

// The version row's button, when updates are switched on.
export function updateButton(update: UpdateRecord | null): { label: string; busy: boolean; install: boolean } | null {
  if (!update || update.enabled === false) return null;
  if (update.available) return { label: update.installing ? t("Installing…") : t("Install and restart"), busy: !!update.installing, install: true };
  return { label: update.checking ? t("Checking…") : t("Check now"), busy: !!update.checking, install: false };
}

// The sheet a navigation button opens, and whether it is the section shown now.
export function navCurrent(sheet: Sheet, section: Section): boolean {
  return sectionOf(sheet.kind) === section;
}
