// Circle packing for one pile: greedy, each new circle touching two placed ones as near to the
// middle as it can, so that the same bubbles always land in the same places.
export interface Circle {
  x: number;
  y: number;
  r: number;
}

// The circles by id around the origin, and the radius E that encloses them all (at least 1).
export interface Packing {
  readonly place: ReadonlyMap<string, Readonly<Circle>>;
  readonly E: number;
}

const GAP = 2.4;
// A candidate may come this much nearer than the gap, so that touching circles computed with
// rounding errors still count as apart.
const SLACK = 0.01;
const SPIRAL_TRIES = 4000;
const CACHE_LIMIT = 400;

const cache = new Map<string, Packing>();
let runs = 0;

// How many packings were computed rather than taken from the cache since the page loaded.
export function packRuns(): number {
  return runs;
}

// The packing of `ids` with their `radii` (same order). Radii count to two decimals: inputs that
// agree to that share one cached result, which stays valid as long as the page lives.
export function pack(ids: readonly string[], radii: readonly number[]): Packing {
  const rounded = ids.map((_, i) => Math.round((radii[i] ?? 0) * 100) / 100);
  const key = ids.map((id, i) => `${id}\u0000${rounded[i].toFixed(2)}`).join("\u0001");
  const hit = cache.get(key);
  if (hit) return hit;
  runs += 1;
  const circles = packCircles(rounded);
  const packing: Packing = { place: new Map(ids.map((id, i) => [id, circles[i]])), E: enclosing(circles) };
  if (cache.size >= CACHE_LIMIT) cache.clear();
  cache.set(key, packing);
  return packing;
}

function packCircles(radii: readonly number[]): Circle[] {
  const placed: Circle[] = [];
  radii.forEach((r, i) => {
    if (i === 0) placed.push({ x: 0, y: 0, r });
    else if (i === 1) placed.push({ x: radii[0] + r + GAP, y: 0, r });
    else placed.push(nearestTouching(placed, r) ?? spiral(placed, r, i));
  });
  return centred(placed);
}

// Squared distances settle most comparisons without Math.hypot (many times slower than a square
// root); one that comes within this share of the bound is settled by Math.hypot as before, so that
// every decision, and so every place, stays exactly as it was. Ties are the rule here: every
// place touching the first circle lies as far from the origin as any other.
const NEAR = 1e-9;

function fits(placed: readonly Circle[], x: number, y: number, r: number): boolean {
  for (let i = 0; i < placed.length; i++) {
    const c = placed[i];
    const dx = x - c.x;
    const dy = y - c.y;
    const s = c.r + r + GAP - SLACK;
    const d2 = dx * dx + dy * dy;
    const s2 = s * s;
    if (d2 > s2 * (1 + NEAR)) continue;
    if (d2 < s2 * (1 - NEAR) || !(Math.hypot(dx, dy) >= s)) return false;
  }
  return true;
}

// The allowed place touching two placed circles that lies nearest to the origin; the first found
// wins a tie. A candidate is checked against the placed circles only when it is nearer than the
// best so far, and no candidate list is made: this runs for every pair of every bubble. A pair is
// passed over when no place touching it can come nearer than the best so far (a place at `da`
// from A lies at least |A| − da from the origin), or when its circles lie too far apart.
function nearestTouching(placed: readonly Circle[], r: number): Circle | null {
  let bestX = 0;
  let bestY = 0;
  let bestD = Infinity;
  const n = placed.length;
  const reach = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const c = placed[i];
    reach[i] = Math.sqrt(c.x * c.x + c.y * c.y) - (c.r + r + GAP) - 1e-6;
  }
  for (let a = 0; a < n; a++) {
    if (reach[a] > bestD) continue;
    const A = placed[a];
    const da = A.r + r + GAP;
    for (let b = a + 1; b < n; b++) {
      if (reach[b] > bestD) continue;
      const B = placed[b];
      const dx = B.x - A.x;
      const dy = B.y - A.y;
      const db = B.r + r + GAP;
      const apart = da + db;
      if (dx * dx + dy * dy > apart * apart * (1 + NEAR)) continue;
      const d = Math.hypot(dx, dy);
      if (d === 0 || d > apart || d < Math.abs(da - db)) continue;
      const along = (da * da - db * db + d * d) / (2 * d);
      const h = Math.sqrt(Math.max(0, da * da - along * along));
      const ex = dx / d;
      const ey = dy / d;
      const mx = A.x + along * ex;
      const my = A.y + along * ey;
      // The two points where a circle of radius r touches both A and B with the gap.
      for (let side = 0; side < 2; side++) {
        const x = side === 0 ? mx - h * ey : mx + h * ey;
        const y = side === 0 ? my + h * ex : my - h * ex;
        if (x * x + y * y > bestD * bestD * (1 + NEAR)) continue;
        const dist = Math.hypot(x, y);
        if (dist < bestD && fits(placed, x, y, r)) {
          bestX = x;
          bestY = y;
          bestD = dist;
        }
      }
    }
  }
  return bestD === Infinity ? null : { x: bestX, y: bestY, r };
}

// When no touching place is free: the first free point on a spiral out from the first circle,
// else the origin.
function spiral(placed: readonly Circle[], r: number, index: number): Circle {
  let angle = 2.4 * index;
  let dist = placed[0].r + r + GAP;
  for (let i = 0; i < SPIRAL_TRIES; i++) {
    const x = dist * Math.cos(angle);
    const y = dist * Math.sin(angle);
    if (fits(placed, x, y, r)) return { x, y, r };
    dist += 0.8;
    angle += 0.37;
  }
  return { x: 0, y: 0, r };
}

// Moved so that the middle of the circles' bounding box is the origin.
function centred(circles: readonly Circle[]): Circle[] {
  if (circles.length === 0) return [];
  const minX = Math.min(...circles.map((c) => c.x - c.r));
  const maxX = Math.max(...circles.map((c) => c.x + c.r));
  const minY = Math.min(...circles.map((c) => c.y - c.r));
  const maxY = Math.max(...circles.map((c) => c.y + c.r));
  const mx = (minX + maxX) / 2;
  const my = (minY + maxY) / 2;
  return circles.map((c) => ({ x: c.x - mx, y: c.y - my, r: c.r }));
}

function enclosing(circles: readonly Circle[]): number {
  return Math.max(1, ...circles.map((c) => Math.hypot(c.x, c.y) + c.r));
}
