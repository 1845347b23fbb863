// Turning the program's reason sentences into the interface's short and long texts.
import type { Reason } from "../records";
import type { Key } from "../i18n/en";
import type { PluralPair } from "../i18n/plurals";
import { translate, translatePlural, translateWord } from "../i18n/translate";
import { displayPath, lastComponent } from "../format/paths";
import { formatSize } from "../format/size";
import { capital } from "./capital";
import { codeParts } from "./code";
import { MESSAGE_ROWS, type MessageContext, type MessageRow, type MessageValues } from "./table";

// A reason's sentence matched to its row.
export interface MessageMatch {
  row: MessageRow;
  // Where the row stands in MESSAGE_ROWS, from 0.
  index: number;
  values: MessageValues;
  // The N of a trailing "(and N more like it)", else 0.
  more: number;
  // Names of the values shown as code in the long text.
  code: readonly string[];
}

// A piece of a long text; `code` pieces are shown in the monospace style.
export interface Segment {
  text: string;
  code: boolean;
}

const MORE = /^(.*) \(and (\d+) more like it\)$/s;

// What a sentence gives before the item's path is known: the row, its captured groups, the count of
// more. Many items share a sentence, so the last few thousand are kept.
interface Found {
  index: number;
  groups: Readonly<Record<string, string>>;
  more: number;
}
const CACHE_LIMIT = 4096;
const found = new Map<string, Found | null>();

function find(detail: string): Found | null {
  const kept = found.get(detail);
  if (kept !== undefined) return kept;
  const result = search(detail);
  if (found.size >= CACHE_LIMIT) found.clear();
  found.set(detail, result);
  return result;
}

function search(detail: string): Found | null {
  const tail = MORE.exec(detail);
  const body = tail ? tail[1] : detail;
  for (let index = 0; index < MESSAGE_ROWS.length; index++) {
    const m = MESSAGE_ROWS[index].re.exec(body);
    if (m) return { index, groups: { ...m.groups }, more: tail ? Number(tail[2]) : 0 };
  }
  return null;
}

// Has every row's pattern made ready to match (the browser prepares a pattern at its first use),
// so that the first report does not pay for it.
export function prepareMessageRows(): void {
  for (const row of MESSAGE_ROWS) row.re.exec("");
}

// The row for `reason`'s detail, with its values made for the item in `context`; null when no row
// knows the sentence.
export function matchMessage(reason: Pick<Reason, "detail">, context: MessageContext): MessageMatch | null {
  const hit = find(reason.detail);
  if (!hit) return null;
  const row = MESSAGE_ROWS[hit.index];
  const values: Record<string, string> = { ...hit.groups, ...derived(row, hit.groups) };
  const here = new Set<string>();
  for (const name of row.paths ?? []) {
    if (values[name] === undefined) continue;
    const shown = relative(values[name], context.path);
    if (shown === null) here.add(name);
    values[name] = shown ?? translate("this folder");
  }
  for (const name of row.words ?? []) if (values[name] !== undefined) values[name] = translateWord(values[name]);
  for (const name of row.bytes ?? []) if (values[name] !== undefined) values[name] = formatSize(Number(values[name]));
  const code = (row.code ?? []).filter((name) => !here.has(name));
  return { row, index: hit.index, values, more: hit.more, code };
}

function derived(row: MessageRow, g: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  if (g.proc !== undefined && g.pid !== undefined) out.process = `${g.proc} (${g.pid})`;
  if (g.cwd !== undefined) out.cwdLeaf = lastComponent(g.cwd);
  if (g.file !== undefined) out.fileLeaf = lastComponent(g.file);
  const source = row.re.source;
  if (source.includes("claude purge --dry-run")) out.cmd = "claude purge --dry-run";
  else if (source.includes("claude purge")) out.cmd = "claude purge";
  return out;
}

// `path` as seen from the item at `item`: null for the item itself, the rest of the path for one
// inside it, else the path display.
function relative(path: string, item: string): string | null {
  const base = item.replace(/(.)\/+$/, "$1");
  if (base) {
    const trimmed = path.replace(/(.)\/+$/, "$1");
    if (trimmed === base) return null;
    const prefix = base === "/" ? "/" : base + "/";
    if (trimmed.startsWith(prefix)) return trimmed.slice(prefix.length);
  }
  return displayPath(path);
}

// The one-line text of `reason` for lists and badges.
export function shortReasonText(reason: Pick<Reason, "detail">, context: MessageContext): string {
  const m = matchMessage(reason, context);
  if (!m) return capital(displayPaths(reason.detail));
  const { row, values } = m;
  if (row.count) {
    const [one, other] = [row.count.one[1], row.count.other[1]];
    return plural(Number(values[row.count.name]), one, other, values);
  }
  if (typeof row.short === "function") return row.short(values, context);
  return translate(row.short as Key, values);
}

// The long text of `reason` for detail panels, in segments; `capital` false leaves the first letter
// as it is.
export function longReasonText(reason: Pick<Reason, "detail">, itemPath: string, capitalFirst = true): Segment[] {
  const m = matchMessage(reason, { path: itemPath });
  if (!m) {
    const text = displayPaths(withoutItem(reason.detail, itemPath));
    return codeMarked([{ text: capitalFirst ? capital(text) : text, code: false }]);
  }
  const segments = codeMarked(cut(template(m), m.values, new Set(m.code)));
  if (capitalFirst && segments.length && !segments[0].code) segments[0] = { ...segments[0], text: capital(segments[0].text) };
  if (m.more > 0) segments.push({ text: " " + translate("(and {n} more like it)", { n: m.more }), code: false });
  return segments;
}

// `segments` with the commands their plain text marks between backticks set as code, as the
// interface draws such marks everywhere else.
function codeMarked(segments: Segment[]): Segment[] {
  return segments.flatMap((s) => (s.code || !s.text.includes("`") ? [s] : codeParts(s.text)));
}

// The long text's template in the current language. In a counted text only the count is filled
// here; its other placeholders become segments of their own. A sentence that names the computer
// in the words of a platform other than the Mac has its own key.
function template({ row, values }: MessageMatch): string {
  if (!row.count) {
    const full = values.machine === "computer" ? (row.full.replace("this Mac", "this computer") as Key) : row.full;
    return translate(full as Key);
  }
  return plural(Number(values[row.count.name]), row.count.one[0], row.count.other[0], {});
}

// The counted text for `n`, chosen between two keys by the current language's plural rules. Not
// every pair of the table is a counted pair of the catalogue ("In use" serves both forms of one);
// for those the plural key holds one form, and the choice falls to the count being 1 or not.
function plural(n: number, one: Key, other: Key, values: MessageValues): string {
  return translatePlural(n, one as PluralPair[0], other as never, values);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// `text` cut at its placeholders: literal parts plain, each placeholder its value (as written when
// there is none), code when its name is among `code`.
function cut(text: string, values: MessageValues, code: ReadonlySet<string>): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const m of text.matchAll(PLACEHOLDER)) {
    if (m.index > at) segments.push({ text: text.slice(at, m.index), code: false });
    const value = Object.hasOwn(values, m[1]) ? values[m[1]] : undefined;
    segments.push({ text: value ?? m[0], code: value !== undefined && code.has(m[1]) });
    at = m.index + m[0].length;
  }
  if (at < text.length) segments.push({ text: text.slice(at), code: false });
  return segments;
}

// `detail` with the item's path gone: inside paths lose it with the "/" after it, the path itself
// becomes "this folder".
function withoutItem(detail: string, itemPath: string): string {
  const base = itemPath.replace(/(.)\/+$/, "$1");
  if (!base || base === "/") return detail;
  const escaped = base.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  // A longer name that only starts like the item ("app" and "app-old") is another path.
  const itself = new RegExp(`${escaped}(?=$|[\\s,;:)"'\`])`, "g");
  return detail.split(base + "/").join("").replace(itself, () => translate("this folder"));
}

// Every absolute path in a sentence shown as the path display writes it.
function displayPaths(text: string): string {
  return text.replace(/(^|[\s(:"'`])(\/[^\s,;()"'`]*)/g, (_, before: string, path: string) => before + displayPath(path));
}
