// The interface language until the settings name one: the system's, as the web view reports it,
// written to the root element's `lang`.
export function followSystemLanguage(): void {
  const tag = typeof navigator !== "undefined" && navigator.language ? navigator.language : "en";
  document.documentElement.lang = tag;
}
