// The pseudo catalogue of the test-only build mode "pseudo": every English text about 40 % longer,
// with its placeholders and plural separators kept, so that layout tests meet texts of German
// length. Only `vite build --mode pseudo` uses it; the shipped build never holds it.
const ACCENTED = { a: "á", e: "ë", i: "ï", o: "ö", u: "ü", A: "Å", E: "É", O: "Ö", U: "Ü" };

export function pseudoText(text) {
  // Placeholders ({n}) are kept whole; letters between them take accents.
  const parts = text.split(/(\{[^}]*\}|\s\|\s)/);
  const body = parts.map((p, i) => (i % 2 === 1 ? p : p.replace(/[aeiouAEOU]/g, (c) => ACCENTED[c]))).join("");
  const letters = text.replace(/\{[^}]*\}/g, "").length;
  const pad = Math.max(1, Math.round(letters * 0.4));
  return `${body} ${"ẍ".repeat(pad)}`.trimStart();
}

// The catalogue of `keys`: each key to its pseudo text.
export function pseudoCatalogue(keys) {
  return Object.fromEntries(keys.map((k) => [k, pseudoText(k)]));
}
