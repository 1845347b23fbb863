// @vitest-environment node
import { describe, expect, it } from "vitest";
import { binState, flightOrder, flightPlan, pose, type Flyer, type SizedItem } from ".";

const BIN = { x: 0, y: 0 };

// By hand: A (distance 50) and B (distance 100) fly before the core C (the largest, distance 200).
// Span 360 (200 + 44 × 3 held at 360); weights 1, 1 and 1.45 × 1.6 = 2.32, so B starts 360 / 3.32
// after A and C 360 after A. Arming 30, 86.67 and 200; lift times 175, 175 and 190 × 1.4 = 266;
// pull times 369, 390 and 456. The latest start asked for is A's: 110 + 175 + 369 = 654.
const A: Flyer = { id: "a", x: 30, y: 40, r: 5, bytes: 1 };
const B: Flyer = { id: "b", x: 60, y: 80, r: 5, bytes: 1 };
const C: Flyer = { id: "c", x: 120, y: 160, r: 20, bytes: 4 };

describe("the flight plan", () => {
  it("with no bubble seals at 200 and ends at 700", () => {
    expect(flightPlan([], BIN, false)).toMatchObject({ order: [], last: 0, seal: 200, end: 700, total: 0, largest: 1, count: 0 });
  });

  it("for one bubble has no span: it leaves at 110 and arrives after its lift and pull", () => {
    const plan = flightPlan([{ id: "x", x: 500, y: 200, r: 10, bytes: 1e6 }], { x: 500, y: 486 }, false);
    const [f] = plan.order;
    expect(f.dist).toBe(286);
    expect([f.arm, f.Da]).toEqual([30, 180]);
    expect(f.Db).toBeCloseTo(340 + 0.42 * 286 + 16, 9);
    expect(f.L).toBeCloseTo(110, 9);
    expect(f.A).toBeCloseTo(110 + 180 + 476.12, 9);
    expect(plan.seal).toBeCloseTo(f.A + 150, 9);
    expect(plan.end).toBeCloseTo(f.A + 690, 9);
    expect(f.lift.x).toBeCloseTo(497.6, 9);
    expect(f.lift.y).toBeCloseTo(184, 9);
    expect(f.c1.x).toBeCloseTo(497.6 + 0.28 * 2.4, 9);
    expect(f.c1.y).toBeCloseTo(184 - 28.6, 9);
    expect(f.c2).toEqual({ x: 530, y: 486 - (110 + 0.16 * 286) });
  });

  it("flies the nearest first and the core last, timed as worked out by hand", () => {
    const plan = flightPlan([C, B, A], BIN, false);
    expect(plan.order.map((f) => [f.id, f.core])).toEqual([
      ["a", false],
      ["b", false],
      ["c", true],
    ]);
    const [a, b, c] = plan.order;
    expect([a.arm, b.arm, c.arm].map((v) => +v.toFixed(3))).toEqual([30, 86.667, 200]);
    expect([a.Da, b.Da, c.Da]).toEqual([175, 175, 266]);
    expect([a.Db, b.Db, c.Db].map((v) => +v.toFixed(9))).toEqual([369, 390, 456]);
    expect(a.A).toBeCloseTo(654, 9);
    expect(b.A).toBeCloseTo(654 + 360 / 3.32, 9);
    expect(c.A).toBeCloseTo(1014, 9);
    expect([a.L, c.L].map((v) => +v.toFixed(9))).toEqual([110, 292]);
    expect(b.L).toBeCloseTo(654 + 360 / 3.32 - 565, 9);
    for (const f of plan.order) expect(f.L).toBeGreaterThanOrEqual(f.arm + 80 - 1e-9);
    expect([plan.last, plan.seal, plan.end]).toEqual([1014, 1164, 1704]);
    // The core lifts 1.35 times higher, away from the bin on its left.
    expect(c.lift.x).toBeCloseTo(122.8, 9);
    expect(c.lift.y).toBeCloseTo(160 - 19 * 1.35, 9);
    expect([plan.total, plan.largest, plan.count]).toEqual([6, 4, 3]);
  });

  it("flies equally distant bubbles smaller first, and the first of equal largest as the core", () => {
    const at = (id: string, x: number, r: number): Flyer => ({ id, x, y: 0, r, bytes: 1 });
    const plan = flightPlan([at("big", 40, 9), at("big2", -40, 9), at("mid", -30, 6), at("small", 30, 3)], BIN, false);
    expect(plan.order.map((f) => f.id)).toEqual(["small", "mid", "big2", "big"]);
  });

  it("with reduced motion lands every bubble at 140, seals at 260 and ends at 680", () => {
    const plan = flightPlan([A, B, C], BIN, true);
    expect(plan.order.map((f) => [f.L, f.A])).toEqual([
      [140, 140],
      [140, 140],
      [140, 140],
    ]);
    expect([plan.last, plan.seal, plan.end]).toEqual([140, 260, 680]);
  });
});

describe("a bubble's pose", () => {
  const plan = flightPlan([A, B, C], BIN, false);
  const [a, , c] = plan.order;

  // The core: armed at 200, launched at 292, arriving at 1014.
  it.each([
    [0, "rest"],
    [199, "rest"],
    [200, "arm"],
    [201, "arm"],
    [202, "pre"],
    [293, "lift"],
    [292 + 266 + 1, "pull"],
    [1013, "pull"],
    [1014, "in"],
  ])("of the core at %d is %s", (t, ph) => {
    expect(pose(plan, c, t).ph).toBe(ph);
  });

  it("squashes before the lift, lifts to its lift point, and lands in the bin small", () => {
    const pre = pose(plan, a, a.L - 45);
    const n = 0.1 * Math.sin(Math.PI / 4);
    expect(pre.sx).toBeCloseTo(1 + 0.75 * n, 9);
    expect(pre.sy).toBeCloseTo(1 - n, 9);
    expect(pre.y).toBeCloseTo(a.y + 0.35 * a.r * n, 9);
    const lifted = pose(plan, a, a.L + a.Da - 1e-6);
    expect(lifted.x).toBeCloseTo(a.lift.x, 3);
    expect(lifted.y).toBeCloseTo(a.lift.y, 3);
    // Small bubbles keep their size in flight; larger ones shrink towards 6.5 near the bin.
    expect(pose(plan, a, a.A - 1).r).toBeCloseTo(a.r, 9);
    const late = pose(plan, c, c.A - 1);
    expect(late.r).toBeLessThan(c.r);
    expect(late.r).toBeGreaterThanOrEqual(6.5 - 1e-9);
    expect(late.sx).toBeGreaterThan(1);
    expect(late.sy).toBeCloseTo(1 - 0.4 * (late.sx - 1), 9);
    expect(pose(plan, a, a.A)).toMatchObject({ x: 0, y: 0, r: 1.5 });
  });

  it("stays where it is once skipped", () => {
    const f = { ...a, skipped: 500 };
    expect(pose(plan, f, 10).ph).toBe("rest");
    expect(pose(plan, f, 100).ph).toBe("arm");
    expect(pose(plan, f, 700)).toMatchObject({ ph: "skip", x: a.x, y: a.y, r: a.r });
  });

  it("with reduced motion is armed until it arrives", () => {
    const reduced = flightPlan([A, B, C], BIN, true);
    expect(pose(reduced, reduced.order[0], 0).ph).toBe("arm");
    expect(pose(reduced, reduced.order[0], 140).ph).toBe("in");
  });
});

describe("the bin's state", () => {
  it("fills to 1 once sealed, and when nothing was to arrive", () => {
    const plan = flightPlan([A, B, C], BIN, false);
    expect(binState(plan, 0)).toMatchObject({ level: 0, bytesLeft: 6, arrived: 0, sealed: false });
    expect(binState(plan, plan.seal)).toMatchObject({ level: 1, arrived: 3, sealed: true });
    expect(binState(flightPlan([], BIN, false), 0).level).toBe(1);
    const empty = { ...plan, total: 0 };
    expect(binState(empty, 0).level).toBe(1);
  });

  it("counts a landing bubble's bytes in from 40 ms before it arrives to 170 ms after", () => {
    const plan = flightPlan([{ ...C, bytes: 1000 }], BIN, false);
    const [c] = plan.order;
    expect(binState(plan, c.A - 41)).toMatchObject({ bytesLeft: 1000, arrived: 0 });
    const x = 40 / 210;
    expect(binState(plan, c.A).bytesLeft).toBeCloseTo(1000 * (1 - x * x * (3 - 2 * x)), 9);
    expect(binState(plan, c.A).arrived).toBe(1);
    expect(binState(plan, c.A + 170).bytesLeft).toBe(0);
  });

  it("holds the swallow between −0.05 and 0.11 however many land at once (none with reduced motion)", () => {
    const many = Array.from({ length: 30 }, (_, i): Flyer => ({ id: `${i}`, x: 100, y: 100, r: 10, bytes: 1e9 }));
    const plan = flightPlan(many, BIN, false);
    for (const f of plan.order) f.A = 100;
    const swallows = Array.from({ length: 200 }, (_, t) => binState(plan, 100 + t * 5).swallow);
    expect(Math.max(...swallows)).toBe(0.11);
    expect(Math.min(...swallows)).toBe(-0.05);
    const glows = swallows.map((_, t) => binState(plan, 100 + t * 5).glow);
    for (const g of glows) expect(g).toBeLessThanOrEqual(0.85 + 1e-12);
    const reduced = flightPlan(many, BIN, true);
    expect(binState(reduced, 200).swallow).toBe(0);
  });
});

describe("the flight order", () => {
  const pileOf = (n: number): SizedItem[] => Array.from({ length: n }, (_, i) => ({ id: `/r/${i}`, verdict: "ready", bytes: (i + 1) * 1e8 }));

  it("flies a group bubble as one when all its members are cleaned, its members largest first", () => {
    const items = pileOf(37);
    const ids = items.map((i) => i.id);
    const order = flightOrder(ids, items, { bin: { x: 500, y: 486 } });
    expect([...order].sort()).toEqual([...ids].sort());
    const at = order.indexOf("/r/1");
    expect(order[at + 1]).toBe("/r/0");
  });

  it("leaves a group's members out of the flight unless all of them go, listing them last", () => {
    const items = pileOf(37);
    const ids = ["/r/0", "/r/36", "/r/5"];
    expect(flightOrder(ids, items, { bin: { x: 500, y: 486 } }).at(-1)).toBe("/r/0");
  });

  it("lists ids without a bubble (removed or unknown) last, in their given order", () => {
    const items = pileOf(3);
    const order = flightOrder(["/gone", "/r/2", "/nope", "/r/0"], items, { removed: { "/r/0": {} }, bin: { x: 500, y: 486 } });
    expect(order).toEqual(["/r/2", "/gone", "/nope", "/r/0"]);
  });
});
