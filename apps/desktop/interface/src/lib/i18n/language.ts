// The language the interface is shown in, for the life of the page.
import { type Catalogue, hasCatalogue, loadCatalogue } from "./catalogues";
import { type LanguageCode, intlLocale, isCatalogueCode, normalizeTag } from "./languages";

let current: LanguageCode = "en";
let catalogue: Catalogue = new Map();
let kept: LanguageCode | null = null;
// Raised by every selection, so that a slow catalogue load never overrides a later choice.
let selections = 0;

// Keeps the language the program reports for macOS (the reply of `system_language`), normalised;
// a missing or unsupported tag keeps nothing.
export function setSystemLanguage(tag: string | null | undefined): void {
  kept = tag ? normalizeTag(tag) : null;
}

// The system language: the kept one, else the first of the web view's preferred languages that is
// supported, else English.
export function systemLanguage(): LanguageCode {
  if (kept) return kept;
  for (const tag of preferredLanguages()) {
    const code = normalizeTag(tag);
    if (code) return code;
  }
  return "en";
}

// Makes a language current: "system" (or nothing) the system language, "en" or a code with a
// catalogue itself, anything else English. Loads the catalogue, then sets the document's `lang`.
// A catalogue that can't be loaded leaves the interface in English.
export async function selectLanguage(setting?: string | null): Promise<void> {
  const turn = ++selections;
  let code = resolve(setting);
  let texts: Catalogue = new Map();
  if (code !== "en") {
    try {
      texts = await loadCatalogue(code);
    } catch {
      code = "en";
    }
  }
  if (turn !== selections) return;
  current = code;
  catalogue = texts;
  if (typeof document !== "undefined") document.documentElement.lang = code;
}

// The code of the language in use.
export function currentLanguage(): LanguageCode {
  return current;
}

// The current language's catalogue; empty for English.
export function currentCatalogue(): Catalogue {
  return catalogue;
}

// The locale the current language formats with.
export function currentLocale(): string {
  return intlLocale(current);
}

function resolve(setting: string | null | undefined): LanguageCode {
  if (!setting || setting === "system") return systemLanguage();
  if (setting === "en") return "en";
  return isCatalogueCode(setting) && hasCatalogue(setting) ? setting : "en";
}

function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [];
}
