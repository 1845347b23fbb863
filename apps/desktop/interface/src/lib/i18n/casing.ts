// Raising the first letter of a shown text by the casing rules of the language it is in.

// `text` with its first character in capitals as `locale` (an `Intl` locale, such as `intlLocale`
// gives) writes them: Turkish raises "i" to "İ" and "ı" to "I", English "i" to "I". The rest of the
// text is left as it is, and an empty text stays empty.
export function capitalize(text: string, locale: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toLocaleUpperCase(locale) + text.slice(head.length);
}
