// Where the bubbles of a clean-up fly: the middle of the dock's main button, in stage units.
import { DEFAULT_BIN, STAGE_H, STAGE_W, type Point } from "./space";

// The dock's main button, a plain button or, during a clean-up, the globe standing in for it.
export const DOCK_BUTTON = ".dock .dock-btn, .dock .globe";

// The centre of the dock's main button (else of the dock) relative to the stage; the point under
// the stage's middle when either is missing or the stage has no size.
export function binPoint(doc: Document | null = typeof document === "undefined" ? null : document): Point {
  const stage = doc?.querySelector(".stage");
  const target = doc?.querySelector(DOCK_BUTTON) ?? doc?.querySelector(".dock");
  if (!stage || !target) return DEFAULT_BIN;
  const s = stage.getBoundingClientRect();
  if (s.width <= 0 || s.height <= 0) return DEFAULT_BIN;
  const b = target.getBoundingClientRect();
  return {
    x: ((b.left + b.width / 2 - s.left) / s.width) * STAGE_W,
    y: ((b.top + b.height / 2 - s.top) / s.height) * STAGE_H,
  };
}
