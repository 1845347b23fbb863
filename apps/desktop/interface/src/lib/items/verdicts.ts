// How a verdict and a reason look everywhere: the verdict's label, sub-label and mark, a reason's
// mark, and the order reasons are listed in.
import type { Key } from "../i18n";
import type { Reason, ReasonEffect } from "../records";
import type { Verdict } from "../store/state";

export interface VerdictText {
  // Catalogue keys, translated where they are shown.
  label: Key;
  sub: Key;
  // The classes of the verdict's mark.
  mark: string;
}

export const VERDICT_TEXTS: Readonly<Record<Verdict, VerdictText>> = {
  ready: { label: "Ready", sub: "every check passed", mark: "g g-ready" },
  review: { label: "Review", sub: "worth a look first", mark: "g g-review" },
  blocked: { label: "Blocked", sub: "in use or holding work", mark: "g g-blocked" },
  unknown: { label: "Unknown", sub: "not enough evidence", mark: "g g-unknown" },
};

// A reason's mark follows its effect; a blocking reason shows the blocked mark.
export const REASON_MARKS: Readonly<Record<ReasonEffect, string>> = {
  block: "g g-blocked",
  unknown: "g g-unknown",
  review: "g g-review",
  info: "g g-info",
};

const EFFECT_RANK: Readonly<Record<ReasonEffect, number>> = { block: 0, unknown: 1, review: 2, info: 3 };

// Worst effect first; reasons of equal effect keep their order. An effect the interface does not
// know goes last.
export function orderReasons<R extends Pick<Reason, "effect">>(reasons: readonly R[]): R[] {
  const rank = (r: R) => EFFECT_RANK[r.effect] ?? 4;
  return reasons
    .map((r, at) => ({ r, at }))
    .sort((x, y) => rank(x.r) - rank(y.r) || x.at - y.at)
    .map(({ r }) => r);
}
