// A short text as its words mark commands in it: what stands between two backticks is drawn as
// code, and the backticks themselves are not shown. A backtick without its pair stays as written.
import type { ReactNode } from "react";
import { codeParts } from "../lib/messages/code";

export { codeParts };

export function CodeText({ text }: { text: string }): ReactNode {
  if (!text.includes("`")) return text;
  return codeParts(text).map((p, i) => (p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>));
}
