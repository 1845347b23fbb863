// The marks a text carries for commands in it: what stands between two backticks is code, and the
// backticks themselves are not shown. A backtick without its pair stays as written.
export function codeParts(text: string): { text: string; code: boolean }[] {
  const pieces = text.split("`");
  // An even number of pieces means the last backtick has no pair: it goes back into the text.
  if (pieces.length % 2 === 0) pieces.splice(-2, 2, `${pieces[pieces.length - 2]}\`${pieces[pieces.length - 1]}`);
  return pieces.map((piece, i) => ({ text: piece, code: i % 2 === 1 })).filter((p) => p.text !== "");
}
