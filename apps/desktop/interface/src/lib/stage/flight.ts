// A clean-up's flight: the chosen bubbles lift off one after another, nearest first and the
// largest last, and curve into the dock's button, which swallows each and fills. Times are
// milliseconds from the start; a time not known yet is Infinity.
import type { Point } from "./space";

// A bubble that flies: its place and radius in stage units and the bytes it stands for.
export interface Flyer {
  id: string;
  x: number;
  y: number;
  r: number;
  bytes: number;
}

export interface Flight extends Flyer {
  // Distance from its centre to the bin.
  dist: number;
  // The largest bubble, which flies last.
  core: boolean;
  lift: Point;
  c1: Point;
  c2: Point;
  // Lift and pull durations, and when the bubble starts to look ready.
  Da: number;
  Db: number;
  arm: number;
  // Launch and arrival.
  L: number;
  A: number;
  // When the sweep gave up on it (its items failed), else null.
  skipped: number | null;
}

export interface FlightPlan {
  order: Flight[];
  bin: Point;
  reduced: boolean;
  last: number;
  seal: number;
  end: number;
  // Summed and largest bytes (at least 1) and the number of flights; the sweep takes skipped
  // flights off.
  total: number;
  largest: number;
  count: number;
}

const SEAL_AFTER = 150;
const END_AFTER = 540;
const REDUCED_AT = 140;
const REDUCED_SEAL_AFTER = 120;
const REDUCED_END_AFTER = 420;
const PRE = 90;

export function smoothstep(e0: number, e1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Nearest first (equal distances: smaller first), the core last.
function flightOrderOf(flyers: readonly Flyer[], bin: Point): { flyer: Flyer; dist: number; core: boolean }[] {
  let core = 0;
  flyers.forEach((f, i) => {
    if (f.r > flyers[core].r) core = i;
  });
  const all = flyers.map((flyer, i) => ({ flyer, dist: Math.hypot(bin.x - flyer.x, bin.y - flyer.y), core: i === core }));
  const rest = all.filter((f) => !f.core).sort((a, b) => a.dist - b.dist || a.flyer.r - b.flyer.r);
  return [...rest, all[core]];
}

// When each place starts, as a share of the span h: heavier bubbles take longer turns.
function startOffsets(order: readonly { flyer: Flyer; core: boolean }[], largest: number): number[] {
  const n = order.length;
  const h = n === 1 ? 0 : clamp(200 + 44 * n, 360, 1150);
  const weights = order.map(({ flyer, core }) => (0.55 + 0.9 * Math.sqrt(flyer.bytes / largest)) * (core && n > 2 ? 1.6 : 1));
  const rest = weights.slice(1).reduce((s, w) => s + w, 0);
  const offsets = [0];
  for (let i = 1; i < n; i++) offsets.push(offsets[i - 1] + (h * weights[i]) / rest);
  return offsets;
}

// One flight's path and durations, its times not yet set. Among more than two bubbles the core
// lifts higher and longer.
function path(flyer: Flyer, dist: number, core: boolean, boost: boolean, bin: Point, arm: number): Flight {
  const { x, y, r } = flyer;
  const s = bin.x >= x ? 1 : -1;
  const liftH = (13 + 0.3 * r) * (boost ? 1.35 : 1);
  const lift = { x: x - s * (2 + 0.04 * r), y: y - liftH };
  return {
    ...flyer,
    dist,
    core,
    lift,
    c1: { x: lift.x + 0.28 * (bin.x - lift.x), y: lift.y - 0.1 * dist },
    c2: { x: bin.x + 30, y: bin.y - (110 + 0.16 * dist) },
    Da: (170 + r) * (boost ? 1.4 : 1),
    Db: 340 + 0.42 * dist + 1.6 * r,
    arm,
    L: Infinity,
    A: Infinity,
    skipped: null,
  };
}

// The flight of `flyers` into `bin`. The last bubble arrives the span after the first, and none
// launches before its arming time + 80. With reduced motion every bubble launches and arrives at
// 140.
export function flightPlan(flyers: readonly Flyer[], bin: Point, reduced: boolean): FlightPlan {
  const total = flyers.reduce((s, f) => s + f.bytes, 0);
  const largest = Math.max(1, ...flyers.map((f) => f.bytes));
  const base = { bin, reduced, total, largest, count: flyers.length };
  if (flyers.length === 0) return { ...base, order: [], last: 0, seal: 200, end: 700 };
  const placed = flightOrderOf(flyers, bin);
  const many = flyers.length > 2;
  const near = Math.min(...placed.map((p) => p.dist));
  const far = Math.max(...placed.map((p) => p.dist));
  const arm = (dist: number) => (far === near ? 30 : 30 + (170 * (dist - near)) / (far - near));
  const order = placed.map((p) => path(p.flyer, p.dist, p.core, p.core && many, bin, arm(p.dist)));
  if (reduced) {
    for (const f of order) f.L = f.A = REDUCED_AT;
    const seal = REDUCED_AT + REDUCED_SEAL_AFTER;
    return { ...base, order, last: REDUCED_AT, seal, end: seal + REDUCED_END_AFTER };
  }
  const offsets = startOffsets(placed, largest);
  const b = Math.max(...order.map((f, i) => Math.max(110, f.arm + 80) + f.Da + f.Db - offsets[i]));
  order.forEach((f, i) => {
    f.A = b + offsets[i];
    f.L = f.A - f.Da - f.Db;
  });
  const last = Math.max(...order.map((f) => f.A));
  return { ...base, order, last, seal: last + SEAL_AFTER, end: last + SEAL_AFTER + END_AFTER };
}

export type Phase = "rest" | "arm" | "skip" | "pre" | "lift" | "pull" | "in";

// Where a bubble is at a time and how it is drawn: centre and radius in stage units, and its inner
// disc scaled by `sx` along and `sy` across the direction `angle` (radians).
export interface Pose {
  ph: Phase;
  x: number;
  y: number;
  r: number;
  angle: number;
  sx: number;
  sy: number;
}

const IN_RADIUS = 1.5;

function still(f: Flight, ph: Phase): Pose {
  return { ph, x: f.x, y: f.y, r: f.r, angle: 0, sx: 1, sy: 1 };
}

function bezier(p0: Point, p1: Point, p2: Point, p3: Point, u: number): Point {
  const v = 1 - u;
  const [a, b, c, d] = [v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u];
  return { x: a * p0.x + b * p1.x + c * p2.x + d * p3.x, y: a * p0.y + b * p1.y + c * p2.y + d * p3.y };
}

// The centre and the size factor in flight, before the shrink near the bin.
function flying(f: Flight, bin: Point, t: number): { p: Point; grow: number; lifting: boolean } {
  if (t <= f.L) return { p: { x: f.x, y: f.y }, grow: 1, lifting: true };
  if (t < f.L + f.Da) {
    const e = 1 - (1 - (t - f.L) / f.Da) ** 3;
    return { p: { x: f.x + (f.lift.x - f.x) * e, y: f.y + (f.lift.y - f.y) * e }, grow: 1 + 0.07 * e, lifting: true };
  }
  const u = Math.min(1, (t - f.L - f.Da) / f.Db) ** 2.15;
  return { p: bezier(f.lift, f.c1, f.c2, bin, u), grow: 1.07, lifting: false };
}

function inFlight(f: Flight, bin: Point, t: number): Pose {
  const now = flying(f, bin, t);
  const before = flying(f, bin, t - 12);
  const remaining = Math.hypot(bin.x - now.p.x, bin.y - now.p.y);
  const shrink = smoothstep(14, 16 + 0.75 * f.dist, remaining) ** (1.2 + f.r / 90);
  const small = Math.min(f.r, 6.5);
  const r = small + (f.r * now.grow - small) * shrink;
  const [dx, dy] = [now.p.x - before.p.x, now.p.y - before.p.y];
  const stretch = 1 + Math.min(0.45, (0.32 * Math.hypot(dx, dy)) / 12);
  return {
    ph: now.lifting ? "lift" : "pull",
    x: now.p.x,
    y: now.p.y,
    r,
    angle: dx === 0 && dy === 0 ? 0 : Math.atan2(dy, dx),
    sx: stretch,
    sy: 1 - 0.4 * (stretch - 1),
  };
}

// The pose of `f` at `t` in `plan`.
export function pose(plan: FlightPlan, f: Flight, t: number): Pose {
  const resting = t >= f.arm ? "arm" : "rest";
  if (f.skipped !== null) return still(f, t >= f.skipped ? "skip" : resting);
  const arrived: Pose = { ph: "in", x: plan.bin.x, y: plan.bin.y, r: IN_RADIUS, angle: 0, sx: 1, sy: 1 };
  if (plan.reduced) return t < f.A ? still(f, "arm") : arrived;
  if (t < f.L - PRE) return still(f, resting);
  if (t >= f.A) return arrived;
  if (t < f.L) {
    const n = 0.1 * Math.sin(((t - f.L + PRE) / PRE) * (Math.PI / 2));
    return { ph: "pre", x: f.x, y: f.y + 0.35 * f.r * n, r: f.r, angle: 0, sx: 1 + 0.75 * n, sy: 1 - n };
  }
  return inFlight(f, plan.bin, t);
}

// How the dock's button swallows and fills at a time.
export interface BinState {
  swallow: number;
  glow: number;
  level: number;
  bytesLeft: number;
  arrived: number;
  sealed: boolean;
}

export function binState(plan: FlightPlan, t: number): BinState {
  let bytes = 0;
  let arrived = 0;
  let swallow = 0;
  let glow = 0;
  for (const f of plan.order) {
    if (f.skipped !== null) continue;
    const k = t - f.A;
    if (k < -40) continue;
    const l = Math.sqrt(f.bytes / plan.largest);
    bytes += f.bytes * smoothstep(-40, 170, k);
    if (k < 0) continue;
    arrived += 1;
    swallow += (0.02 + 0.06 * l) * Math.exp(-k / 120) * Math.sin(Math.min(k / 62, 4 * Math.PI));
    glow += (0.35 + 0.65 * l) * Math.exp(-k / 260);
  }
  const s = t - plan.seal;
  const sealed = s >= 0;
  if (sealed) {
    swallow += 0.07 * Math.exp(-s / 150) * Math.sin(Math.min(s / 70, 4 * Math.PI));
    glow += 1.2 * Math.exp(-s / 320);
  }
  return {
    swallow: plan.reduced ? 0 : clamp(swallow, -0.05, 0.11),
    glow: 0.3 + 0.55 * clamp(glow, 0, 1),
    level: sealed || plan.total === 0 ? 1 : Math.min(1, bytes / plan.total),
    bytesLeft: Math.max(0, plan.total - bytes),
    arrived,
    sealed,
  };
}
