// The interface's languages and how a language tag from macOS or the web view maps onto them.
import { hasCatalogue } from "./catalogues";

// A language the interface can be shown in: English or one with a catalogue.
export type LanguageCode =
  | "en"
  | "tr"
  | "de"
  | "fr"
  | "es"
  | "pt-br"
  | "ja"
  | "zh"
  | "zh-hant"
  | "ko"
  | "it"
  | "nl"
  | "pl"
  | "ru"
  | "uk"
  | "id"
  | "vi";

// What the language setting may hold: a language or "system".
export type LanguageSetting = LanguageCode | "system";

export interface Language {
  code: LanguageSetting;
  ownName: string;
  // Absent for "system".
  englishName?: string;
}

// Every row the language sheet may show, in the order they are declared.
export const LANGUAGES: readonly Language[] = [
  { code: "system", ownName: "Same as macOS" },
  { code: "en", ownName: "English", englishName: "English" },
  { code: "tr", ownName: "Türkçe", englishName: "Turkish" },
  { code: "de", ownName: "Deutsch", englishName: "German" },
  { code: "fr", ownName: "Français", englishName: "French" },
  { code: "es", ownName: "Español", englishName: "Spanish" },
  { code: "pt-br", ownName: "Português (Brasil)", englishName: "Portuguese (Brazil)" },
  { code: "ja", ownName: "日本語", englishName: "Japanese" },
  { code: "zh", ownName: "简体中文", englishName: "Chinese, Simplified" },
  { code: "zh-hant", ownName: "繁體中文", englishName: "Chinese, Traditional" },
  { code: "ko", ownName: "한국어", englishName: "Korean" },
  { code: "it", ownName: "Italiano", englishName: "Italian" },
  { code: "nl", ownName: "Nederlands", englishName: "Dutch" },
  { code: "pl", ownName: "Polski", englishName: "Polish" },
  { code: "ru", ownName: "Русский", englishName: "Russian" },
  { code: "uk", ownName: "Українська", englishName: "Ukrainian" },
  { code: "id", ownName: "Bahasa Indonesia", englishName: "Indonesian" },
  { code: "vi", ownName: "Tiếng Việt", englishName: "Vietnamese" },
];

// The 16 languages that are shown through a catalogue (English's texts are the keys).
export const CATALOGUE_CODES: readonly LanguageCode[] = LANGUAGES.map((l) => l.code).filter(
  (c): c is LanguageCode => c !== "system" && c !== "en",
);

// The rows of the language sheet: "system" first, then English and every language with a catalogue
// (as `has` reports), by own name in English collation.
export function pickerLanguages(has: (code: LanguageCode) => boolean = hasCatalogue): Language[] {
  const collator = new Intl.Collator("en");
  const shown = LANGUAGES.filter((l) => l.code === "en" || (l.code !== "system" && has(l.code)));
  shown.sort((a, b) => collator.compare(a.ownName, b.ownName));
  return [LANGUAGES[0], ...shown];
}

// The language code a tag names ("zh_TW", "pt-PT", "en-GB"), when it is English or a language whose
// catalogue exists (as `has` reports); else null.
export function normalizeTag(
  tag: string,
  has: (code: LanguageCode) => boolean = hasCatalogue,
): LanguageCode | null {
  const lower = tag.toLowerCase().replaceAll("_", "-");
  const primary = lower.split("-")[0];
  let code: string = primary;
  if (primary === "zh") code = /-(hant|tw|hk|mo)(-|$)/.test(lower) ? "zh-hant" : "zh";
  else if (primary === "pt") code = "pt-br";
  if (code === "en") return "en";
  return isCatalogueCode(code) && has(code) ? code : null;
}

// Whether `code` names one of the 16 languages shown through a catalogue.
export function isCatalogueCode(code: string): code is LanguageCode {
  return (CATALOGUE_CODES as readonly string[]).includes(code);
}

// The locale `Intl` formats a language's numbers, dates and plural rules with.
export function intlLocale(code: LanguageCode): string {
  switch (code) {
    case "pt-br":
      return "pt-BR";
    case "zh":
      return "zh-CN";
    case "zh-hant":
      return "zh-Hant";
    default:
      return code;
  }
}
