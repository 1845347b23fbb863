// Texts put on a command line the user pastes into a shell.

// Left bare when it is not empty and made only of these: ASCII letters, digits and _@%+=:,./-
const BARE = /^[A-Za-z0-9_@%+=:,./-]+$/;

// `text` as one shell word: bare when it can be, else in single quotes with each single quote
// inside written as '\'' (close, an escaped quote, open again). An empty text is '', so it still
// stands as an argument.
export function shellQuote(text: string): string {
  if (BARE.test(text)) return text;
  return `'${text.replaceAll("'", `'\\''`)}'`;
}
