// What the stage draws, worked out without React: the input it reads, the classes of piles and
// bubbles, their delays and the piles' label texts.
import { formatNumber, formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import type { ReasonEffect } from "../../lib/records";
import { VERDICTS, type State, type Verdict } from "../../lib/store/state";
import { type Layout, type Pile, type SizedItem } from "../../lib/stage";
import { REASON_MARKS, VERDICT_TEXTS } from "../../lib/items";

// What the stage reads of an item; the item list's records carry all of it. `reasons` are in the
// order they are listed, worst first.
export interface StageItem extends SizedItem {
  kind: string;
  name: string;
  ctx: string;
  why: string;
  reasons: readonly { effect: ReasonEffect }[];
}

// What the Storage view works out for the stage on every change.
export interface StageView {
  // The view's items, removed ones among them (their bubbles are hidden).
  items: readonly StageItem[];
  // The layout of the items not removed.
  geometry: Layout;
  // A scan the user sees runs; nothing was scanned and no scan runs.
  scanning: boolean;
  never: boolean;
  // The find bar filters, and the ids of the items that pass.
  filtering: boolean;
  hits: ReadonlySet<string>;
  // Bytes of the blocked and review piles waiting for something that lifts their block.
  later: Partial<Record<Verdict, number>>;
  // The key bound to Look inside, or null.
  lookKey: string | null;
}

// The store's fields the stage reads.
export type StageState = Pick<State, "focus" | "hover" | "hoverPile" | "sel" | "inc" | "removed" | "sweep" | "intro" | "scan">;

export interface StageActions {
  // A bubble of an item was clicked.
  clickBubble(id: string, verdict: Verdict): void;
  openFocus(verdict: Verdict): void;
  setHover(id: string | null): void;
  setHoverPile(verdict: Verdict | null): void;
}

// The mark classes of an item's first reason, or of its verdict when it has none.
export function itemMark(item: StageItem): string {
  const first = item.reasons[0];
  return first ? REASON_MARKS[first.effect] : VERDICT_TEXTS[item.verdict].mark;
}

export function pileIndex(v: Verdict): number {
  return VERDICTS.indexOf(v);
}

// Bubbles grow in pile after pile, the larger first; at once while a scan runs.
export function entranceDelay(v: Verdict, place: number, scanning: boolean): number {
  return scanning ? 0 : 120 + 110 * pileIndex(v) + 16 * Math.min(place, 24);
}

export function groupDelay(v: Verdict): number {
  return 120 + 110 * pileIndex(v) + 300;
}

// Bubbles bob out of step: an item's bob starts early by its id's hash (`bobDelay`), a group's by
// its pile.
export function groupBobOffset(v: Verdict): number {
  return -900 * pileIndex(v);
}

const join = (classes: (string | false | null | undefined)[]) => classes.filter(Boolean).join(" ");

export interface BubbleFacts {
  hidden: boolean;
  popping: boolean;
  away: boolean;
  hovered: boolean;
}

export function bubbleClasses(item: StageItem, facts: BubbleFacts, view: StageView, state: StageState): string {
  const { id, verdict } = item;
  return join([
    "bub",
    `v-${verdict}`,
    facts.hidden && "hid",
    facts.popping && "pop",
    facts.away && "away",
    verdict === "ready" && state.sel[id] === false && "off",
    verdict === "review" && state.inc[id] === true && "inc",
    view.filtering ? (view.hits.has(id) ? "hl" : "dim") : facts.hovered && "hl",
  ]);
}

export function groupClasses(pile: Pile, view: StageView, state: StageState): string {
  const members = pile.group?.members ?? [];
  return join([
    "bub",
    "grp",
    `v-${pile.v}`,
    view.never && "hid",
    pile.away && "away",
    view.filtering ? (members.some((m) => view.hits.has(m)) ? "hl" : "dim") : state.hover === pile.group?.id && "hl",
  ]);
}

export function pileClasses(pile: Pile, view: StageView, state: StageState): string {
  const empty = view.never || view.scanning || pile.n === 0;
  const hot = state.hoverPile === pile.v && state.focus === null && state.sweep === null && !view.never;
  return join(["pile", empty ? "empty" : `v-${pile.v}`, pile.away && "away", hot && "hot"]);
}

export function stageClasses(view: StageView, state: StageState, moving: boolean): string {
  return join(["stage", (state.intro || view.scanning) && "intro", state.focus !== null && "focus", state.sweep !== null && "sweeping", moving && "moving"]);
}

// The line under a pile's label.
export function pileText(pile: Pile, view: StageView, state: StageState): string {
  if (view.never) return t("not scanned yet");
  if (view.scanning) return formatSize(state.scan?.found[pile.v].bytes ?? 0);
  if (pile.n === 0) return pile.v === "ready" ? t("all clear") : t("none");
  return `${formatSize(pile.bytes)} · ${formatNumber(pile.n)}`;
}
