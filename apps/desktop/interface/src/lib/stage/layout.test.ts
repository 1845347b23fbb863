// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { VERDICTS, type Verdict } from "../store/state";
import { layout, pack, packRuns, PILE_CENTRE, PILE_TURN, type LayoutOptions, type SizedItem } from ".";

const SCANNED: LayoutOptions = { focus: null, never: false, scanning: false };

function items(verdict: Verdict, n: number, bytes = (i: number) => (i + 1) * 1e6, prefix = `/${verdict}`): SizedItem[] {
  return Array.from({ length: n }, (_, i) => ({ id: `${prefix}/${i}`, verdict, bytes: bytes(i) }));
}

// A small generator, so that "random" inputs are the same on every run.
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function inside(p: { cx: number; cy: number; R: number }) {
  expect(p.cx - p.R).toBeGreaterThanOrEqual(6 - 1e-9);
  expect(p.cx + p.R).toBeLessThanOrEqual(994 + 1e-9);
  expect(p.cy - p.R).toBeGreaterThanOrEqual(6 - 1e-9);
  expect(p.cy + p.R).toBeLessThanOrEqual(416 + 1e-9);
}

const pile = (geo: ReturnType<typeof layout>, v: Verdict) => geo.piles.find((p) => p.v === v)!;

describe("the piles' bubbles", () => {
  it("fold everything past the 35 largest of a pile of 37 into one group bubble", () => {
    const geo = layout(items("review", 37), SCANNED);
    const p = pile(geo, "review");
    expect(p.n).toBe(37);
    expect(p.shown).toHaveLength(36);
    expect(p.group).toEqual({ id: "grp-review", verdict: "review", bytes: 3e6, members: ["/review/1", "/review/0"] });
    expect(p.shown).toContain("grp-review");
    expect(p.shown.filter((id) => id !== "grp-review")).toEqual(p.ids.slice(0, 35));
    expect(geo.place.has("/review/0")).toBe(false);
    expect(geo.place.get("grp-review")!.v).toBe("review");
  });

  it("draws a pile of 36 as 36 bubbles", () => {
    const p = pile(layout(items("ready", 36), SCANNED), "ready");
    expect(p.group).toBeNull();
    expect(p.shown).toEqual(p.ids);
    expect(p.shown).toHaveLength(36);
  });

  it("orders a pile largest first, equal sizes by id", () => {
    const list: SizedItem[] = [
      { id: "/b", verdict: "ready", bytes: 5 },
      { id: "/c", verdict: "ready", bytes: 9 },
      { id: "/a", verdict: "ready", bytes: 5 },
    ];
    expect(pile(layout(list, SCANNED), "ready").ids).toEqual(["/c", "/a", "/b"]);
  });

  it("puts one item at the pile's centre", () => {
    const geo = layout(items("blocked", 1), SCANNED);
    const at = geo.place.get("/blocked/0")!;
    expect(at.X).toBeCloseTo(PILE_CENTRE.blocked.x, 9);
    expect(at.Y).toBeCloseTo(PILE_CENTRE.blocked.y, 9);
  });

  it.each(VERDICTS)("puts two equal items of %s side by side along the pile's turned axis", (v) => {
    const geo = layout(items(v, 2, () => 4e8), SCANNED);
    const [a, b] = [geo.place.get(`/${v}/0`)!, geo.place.get(`/${v}/1`)!];
    expect((a.X + b.X) / 2).toBeCloseTo(PILE_CENTRE[v].x, 9);
    expect((a.Y + b.Y) / 2).toBeCloseTo(PILE_CENTRE[v].y, 9);
    const turn = Math.atan2(b.Y - a.Y, b.X - a.X);
    expect(Math.abs(Math.sin(turn - PILE_TURN[v]))).toBeLessThan(1e-9);
  });

  it("keeps every bubble inside its pile, apart from the others", () => {
    const rand = seeded(7);
    const geo = layout(items("ready", 36, () => rand() * 3e9), SCANNED);
    const p = pile(geo, "ready");
    const placed = p.shown.map((id) => geo.place.get(id)!);
    for (const [i, a] of placed.entries()) {
      expect(Math.hypot(a.X - p.cx, a.Y - p.cy) + a.r).toBeLessThanOrEqual(p.R - 9 + 1e-9);
      for (const b of placed.slice(i + 1)) expect(Math.hypot(a.X - b.X, a.Y - b.Y)).toBeGreaterThan(a.r + b.r);
    }
  });
});

describe("the piles' sizes", () => {
  it("are the fixed radii before any scan, with nothing packed", () => {
    const geo = layout([], { ...SCANNED, never: true });
    expect(geo.piles.map((p) => [p.v, p.R])).toEqual([
      ["ready", 92],
      ["review", 104],
      ["blocked", 84],
      ["unknown", 40],
    ]);
    expect(geo.place.size).toBe(0);
  });

  it("grow from 80 % of the fixed radii while a scan runs", () => {
    const geo = layout([...items("ready", 1, () => 1e6), ...items("review", 1, () => 2.5e10)], { ...SCANNED, scanning: true });
    expect(pile(geo, "ready").R).toBeCloseTo(73.6, 9);
    expect(pile(geo, "review").R).toBeCloseTo(1.13 * Math.sqrt(2.5e4), 9);
    expect(pile(geo, "unknown").R).toBeCloseTo(32, 9);
  });

  it("are 30 when empty and at least 26 once scanned", () => {
    const geo = layout(items("ready", 1, () => 1), SCANNED);
    expect(pile(geo, "ready").R).toBe(26);
    expect(pile(geo, "review").R).toBe(30);
  });

  it("scale together so that huge piles keep 16 apart and stay inside the stage", () => {
    const big = [...items("ready", 3, () => 4e12), ...items("review", 2, () => 9e12), ...items("blocked", 40, () => 5e11), ...items("unknown", 1, () => 1e12)];
    const geo = layout(big, SCANNED);
    const unscaled = geo.piles.map((p) => 1.13 * Math.sqrt(p.bytes / 1e6));
    const ratios = geo.piles.map((p, i) => p.R / unscaled[i]);
    for (const r of ratios) expect(r).toBeCloseTo(ratios[0], 9);
    expect(ratios[0]).toBeLessThan(1);
    const gaps = geo.piles.slice(1).map((b, i) => {
      const a = geo.piles[i];
      return Math.hypot(b.cx - a.cx, b.cy - a.cy) - a.R - b.R;
    });
    for (const g of gaps) expect(g).toBeGreaterThanOrEqual(16 - 1e-9);
    for (const p of geo.piles) inside(p);
    // The tightest pair decides: it is exactly 16 apart (or a pile exactly touches its room).
    const tight = Math.min(...gaps.map((g) => g - 16), ...geo.piles.map((p) => Math.min(p.cy - 6, 416 - p.cy, p.cx - 6, 994 - p.cx) - p.R));
    expect(tight).toBeCloseTo(0, 9);
  });

  it.each(VERDICTS)("keep a huge %s pile alone inside the stage", (v) => {
    const geo = layout([...items(v, 3, () => 3e12), ...VERDICTS.filter((o) => o !== v).flatMap((o) => items(o, 1, () => 1e6))], SCANNED);
    for (const p of geo.piles) inside(p);
  });

  it("moves a focused pile left and enlarges it, the others away", () => {
    const geo = layout([...items("review", 5), ...items("ready", 3)], { ...SCANNED, focus: "review" });
    const p = pile(geo, "review");
    expect([p.cx, p.cy, p.focused, p.away]).toEqual([232, 220, true, false]);
    expect(p.R).toBeLessThanOrEqual(200 + 1e-9);
    expect(geo.piles.filter((q) => q.away).map((q) => q.v)).toEqual(["ready", "blocked", "unknown"]);
    expect(pile(layout([], { ...SCANNED, focus: "blocked" }), "blocked").R).toBe(60);
  });
});

describe("packing", () => {
  it("runs once for the same ids and radii; the same input gives the same places", () => {
    const make = () => {
      const r = seeded(77);
      return [...items("ready", 12, () => r() * 2e9), ...items("unknown", 3, () => r() * 1e8)];
    };
    const before = packRuns();
    const first = layout(make(), SCANNED);
    expect(packRuns() - before).toBe(2);
    const again = layout(make(), SCANNED);
    expect(packRuns() - before).toBe(2);
    expect([...again.place]).toEqual([...first.place]);
    layout(make(), { ...SCANNED, focus: "ready" });
    expect(packRuns() - before).toBe(2);
  });

  it("gives the same places for a seeded input as it always has", () => {
    const r = seeded(2024);
    const geo = layout(items("ready", 8, () => Math.floor(r() * 2e9)), SCANNED);
    const at = (id: string) => {
      const p = geo.place.get(id)!;
      return [p.X.toFixed(2), p.Y.toFixed(2), p.r.toFixed(2)];
    };
    expect(pile(geo, "ready").R.toFixed(2)).toBe(GOLDEN.R);
    expect(pile(geo, "ready").ids.map(at)).toEqual(GOLDEN.places);
  });

  it("sets a third circle against the first two, nearest the middle, and centres the lot", () => {
    const { place, E } = pack(["/t/a", "/t/b", "/t/c"], [10, 10, 10]);
    const h = Math.sqrt(22.4 ** 2 - 11.2 ** 2);
    const mid = h / 2;
    const at = (id: string) => [place.get(id)!.x, place.get(id)!.y];
    // Before centring: (0, 0), (22.4, 0) and (11.2, h); the box spans x −10..32.4, y −10..h + 10.
    expect(at("/t/a")[0]).toBeCloseTo(-11.2, 9);
    expect(at("/t/a")[1]).toBeCloseTo(-mid, 9);
    expect(at("/t/b")[0]).toBeCloseTo(11.2, 9);
    expect(at("/t/c")[0]).toBeCloseTo(0, 9);
    expect(at("/t/c")[1]).toBeCloseTo(h - mid, 9);
    expect(E).toBeCloseTo(Math.hypot(11.2, mid) + 10, 9);
  });

  it("keeps at most 400 results", async () => {
    vi.resetModules();
    const { pack, packRuns } = await import("./pack");
    const before = packRuns();
    for (let i = 0; i < 400; i++) pack([`/cap/${i}`], [5]);
    pack(["/cap/0"], [5]);
    expect(packRuns() - before).toBe(400);
    pack(["/cap/400"], [5]);
    pack(["/cap/0"], [5]);
    expect(packRuns() - before).toBe(402);
  });

  // Full piles of seeded sizes: each place is chosen among many that tie or nearly tie, so the
  // enclosing radius and the last bubble's place show any decision taken otherwise.
  it.each([
    [11, 12, "87.44", ["-66.85", "24.25"]],
    [12, 24, "119.71", ["-89.01", "-41.75"]],
    [13, 36, "106.26", ["-77.59", "-55.03"]],
    [14, 36, "132.14", ["114.44", "-21.70"]],
  ])("packs seed %i's %i bubbles as it always has", (seed, n, E, last) => {
    const r = seeded(seed);
    const radii = Array.from({ length: n }, () => Math.max(4.5, 0.875 * Math.sqrt((r() ** 3 * 2e9) / 1e6))).sort((a, b) => b - a);
    const ids = radii.map((_, i) => `/golden/${seed}/${i}`);
    const packing = pack(ids, radii);
    const end = packing.place.get(ids[n - 1])!;
    expect([packing.E.toFixed(2), [end.x.toFixed(2), end.y.toFixed(2)]]).toEqual([E, last]);
  });

  it("counts radii to two decimals", () => {
    const a = pack(["/two", "/decimals"], [10.001, 20]);
    expect(pack(["/two", "/decimals"], [10.004, 20])).toBe(a);
    expect(pack(["/two", "/decimals"], [10.006, 20])).not.toBe(a);
  });
});

// Ready pile of the seeded input above: its radius, then each item's X, Y and r, largest first.
const GOLDEN = {
  R: "107.94",
  places: [
    ["140.62", "193.04", "33.51"],
    ["199.54", "225.23", "31.35"],
    ["144.99", "259.46", "30.78"],
    ["87.60", "232.53", "30.33"],
    ["198.41", "161.62", "29.99"],
    ["147.97", "130.90", "26.79"],
    ["84.58", "177.68", "22.32"],
    ["106.36", "144.83", "14.81"],
  ],
};
