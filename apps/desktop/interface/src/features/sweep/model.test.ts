// @vitest-environment node
import { describe, expect, it } from "vitest";
import { layout, type SizedItem } from "../../lib/stage";
import { SweepRun, RETURN_MS, syntheticOutcomes, type Frame } from "./model";

const BIN = { x: 500, y: 486 };
const MB = 1e6;

// A ready pile of `n` items, the largest first.
function pileOf(n: number, bytes = (i: number) => (n - i) * 40 * MB): SizedItem[] {
  return Array.from({ length: n }, (_, i) => ({ id: `/h/p${i}/node_modules`, verdict: "ready" as const, bytes: bytes(i) }));
}

function runOf(items: SizedItem[], opts: { reduced?: boolean; stopping?: () => boolean; ids?: string[] } = {}) {
  const geometry = layout(items, { focus: null, never: false, scanning: false });
  const bytes = new Map(items.map((i) => [i.id, i.bytes]));
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
  return new SweepRun({
    ids: opts.ids ?? items.map((i) => i.id),
    geometry,
    bytesOf: (id) => bytes.get(id) ?? 0,
    bin: BIN,
    reduced: opts.reduced ?? false,
    random,
    stopping: opts.stopping,
  });
}

// Frames every 16 ms from `from` until the run ends or `until`; `at` runs before the frame of its
// time.
function play(run: SweepRun, from: number, until: number, at: Record<number, () => void> = {}): Frame[] {
  const frames: Frame[] = [];
  for (let t = from; t <= until; t += 16) {
    for (const [when, act] of Object.entries(at)) if (Number(when) > t - 16 && Number(when) <= t) act();
    const f = run.frame(t);
    frames.push(f);
    if (f.ended) break;
  }
  return frames;
}

describe("the sweep run", () => {
  it("ends 700 ms after the last return began when every item fails, none launching", () => {
    const items = pileOf(3);
    const run = runOf(items);
    const frames = play(run, 0, 5000, {
      100: () => run.progress(items[0].id, 100),
      300: () => run.itemDone(items[0].id, "failed", 300),
      // The first item's bits have landed by the time the others fail.
      1500: () => run.itemDone(items[1].id, "failed", 1500),
      1700: () => run.settle(items.map((i) => ({ target: i.id, status: "failed" })), 1700),
    });
    const last = frames.at(-1)!;
    expect(last.ended).toBe(true);
    expect(last.t).toBeGreaterThan(1700 + RETURN_MS);
    expect(last.t).toBeLessThanOrEqual(1700 + RETURN_MS + 16);
    expect(run.flyers.every((f) => !f.launched && f.skipped && f.returnAt !== null && f.flight!.L === Infinity)).toBe(true);
    expect(last.counters.n).toBe(0);
    expect(last.counters.left).toBe(0);
    expect(frames.some((f) => f.bubbles.some((b) => ["lift", "pull", "in"].includes(b.ph ?? "")))).toBe(false);
  });

  it("with reduced motion sends no bits, adds no kick and drops each flyer into the bin when done", () => {
    const items = pileOf(3);
    const run = runOf(items, { reduced: true });
    const frames = play(run, 0, 5000, {
      50: () => run.progress(items[0].id, 50),
      100: () => run.itemDone(items[0].id, "succeeded", 100),
      400: () => run.itemDone(items[1].id, "succeeded", 400),
      600: () => run.settle(items.map((i) => ({ target: i.id, status: "succeeded" })), 600),
    });
    expect(frames.every((f) => f.bits.every((b) => b === null))).toBe(true);
    expect(frames.every((f) => f.button === 1)).toBe(true);
    const first = run.flyers.find((f) => f.id === items[0].id)!.flight!;
    // The first launch waits for 240 ms, then launch and arrival are the same frame.
    expect(first.L).toBe(first.A);
    expect(first.L).toBeGreaterThanOrEqual(240);
    expect(first.L).toBeLessThan(256);
    const second = run.flyers.find((f) => f.id === items[1].id)!.flight!;
    expect(second.A).toBeGreaterThanOrEqual(400);
    expect(second.A).toBeLessThan(416);
    const at = frames.find((f) => f.t === first.A)!;
    expect(at.bubbles.find((b) => b.id === items[0].id)!.ph).toBe("in");
    expect(run.plan.seal).toBe(run.plan.last + 120);
    expect(run.plan.end).toBe(run.plan.seal + 420);
    const last = frames.at(-1)!;
    expect(last.ended).toBe(true);
    expect(last.counters).toEqual({ left: 0, k: 3, n: 3 });
  });

  it("flies a group bubble only once all its items are done, shrinking with the bytes that went", () => {
    // 40 items: 35 bubbles and a group of the five smallest.
    const items = pileOf(40, (i) => (i < 35 ? (200 - i) * MB : MB));
    const run = runOf(items);
    const group = run.flyers.find((f) => f.group)!;
    expect(group.members).toHaveLength(5);
    const [m0, m1, ...rest] = group.members;
    run.progress(m0, 0);
    run.itemDone(m0, "succeeded", 10);
    run.itemDone(m1, "failed", 20);
    run.frame(300);
    expect(group.queued || group.launched).toBe(false);
    // One of five equal members went: 1 − 0.42 × 1/5, below the slow shrink of work alone.
    expect(run.shrink(group, 300)).toBeCloseTo(1 - 0.42 / 5, 5);
    for (const m of rest) run.itemDone(m, "succeeded", 400);
    expect(group.queued).toBe(true);
    // All but one went: the group is at most 1 − 0.42 × 4/5 of its size when it launches; with
    // every member gone it would stop at 58 %.
    run.frame(420);
    expect(group.launched).toBe(true);
    expect(group.frozen).toBeCloseTo(1 - 0.42 * 0.8, 5);
    const whole = runOf(items);
    const g2 = whole.flyers.find((f) => f.group)!;
    whole.progress(g2.members[0], 0);
    for (const m of g2.members) whole.itemDone(m, "succeeded", 5);
    expect(whole.shrink(g2, 100_000)).toBeCloseTo(0.58, 5);
  });

  it("counts an item reported by its event and again in the reply once", () => {
    const items = pileOf(2);
    const run = runOf(items);
    run.progress(items[0].id, 0);
    run.itemDone(items[0].id, "succeeded", 10);
    run.settle([
      { target: items[0].id, status: "failed" },
      { target: items[1].id, status: "succeeded" },
    ], 20);
    expect(run.statusOf(items[0].id)).toBe("succeeded");
    const frames = play(run, 32, 8000);
    const last = frames.at(-1)!;
    expect(last.ended).toBe(true);
    expect(last.counters).toEqual({ left: 0, k: 2, n: 2 });
    expect(run.flyers.filter((f) => f.launched)).toHaveLength(2);
  });

  it("leaves the bubbles of stopped items where they are", () => {
    const items = pileOf(3);
    let stopping = false;
    const run = runOf(items, { stopping: () => stopping });
    const frames = play(run, 0, 8000, {
      50: () => run.progress(items[0].id, 50),
      100: () => run.itemDone(items[0].id, "succeeded", 100),
      150: () => {
        stopping = true;
        run.settle(items.map((i, k) => ({ target: i.id, status: k === 0 ? "succeeded" : "aborted" })), 150);
      },
    });
    const last = frames.at(-1)!;
    expect(last.ended).toBe(true);
    const stopped = run.flyers.filter((f) => f.id !== items[0].id);
    expect(stopped.every((f) => f.rests && f.returnAt === null && !f.launched)).toBe(true);
    for (const f of stopped) expect(last.bubbles.find((b) => b.id === f.id)).toMatchObject({ ph: "rest", dx: 0, dy: 0 });
    expect(last.counters).toEqual({ left: 0, k: 1, n: 1 });
  });

  it("keeps at most 48 bits and marks a pile drained once all its bubbles left", () => {
    // 80 items: a group of 45 sends two bits for each of its items that went, far above the cap.
    const items = pileOf(80, (i) => (i < 35 ? (200 - i) * MB : MB));
    const run = runOf(items);
    for (const i of items) {
      run.progress(i.id, 0);
      run.itemDone(i.id, "succeeded", 0);
    }
    run.settle(items.map((i) => ({ target: i.id, status: "succeeded" })), 0);
    const frames = play(run, 16, 20_000);
    const most = Math.max(...frames.map((f) => f.bits.filter(Boolean).length));
    expect(most).toBe(48);
    expect(frames.every((f) => f.bits.length === 48)).toBe(true);
    const lastLaunch = Math.max(...run.flyers.map((f) => f.flight!.L));
    const firstDrained = frames.find((f) => f.drained.includes("ready"))!;
    expect(firstDrained.t).toBeGreaterThanOrEqual(lastLaunch + 160);
    expect(frames.some((f) => f.button > 1 && f.glow > 0)).toBe(true);
    const last = frames.at(-1)!;
    expect(last.ended).toBe(true);
    expect(last.counters).toEqual({ left: 0, k: 80, n: 80 });
  });
});

describe("a run of thousands of items", () => {
  it("looks at each item's bytes a bounded number of times, whatever the frames and the reports", () => {
    // 3,000 items: 35 bubbles and a group of the rest. Before, each report looked at every member
    // of its group and each frame at every item of the clean-up.
    const n = 3000;
    const items = pileOf(n, (i) => (i < 35 ? (5000 - i) * MB : MB));
    const geometry = layout(items, { focus: null, never: false, scanning: false });
    const bytes = new Map(items.map((i) => [i.id, i.bytes]));
    let looks = 0;
    const run = new SweepRun({
      ids: items.map((i) => i.id),
      geometry,
      bytesOf: (id) => {
        looks += 1;
        return bytes.get(id) ?? 0;
      },
      bin: BIN,
      reduced: false,
      random: () => 0.5,
    });
    const group = run.flyers.find((f) => f.group)!;
    expect(group.members.length).toBeGreaterThan(n / 2);
    let next = 0;
    const report = (t: number) => {
      // Ten a frame, the way a fast run reports them; every tenth fails.
      for (let k = 0; k < 10 && next < n; k += 1, next += 1) {
        const id = items[next].id;
        run.progress(id, t);
        run.itemDone(id, next % 10 === 9 ? "failed" : "succeeded", t);
      }
      if (next === n && !run.outcomes) run.settle(items.map((i, j) => ({ target: i.id, status: j % 10 === 9 ? "failed" : "succeeded" })), t);
    };
    let last: Frame | null = null;
    for (let t = 0; t < 120_000 && !last?.ended; t += 16) {
      report(t);
      last = run.frame(t);
    }
    expect(last!.ended).toBe(true);
    expect(last!.counters).toEqual({ left: 0, k: n - n / 10, n: n - n / 10 });
    expect(looks).toBeLessThan(10 * n);
  });
});

describe("outcomes of a failed run", () => {
  it("keeps a reported status and aborts the rest with the failure's text", () => {
    const known: Record<string, string> = { a: "succeeded", b: "failed" };
    const out = syntheticOutcomes(["a", "b", "c"], (id) => known[id], "disk went away");
    expect(out.map((o) => [o.target, o.status, o.message])).toEqual([
      ["a", "succeeded", ""],
      ["b", "failed", ""],
      ["c", "aborted", "disk went away"],
    ]);
    expect(out.every((o) => o.operation === "clean_artifact" && o.freed_bytes === 0 && o.operation_id === null && o.trashed_to === null)).toBe(true);
  });
});
