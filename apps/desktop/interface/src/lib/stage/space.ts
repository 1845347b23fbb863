// The stage's space: 1000 units wide and 440 high, whatever its size on screen. Every place and
// size of a pile or bubble is computed here and drawn as a share of the stage.
import type { Verdict } from "../store/state";

export const STAGE_W = 1000;
export const STAGE_H = 440;

export interface Point {
  x: number;
  y: number;
}

// Where each pile stands, its size before anything was scanned, and how far its packing is turned
// (radians), so that the four piles don't look stamped from one mould.
export const PILE_CENTRE: Readonly<Record<Verdict, Point>> = {
  ready: { x: 148, y: 200 },
  review: { x: 429, y: 210 },
  blocked: { x: 735, y: 196 },
  unknown: { x: 946, y: 222 },
};
export const NEVER_RADIUS: Readonly<Record<Verdict, number>> = { ready: 92, review: 104, blocked: 84, unknown: 40 };
export const PILE_TURN: Readonly<Record<Verdict, number>> = { ready: 0.5, review: 2.1, blocked: 3.6, unknown: 0.9 };

// The focused pile moves left to make room for its list.
export const FOCUS_CENTRE: Point = { x: 232, y: 220 };
export const FOCUS_RADIUS = 200;

// Where bubbles fly when the dock's button can't be found.
export const DEFAULT_BIN: Point = { x: 500, y: 486 };

// Piles hold at most this many bubbles; the smallest items of a larger pile share one.
export const MAX_BUBBLES = 36;

// A bubble's area grows with its item's size; the smallest stay big enough to hover.
export function bubbleRadius(bytes: number): number {
  return Math.max(4.5, 0.875 * Math.sqrt(bytes / 1e6));
}

// A pile's area grows with the bytes it holds.
export function pileRadius(bytes: number, items: number): number {
  return items === 0 ? 30 : Math.max(26, 1.13 * Math.sqrt(bytes / 1e6));
}

// A CSS box, in percent of the stage.
export interface Box {
  left: string;
  top: string;
  width: string;
  height: string;
}

const pct = (v: number) => `${+v.toFixed(4)}%`;

// The box of the circle at (x, y) with radius r.
export function circleBox(x: number, y: number, r: number): Box {
  return {
    left: pct(((x - r) / STAGE_W) * 100),
    top: pct(((y - r) / STAGE_H) * 100),
    width: pct(((2 * r) / STAGE_W) * 100),
    height: pct(((2 * r) / STAGE_H) * 100),
  };
}

// The place of a point, in percent of the stage.
export function pointBox(x: number, y: number): { left: string; top: string } {
  return { left: pct((x / STAGE_W) * 100), top: pct((y / STAGE_H) * 100) };
}
