// The interface's texts: languages, translation and the language-change animation.
export { type Key, KEYS } from "./en";
export { PLURAL_PAIRS, type PluralPair } from "./plurals";
export {
  CATALOGUE_CODES,
  LANGUAGES,
  type Language,
  type LanguageCode,
  type LanguageSetting,
  normalizeTag,
  pickerLanguages,
} from "./languages";
export { currentLanguage, selectLanguage, setSystemLanguage, systemLanguage } from "./language";
export { capitalize } from "./casing";
export { fill, translate, translate as t, translatePlural, translateWord, type Values } from "./translate";
export { scrambleTexts } from "./scramble";
export { currentSystem, systemGuardsFolders, systemKey, type System } from "./system";
