// The stage's geometry: one pile per verdict side by side, each packed with one bubble per item
// (the smallest folded into one group bubble), all scaled together so that the piles fit the
// stage and never touch.
import { VERDICTS, type Verdict } from "../store/state";
import { pack } from "./pack";
import {
  bubbleRadius,
  FOCUS_CENTRE,
  FOCUS_RADIUS,
  MAX_BUBBLES,
  NEVER_RADIUS,
  PILE_CENTRE,
  PILE_TURN,
  pileRadius,
  STAGE_H,
  STAGE_W,
} from "./space";

// What the layout reads of an item.
export interface SizedItem {
  id: string;
  verdict: Verdict;
  bytes: number;
}

export interface LayoutOptions {
  // The pile opened beside its list, if any.
  focus: Verdict | null;
  // Nothing was scanned and no scan runs.
  never: boolean;
  scanning: boolean;
}

// The bubble that stands for a pile's smallest items.
export interface GroupBubble {
  id: string;
  verdict: Verdict;
  bytes: number;
  members: string[];
}

export interface Pile {
  v: Verdict;
  cx: number;
  cy: number;
  R: number;
  n: number;
  bytes: number;
  // Every item id, largest first.
  ids: string[];
  // The ids drawn as bubbles, the group bubble's among them, largest first.
  shown: string[];
  group: GroupBubble | null;
  focused: boolean;
  // Another pile is focused.
  away: boolean;
}

export interface Placement {
  X: number;
  Y: number;
  r: number;
  v: Verdict;
}

export interface Layout {
  // In verdict order.
  piles: Pile[];
  place: Map<string, Placement>;
}

// Neighbouring piles keep this much room between them; a pile keeps 6 units from the stage's top
// and sides (room for the hovered pile's swell) and 24 from its bottom, where its label goes.
const PILE_GAP = 16;
const EDGE_ROOM = 6;
const BOTTOM_ROOM = 24;
const FOCUS_MAX_SCALE = 3.2;
const FOCUS_RIM = 14;
const FOCUS_EMPTY_RADIUS = 60;

export function groupId(v: Verdict): string {
  return `grp-${v}`;
}

// Largest first; equal sizes by id, in text order.
function bySize(a: { id: string; bytes: number }, b: { id: string; bytes: number }): number {
  return b.bytes - a.bytes || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// One pile before the shared scale: its items, its group and the radius of each shown bubble.
interface Draft {
  pile: Pile;
  radii: Map<string, number>;
}

function draft(v: Verdict, items: SizedItem[], options: LayoutOptions): Draft {
  items.sort(bySize);
  const bytes = items.reduce((sum, i) => sum + i.bytes, 0);
  const computed = pileRadius(bytes, items.length);
  const R = options.never ? NEVER_RADIUS[v] : options.scanning ? Math.max(0.8 * NEVER_RADIUS[v], computed) : computed;
  const radii = new Map<string, number>();
  let drawn: { id: string; bytes: number }[] = items;
  let group: GroupBubble | null = null;
  if (items.length > MAX_BUBBLES) {
    const rest = items.slice(MAX_BUBBLES - 1);
    group = { id: groupId(v), verdict: v, bytes: rest.reduce((sum, i) => sum + i.bytes, 0), members: rest.map((i) => i.id) };
    drawn = [...items.slice(0, MAX_BUBBLES - 1), group].sort(bySize);
  }
  for (const d of drawn) radii.set(d.id, bubbleRadius(d.bytes));
  const { x: cx, y: cy } = PILE_CENTRE[v];
  const pile: Pile = {
    v,
    cx,
    cy,
    R,
    n: items.length,
    bytes,
    ids: items.map((i) => i.id),
    shown: drawn.map((d) => d.id),
    group,
    focused: options.focus === v,
    away: options.focus !== null && options.focus !== v,
  };
  return { pile, radii };
}

// The one factor every pile radius is scaled by: neighbours keep their gap and every pile stays
// inside the stage.
function sharedScale(piles: readonly Pile[]): number {
  let scale = 1;
  for (let i = 0; i + 1 < piles.length; i++) {
    const [a, b] = [piles[i], piles[i + 1]];
    const room = Math.hypot(b.cx - a.cx, b.cy - a.cy) - PILE_GAP;
    if (a.R + b.R > room) scale = Math.min(scale, room / (a.R + b.R));
  }
  // The sides count too: the ready pile of a lopsided scan would otherwise spill off the left.
  for (const p of piles) {
    const room = Math.min(p.cy - EDGE_ROOM, STAGE_H - BOTTOM_ROOM - p.cy, p.cx - EDGE_ROOM, STAGE_W - EDGE_ROOM - p.cx);
    if (p.R > room) scale = Math.min(scale, room / p.R);
  }
  return scale;
}

// Packs the pile's bubbles and places them, turned by the pile's angle, inside its circle (or, for
// the focused pile, as large as the focused place allows).
function placeBubbles({ pile, radii }: Draft, options: LayoutOptions, place: Map<string, Placement>): void {
  const packed = !options.never && pile.n > 0;
  const packing = packed ? pack(pile.shown, pile.shown.map((id) => radii.get(id) ?? 4.5)) : null;
  let scale = 1;
  if (pile.focused) {
    ({ x: pile.cx, y: pile.cy } = FOCUS_CENTRE);
    if (packing) {
      scale = Math.min((FOCUS_RADIUS - FOCUS_RIM) / packing.E, FOCUS_MAX_SCALE);
      pile.R = packing.E * scale + FOCUS_RIM;
    } else pile.R = FOCUS_EMPTY_RADIUS;
  } else if (packing) {
    scale = (pile.R - (pile.R <= 60 ? 6 : 9)) / packing.E;
  }
  if (!packing) return;
  const a = PILE_TURN[pile.v];
  const [cos, sin] = [Math.cos(a), Math.sin(a)];
  for (const id of pile.shown) {
    const c = packing.place.get(id)!;
    place.set(id, {
      X: pile.cx + (c.x * cos - c.y * sin) * scale,
      Y: pile.cy + (c.x * sin + c.y * cos) * scale,
      r: c.r * scale,
      v: pile.v,
    });
  }
}

// The four piles and every shown bubble's place. Pure: the same items and options give the same
// layout.
export function layout(items: readonly SizedItem[], options: LayoutOptions): Layout {
  const split = new Map<Verdict, SizedItem[]>(VERDICTS.map((v) => [v, []]));
  for (const item of items) split.get(item.verdict)?.push(item);
  const drafts = VERDICTS.map((v) => draft(v, split.get(v)!, options));
  const piles = drafts.map((d) => d.pile);
  const scale = sharedScale(piles);
  for (const p of piles) p.R *= scale;
  const place = new Map<string, Placement>();
  for (const d of drafts) placeBubbles(d, options, place);
  return { piles, place };
}
