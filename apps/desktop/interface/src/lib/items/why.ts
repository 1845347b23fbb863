// The short text that says why an item has its verdict: its first reason's.
import { shortReasonText } from "../messages";
import type { Reason } from "../records";

// `reasons` worst first; `path` and `changed` are the item's, for the message context.
export function whyText(reasons: readonly Reason[], path: string, changed: number | null): string {
  const first = reasons[0];
  return first ? shortReasonText(first, { path, changedMs: changed }) : "";
}
