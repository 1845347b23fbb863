// A short text as its words mark commands in it: what stands between two backticks is drawn as
// code, and the backticks themselves are not shown. A backtick without its pair stays as written.
import type { ReactNode } from "react";

export function codeParts(text: string): { text: string; code: boolean }[] {
  const pieces = text.split("`");
  // An even number of pieces means the last backtick has no pair: it goes back into the text.
  if (pieces.length % 2 === 0) pieces.splice(-2, 2, `${pieces[pieces.length - 2]}\`${pieces[pieces.length - 1]}`);
  return pieces.map((piece, i) => ({ text: piece, code: i % 2 === 1 })).filter((p) => p.text !== "");
}

export function CodeText({ text }: { text: string }): ReactNode {
  if (!text.includes("`")) return text;
  return codeParts(text).map((p, i) => (p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>));
}
