// Blocked and review items that only wait for something to happen (a session to end, a process to
// quit, some time to pass), grouped by what they wait for.
import { agentName, timeOfDay } from "../../lib/format";
import { dateFormat } from "../../lib/format/cache";
import { t } from "../../lib/i18n";
import { currentLanguage, currentLocale } from "../../lib/i18n/language";
import { namingContext, placeLabel } from "../../lib/items";
import type { Reason, ScanReport, Unlock } from "../../lib/records";

const HOUR = 3_600_000;

export interface StopOffer {
  pid: number;
  name: string;
}

export interface WaitingGroup {
  text: string;
  ids: string[];
  bytes: number;
  stop: StopOffer | null;
}

interface Waiter {
  id: string;
  bytes: number;
  reasons: readonly Reason[];
}

export function unlockKey(unlock: Unlock): string {
  switch (unlock.kind) {
    case "session_ends":
      return `s:${unlock.pid}`;
    case "process_exits":
      return `p:${unlock.pid}`;
    case "time_passes":
      return `t:${Math.ceil(unlock.at_ms / HOUR)}`;
  }
}

// The unlocks an item waits for, one per key, or null when it does not only wait: it has no reason
// that holds it, or one that holds it for good.
export function waitsFor(reasons: readonly Reason[]): Unlock[] | null {
  const holding = reasons.filter((r) => r.effect !== "info");
  if (holding.length === 0 || holding.some((r) => !r.unlock)) return null;
  const byKey = new Map<string, Unlock>();
  for (const r of holding) if (!byKey.has(unlockKey(r.unlock!))) byKey.set(unlockKey(r.unlock!), r.unlock!);
  return [...byKey.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, u]) => u);
}

function sameDay(a: number, b: number): boolean {
  const [x, y] = [new Date(a), new Date(b)];
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: "short" };

function weekday(ms: number): string {
  const locale = currentLanguage() === "en" ? "en-GB" : currentLocale();
  return dateFormat(locale, WEEKDAY).format(new Date(ms));
}

// The process a stop can be offered for: a left-behind process the report deems safe to stop or
// worth a look.
export function stoppable(report: ScanReport | null, pid: number): StopOffer | null {
  const p = report?.orphans?.find((o) => o.pid === pid);
  if (!p || (p.assessment?.risk !== "safe" && p.assessment?.risk !== "review")) return null;
  return { pid: p.pid, name: p.name };
}

// What an unlock waits for, in words.
export function unlockText(unlock: Unlock, report: ScanReport | null, now: number): string {
  switch (unlock.kind) {
    case "session_ends": {
      const agent = agentName(unlock.agent);
      const session = report?.running_sessions?.find((s) => s.session.pid === unlock.pid && s.session.cwd);
      if (!session || !report) return t("when the {agent} session ends", { agent });
      const place = placeLabel(session.session.cwd!, namingContext(report));
      return t("when the {agent} session in {place} ends", { agent, place });
    }
    case "process_exits":
      return t("when {name} ({pid}) quits", { name: unlock.name, pid: unlock.pid });
    case "time_passes": {
      const time = sameDay(unlock.at_ms, now) ? timeOfDay(unlock.at_ms) : `${weekday(unlock.at_ms)} ${timeOfDay(unlock.at_ms)}`;
      return t("after {time}", { time });
    }
  }
}

// Several texts as one: "a, b and c".
export function joinTexts(texts: readonly string[]): string {
  if (texts.length <= 1) return texts[0] ?? "";
  return t("{first} and {rest}", { first: texts.slice(0, -1).join(", "), rest: texts[texts.length - 1] });
}

// The waiting groups of `items` (one pile's live items), largest first; groups of 0 bytes dropped.
export function waitingGroups(items: readonly Waiter[], report: ScanReport | null, now: number): WaitingGroup[] {
  const byKey = new Map<string, { unlocks: Unlock[]; ids: string[]; bytes: number }>();
  for (const item of items) {
    const unlocks = waitsFor(item.reasons);
    if (!unlocks) continue;
    const key = unlocks.map(unlockKey).join("|");
    let group = byKey.get(key);
    if (!group) byKey.set(key, (group = { unlocks, ids: [], bytes: 0 }));
    group.ids.push(item.id);
    group.bytes += item.bytes;
  }
  const byText = new Map<string, WaitingGroup>();
  for (const { unlocks, ids, bytes } of byKey.values()) {
    const texts = [...new Set(unlocks.map((u) => unlockText(u, report, now)))];
    const text = joinTexts(texts);
    const only = unlocks.length === 1 ? unlocks[0] : null;
    const stop = only?.kind === "process_exits" ? stoppable(report, only.pid) : null;
    const merged = byText.get(text);
    if (merged) {
      merged.ids.push(...ids);
      merged.bytes += bytes;
      merged.stop ??= stop;
    } else byText.set(text, { text, ids: [...ids], bytes, stop });
  }
  return [...byText.values()].filter((g) => g.bytes > 0).sort((a, b) => b.bytes - a.bytes);
}
