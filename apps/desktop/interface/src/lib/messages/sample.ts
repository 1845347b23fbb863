// A sentence a pattern matches, written from the pattern itself: for the table's tests, so that
// every row is tried with a sentence of its own shape. Knows the notation the table uses: literals
// and escapes, groups (named and not), alternatives, character classes and the quantifiers
// ?, *, + (lazy or not). Each group's first alternative is taken, repeated parts appear once, and
// a named group reads `pick(name)` when that gives a text the group matches.
export function sampleOf(re: RegExp, pick: (name: string) => string | undefined = () => undefined): string {
  const src = re.source.replace(/^\^/, "").replace(/\$$/, "");
  let at = 0;

  function sequence(): string {
    let out = "";
    while (at < src.length && src[at] !== "|" && src[at] !== ")") out += quantified(atom());
    return out;
  }

  function alternatives(): string {
    const first = sequence();
    while (src[at] === "|") {
      at++;
      sequence();
    }
    return first;
  }

  function atom(): string {
    const c = src[at];
    if (c === "(") return group();
    if (c === "[") return klass();
    if (c === "\\") {
      at += 2;
      return escape(src[at - 1]);
    }
    at++;
    return c === "." ? "x" : c;
  }

  function quantified(text: string): string {
    const q = src[at];
    if (q !== "?" && q !== "*" && q !== "+") return text;
    at++;
    if (src[at] === "?") at++;
    return q === "?" ? "" : text;
  }

  function group(): string {
    at++;
    let name: string | null = null;
    if (src.startsWith("?<", at)) {
      const end = src.indexOf(">", at);
      name = src.slice(at + 2, end);
      at = end + 1;
    } else if (src.startsWith("?:", at)) at += 2;
    const start = at;
    const text = alternatives();
    const inner = src.slice(start, at);
    at++; // ")"
    if (name !== null) {
      const wanted = pick(name);
      if (wanted !== undefined && new RegExp(`^(?:${inner})$`).test(wanted)) return wanted;
    }
    return text;
  }

  function klass(): string {
    const end = src.indexOf("]", at + 2);
    const body = src.slice(at, end + 1);
    at = end + 1;
    const test = new RegExp(`^${body}$`);
    for (const c of "a1x.-_/ ") if (test.test(c)) return c;
    throw new Error(`no sample for ${body}`);
  }

  function escape(c: string): string {
    if (c === "d") return "3";
    if (c === "S" || c === "w") return "a";
    if (c === "s") return " ";
    return c;
  }

  const out = alternatives();
  if (at !== src.length) throw new Error(`unread pattern from ${at}: ${re.source}`);
  return out;
}
