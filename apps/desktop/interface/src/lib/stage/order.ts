// The order a clean-up's items fly in, which the cleanup sheet lists them in too.
import { binPoint } from "./bin";
import { flightPlan, type Flyer } from "./flight";
import { layout, type SizedItem } from "./layout";
import type { Point } from "./space";

export interface FlightOrderOptions {
  // Paths gone in an earlier clean-up: they have no bubble.
  removed?: Readonly<Record<string, unknown>>;
  bin?: Point;
}

// The flyers of `ids` in the stage as it stands with nothing focused: each id's own bubble, and a
// pile's group bubble when all its members are among the ids (then standing for them).
function flyersOf(ids: readonly string[], items: readonly SizedItem[], removed: Readonly<Record<string, unknown>>) {
  const live = items.filter((i) => !Object.hasOwn(removed, i.id));
  const geometry = layout(live, { focus: null, never: false, scanning: false });
  const bytes = new Map(live.map((i) => [i.id, i.bytes]));
  const wanted = new Set(ids);
  const flyers: Flyer[] = [];
  const members = new Map<string, readonly string[]>();
  for (const id of wanted) {
    const p = geometry.place.get(id);
    if (p && bytes.has(id)) flyers.push({ id, x: p.X, y: p.Y, r: p.r, bytes: bytes.get(id)! });
  }
  for (const { group } of geometry.piles) {
    const p = group && geometry.place.get(group.id);
    if (!group || !p || !group.members.every((m) => wanted.has(m))) continue;
    flyers.push({ id: group.id, x: p.X, y: p.Y, r: p.r, bytes: group.bytes });
    members.set(group.id, group.members);
  }
  return { flyers, members };
}

// `ids` in flight order; a group's members follow one another at its place, largest first, and
// ids without a bubble of their own come last in their given order.
export function flightOrder(ids: readonly string[], items: readonly SizedItem[], options: FlightOrderOptions = {}): string[] {
  const { flyers, members } = flyersOf(ids, items, options.removed ?? {});
  const plan = flightPlan(flyers, options.bin ?? binPoint(), false);
  const out = plan.order.flatMap((f) => members.get(f.id) ?? [f.id]);
  const placed = new Set(out);
  for (const id of ids) {
    if (!placed.has(id)) {
      placed.add(id);
      out.push(id);
    }
  }
  return out;
}
