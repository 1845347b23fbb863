// The clean-up run as numbers: which bubbles fly, when each launches as its items are reported
// done, the bits streaming from the bubble being worked on, when the bin seals and the run ends,
// and what the hero and the dock show at each frame. No element is touched here.
import { binState, flightPlan, pose, smoothstep, type BinState, type Flight, type FlightPlan, type Flyer, type Layout, type Phase, type Point } from "../../lib/stage";
import type { OperationStatus } from "../../lib/records";

export const MAX_BITS = 48;
// A flyer that returns must have been back this long before the run may end.
export const RETURN_MS = 700;
const FIRST_LAUNCH = 240;
const LAUNCH_DELAY = 90;
const MAX_STEP = 64;

export type SweepPhase = Phase | "work";

export interface SweepInput {
  ids: readonly string[];
  geometry: Pick<Layout, "piles" | "place">;
  // The bytes of each item of the clean-up (0 when unknown).
  bytesOf(id: string): number;
  bin: Point;
  reduced: boolean;
  // A number in [0, 1) for the bits' scatter.
  random?: () => number;
  // Whether the user stopped the run.
  stopping?: () => boolean;
}

// One bubble that stands for items of the clean-up: an item's own bubble or a group bubble.
export interface RunFlyer extends Flyer {
  members: string[];
  group: boolean;
  flight: Flight | null;
  workAt: number | null;
  queued: boolean;
  launched: boolean;
  skipped: boolean;
  // Stays where it is (its items were stopped); else, when skipped, when its return began.
  rests: boolean;
  returnAt: number | null;
  frozen: number;
}

export interface Bit {
  p0: Point;
  p1: Point;
  p2: Point;
  p3: Point;
  t0: number;
  dur: number;
  r: number;
}

// A bit as drawn: centre, radius (stage units), heading, stretch and opacity.
export interface BitPose {
  x: number;
  y: number;
  r: number;
  angle: number;
  stretch: number;
  opacity: number;
}

export interface BubblePose {
  id: string;
  // Written to the element's `data-ph`; null for a bubble without a flight of its own.
  ph: SweepPhase | null;
  // Offset from its place in stage units (0 when it stays) and its scale; null scale: none.
  dx: number;
  dy: number;
  scale: number | null;
  inner: { angle: number; sx: number; sy: number } | null;
}

export interface Counters {
  left: number;
  k: number;
  n: number;
}

export interface Frame {
  t: number;
  bubbles: BubblePose[];
  // One entry per reused bit element; null when that element is unused.
  bits: (BitPose | null)[];
  drained: string[];
  bin: BinState;
  counters: Counters;
  // Liquid offset (percent), button scale and glow opacity of the dock.
  liquid: number;
  button: number;
  glow: number;
  // Set on the first sealed frame only.
  sealedNow: { bytes: number; n: number } | null;
  ended: boolean;
}

export interface Outcome {
  target: string;
  status: OperationStatus | string;
}

// What the items of one flyer reported so far: how many, how many succeeded and were aborted, and
// the bytes of those that succeeded. Kept as items report, so that nothing per frame or per item
// looks at every member again.
interface Tally {
  reported: number;
  won: number;
  aborted: number;
  wonBytes: number;
}

interface DrainPile {
  v: string;
  flights: Flight[];
  marked: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function cubic(p0: Point, p1: Point, p2: Point, p3: Point, u: number): Point {
  const v = 1 - u;
  const [a, b, c, d] = [v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u];
  return { x: a * p0.x + b * p1.x + c * p2.x + d * p3.x, y: a * p0.y + b * p1.y + c * p2.y + d * p3.y };
}

export class SweepRun {
  readonly plan: FlightPlan;
  readonly flyers: RunFlyer[] = [];
  readonly reduced: boolean;
  private readonly input: SweepInput;
  private readonly random: () => number;
  private readonly flyerOf = new Map<string, RunFlyer>();
  private readonly status = new Map<string, string>();
  private readonly drains: DrainPile[] = [];
  private readonly queue: RunFlyer[] = [];
  private readonly slots: (Bit | null)[] = Array.from({ length: MAX_BITS }, () => null);
  private lastLaunch = -Infinity;
  private worker: RunFlyer | null = null;
  private nextBit = 0;
  private lastBitEnd = -Infinity;
  private kick = 0;
  private sealedOnce = false;
  private lastT = 0;
  private readonly tallies = new Map<RunFlyer, Tally>();
  // The items of the clean-up, their bytes, and what those that reported a failure lost.
  private readonly inSweep: Set<string>;
  private readonly allBytes: number;
  private won = 0;
  private failedCount = 0;
  private lostBytes = 0;
  outcomes: Outcome[] | null = null;

  constructor(input: SweepInput) {
    this.input = input;
    this.reduced = input.reduced;
    this.random = input.random ?? Math.random;
    const inSweep = new Set(input.ids);
    this.inSweep = inSweep;
    this.allBytes = input.ids.reduce((s, id) => s + input.bytesOf(id), 0);
    const { place, piles } = input.geometry;
    const base = (id: string, members: string[], group: boolean, withFlight: boolean): RunFlyer | null => {
      const at = place.get(id);
      if (!at) return null;
      const bytes = members.reduce((s, m) => s + input.bytesOf(m), 0);
      const f: RunFlyer = { id, x: at.X, y: at.Y, r: at.r, bytes, members, group, flight: null, workAt: null, queued: false, launched: false, skipped: false, rests: false, returnAt: null, frozen: 1 };
      if (withFlight) this.flyers.push(f);
      for (const m of members) this.flyerOf.set(m, f);
      return f;
    };
    for (const id of input.ids) if (!piles.some((p) => p.group?.id === id)) base(id, [id], false, true);
    for (const p of piles) {
      const g = p.group;
      if (!g || !place.has(g.id)) continue;
      const inside = g.members.filter((m) => inSweep.has(m));
      if (inside.length === 0) continue;
      // A group wholly in the clean-up flies as one; otherwise it stays and only shrinks.
      const whole = inside.length === g.members.length;
      const f = base(g.id, inside, true, whole);
      if (f && !whole) this.partial.push(f);
    }
    const plan = flightPlan(this.flyers, input.bin, input.reduced);
    for (const f of plan.order) {
      f.L = f.A = Infinity;
      const flyer = this.flyers.find((x) => x.id === f.id)!;
      flyer.flight = f;
    }
    plan.last = plan.seal = plan.end = Infinity;
    this.plan = plan;
    for (const p of piles) {
      if (p.ids.length === 0 || !p.ids.every((id) => inSweep.has(id))) continue;
      const flights = p.shown.map((id) => this.flyers.find((f) => f.id === id)?.flight).filter((f): f is Flight => !!f);
      if (flights.length > 0) this.drains.push({ v: p.v, flights, marked: false });
    }
  }

  // Group bubbles only partly in the clean-up: they shrink and send bits but never fly.
  readonly partial: RunFlyer[] = [];

  statusOf(id: string): string | undefined {
    return this.status.get(id);
  }

  progress(path: string, t: number): void {
    const f = this.flyerOf.get(path);
    if (!f) return;
    this.worker = f;
    f.workAt ??= t;
  }

  itemDone(path: string, status: string, t: number): void {
    if (this.status.has(path)) return;
    this.status.set(path, status);
    if (this.inSweep.has(path)) {
      if (status === "succeeded") this.won += 1;
      else {
        this.failedCount += 1;
        this.lostBytes += this.input.bytesOf(path);
      }
    }
    const f = this.flyerOf.get(path);
    if (!f) return;
    const tally = this.tallyOf(f);
    tally.reported += 1;
    if (status === "succeeded") {
      tally.won += 1;
      tally.wonBytes += this.input.bytesOf(path);
    } else if (status === "aborted") tally.aborted += 1;
    if (status === "succeeded" && (f.group || !f.flight)) {
      this.sendBit(f, t);
      this.sendBit(f, t);
    }
    const all = tally.reported === f.members.length;
    if (!all) return;
    const none = tally.won === 0;
    if (none && !f.skipped) {
      f.skipped = true;
      if (f.flight) {
        f.flight.skipped = t;
        this.plan.total -= f.bytes;
        this.plan.count -= 1;
        const aborted = tally.aborted === f.members.length;
        if (this.input.stopping?.() && aborted) f.rests = true;
        else f.returnAt = t;
      }
    } else if (!none && f.flight && !f.skipped && !f.queued && !f.launched) {
      f.queued = true;
      this.queue.push(f);
    }
  }

  // The reply of the run: every outcome handled as a reported item.
  settle(outcomes: readonly Outcome[], t: number): void {
    for (const o of outcomes) this.itemDone(o.target, o.status, t);
    this.outcomes = [...outcomes];
  }

  shrink(f: RunFlyer, t: number): number {
    if (this.reduced) return 1;
    if (f.launched) return f.frozen;
    if (f.workAt === null) return 1;
    const d = 1 - 0.2 * (1 - Math.exp(-Math.max(0, t - f.workAt) / 2600));
    if (!f.group && f.flight) return d;
    const total = f.bytes;
    const won = this.tallies.get(f)?.wonBytes ?? 0;
    const share = total > 0 ? clamp(won / total, 0, 1) : 0;
    return Math.min(d, 1 - 0.42 * share);
  }

  private tallyOf(f: RunFlyer): Tally {
    let tally = this.tallies.get(f);
    if (!tally) {
      tally = { reported: 0, won: 0, aborted: 0, wonBytes: 0 };
      this.tallies.set(f, tally);
    }
    return tally;
  }

  private sendBit(f: RunFlyer, t: number): void {
    if (this.reduced) return;
    const slot = this.slots.indexOf(null);
    if (slot < 0) return;
    const bin = this.plan.bin;
    const s = this.shrink(f, t);
    const a = Math.atan2(bin.y - f.y, bin.x - f.x) + (this.random() * 2 - 1) * 1.2;
    const [c, sn] = [Math.cos(a), Math.sin(a)];
    const p0 = { x: f.x + 0.92 * f.r * s * c, y: f.y + 0.92 * f.r * s * sn };
    const d = Math.hypot(bin.x - p0.x, bin.y - p0.y);
    const reach = 8 + 0.22 * f.r;
    const bit: Bit = {
      p0,
      p1: { x: p0.x + reach * c, y: p0.y + reach * sn - 12 },
      p2: { x: bin.x + (this.random() * 2 - 1) * 25, y: bin.y - (90 + 0.14 * d) },
      p3: { ...bin },
      t0: t,
      dur: 460 + 0.38 * d + this.random() * 180,
      r: clamp(2.8 + 0.05 * f.r, 2.8, 6.5) * (0.7 + 0.6 * this.random()),
    };
    this.slots[slot] = bit;
    this.lastBitEnd = Math.max(this.lastBitEnd, bit.t0 + bit.dur);
  }

  private launch(t: number): void {
    while (this.queue.length > 0) {
      const gap = this.reduced ? 0 : clamp(760 / this.queue.length, 24, 96);
      if (t < Math.max(FIRST_LAUNCH, this.lastLaunch + gap)) return;
      const f = this.queue.shift()!;
      f.frozen = this.shrink(f, t);
      f.queued = false;
      f.launched = true;
      const fl = f.flight!;
      if (this.reduced) fl.L = fl.A = t;
      else {
        fl.L = t + LAUNCH_DELAY;
        fl.A = fl.L + fl.Da + fl.Db;
      }
      this.lastLaunch = t;
    }
  }

  private bitPoses(t: number, step: number): (BitPose | null)[] {
    this.kick *= Math.exp(-step / 140);
    return this.slots.map((b, i) => {
      if (!b) return null;
      const q = (t - b.t0) / b.dur;
      if (q >= 1) {
        this.slots[i] = null;
        this.kick = Math.min(0.05, this.kick + 0.004 + 0.004 * b.r);
        return null;
      }
      const u = Math.max(0, q);
      const at = cubic(b.p0, b.p1, b.p2, b.p3, u ** 1.6);
      const before = cubic(b.p0, b.p1, b.p2, b.p3, Math.max(0, u - 0.02) ** 1.6);
      const [dx, dy] = [at.x - before.x, at.y - before.y];
      const size = (0.35 + 0.65 * smoothstep(0, 0.14, u)) * (1 - 0.65 * smoothstep(0.72, 1, u));
      return {
        x: at.x,
        y: at.y,
        r: b.r * size,
        angle: dx === 0 && dy === 0 ? 0 : Math.atan2(dy, dx),
        stretch: 1 + Math.min(0.35, 0.08 * Math.hypot(dx, dy)),
        opacity: 1 - smoothstep(0.85, 1, u),
      };
    });
  }

  private bubble(f: RunFlyer, t: number): BubblePose {
    const s = this.shrink(f, t);
    const fl = f.flight;
    if (!fl) return { id: f.id, ph: null, dx: 0, dy: 0, scale: s < 0.999 ? s : null, inner: null };
    const p = pose(this.plan, fl, t);
    let ph: SweepPhase = p.ph;
    if (f.rests) ph = "rest";
    else if (!f.skipped && !f.launched && f.workAt !== null) ph = "work";
    const inner = { angle: p.angle, sx: p.sx, sy: p.sy };
    if (ph === "pre" || ph === "lift" || ph === "pull" || ph === "in") {
      return { id: f.id, ph, dx: p.x - f.x, dy: p.y - f.y, scale: Math.max(0.01, (p.r / f.r) * s), inner };
    }
    return { id: f.id, ph, dx: 0, dy: 0, scale: s < 0.999 ? s : null, inner };
  }

  // The run at `t` milliseconds from its start.
  frame(t: number): Frame {
    const step = clamp(t - this.lastT, 0, MAX_STEP);
    this.lastT = t;
    const plan = this.plan;
    this.launch(t);
    const w = this.worker;
    // A bubble whose items all failed is no longer worked on.
    if (w && !w.launched && !w.skipped && t >= this.nextBit) {
      this.sendBit(w, t);
      this.nextBit = t + clamp(125 - 0.7 * w.r, 52, 120) * (0.7 + 0.6 * this.random());
    }
    const flights = this.flyers.filter((f) => f.flight);
    if (this.outcomes && this.queue.length === 0 && plan.seal === Infinity && flights.every((f) => f.skipped || f.launched)) {
      const arrivals = flights.filter((f) => !f.skipped).map((f) => f.flight!.A);
      plan.last = arrivals.length > 0 ? Math.max(...arrivals) : t;
      plan.seal = Math.max(plan.last, this.lastBitEnd, t) + (this.reduced ? 120 : 150);
      plan.end = plan.seal + (this.reduced ? 420 : 540);
    }
    const bubbles = [...flights, ...this.partial].map((f) => this.bubble(f, t));
    const bits = this.bitPoses(t, step);
    const drained: string[] = [];
    for (const d of this.drains) {
      if (!d.marked && d.flights.every((f) => f.L !== Infinity && f.skipped === null) && t >= Math.max(...d.flights.map((f) => f.L)) + 160) d.marked = true;
      if (d.marked) drained.push(d.v);
    }
    const bin = binState(plan, t);
    const counters = this.counters(bin);
    const kick = this.reduced ? 0 : this.kick;
    const level = bin.sealed ? 1 : Math.min(1, this.byteShare(bin));
    let sealedNow: Frame["sealedNow"] = null;
    if (bin.sealed && !this.sealedOnce) {
      this.sealedOnce = true;
      sealedNow = { bytes: this.remaining(), n: counters.n };
    }
    const returned = flights.every((f) => f.returnAt === null || t - f.returnAt > RETURN_MS);
    return {
      t,
      bubbles,
      bits,
      drained,
      bin,
      counters,
      liquid: 112 - 126 * level,
      button: 1 + bin.swallow + kick,
      glow: Math.min(1, bin.glow + 4 * kick),
      sealedNow,
      ended: t >= plan.end && this.outcomes !== null && returned,
    };
  }

  private remaining(): number {
    return Math.max(0, this.allBytes - this.lostBytes);
  }

  private byteShare(bin: BinState): number {
    const ids = this.input.ids;
    const n = ids.length - this.failedCount;
    const doneShare = ids.length === 0 ? 1 : this.won / Math.max(1, n);
    return this.plan.total > 0 ? (this.plan.total - bin.bytesLeft) / this.plan.total : Math.min(1, doneShare);
  }

  private counters(bin: BinState): Counters {
    const ids = this.input.ids;
    const n = ids.length - this.failedCount;
    const lost = this.lostBytes;
    const doneShare = ids.length === 0 ? 1 : this.won / Math.max(1, n);
    const share = this.byteShare(bin);
    const left = bin.sealed ? 0 : this.remaining() * (1 - Math.min(1, share)) + lost;
    const k = bin.sealed ? n : this.plan.count > 0 ? Math.min(n, Math.round((n * bin.arrived) / this.plan.count)) : Math.round(n * Math.min(1, doneShare));
    return { left, k, n };
  }
}

// The outcomes of a run whose call failed: the status already reported for an item, else
// "aborted" with the failure's text.
export function syntheticOutcomes(ids: readonly string[], statusOf: (id: string) => string | undefined, error: string) {
  return ids.map((target) => {
    const status = statusOf(target);
    return {
      target,
      operation: "clean_artifact" as const,
      operation_id: null,
      status: (status ?? "aborted") as OperationStatus,
      message: status === undefined ? error : "",
      freed_bytes: 0,
      trashed_to: null,
      recovery_ref: null,
      free_space_change: null,
      failures: [] as string[],
    };
  });
}
