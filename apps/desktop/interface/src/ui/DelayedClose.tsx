// The delayed close: a piece that shows a value keeps showing the last one for a fixed time after
// the value is cleared, marked as leaving, so that its closing animation can play. A new value cuts
// the leaving short.
import { useEffect, useState, type ReactNode } from "react";

// How long each piece keeps its last value while it leaves, in ms.
export const CLOSE_MS = {
  sheet: 240,
  popover: 190,
  lookInside: 210,
  menu: 140,
  toast: 240,
  focusedList: 270,
  findBar: 180,
  interrupted: 180,
} as const;

export interface Shown<T> {
  // The value to draw: the live one, or the last one while it leaves.
  value: T | null;
  // True while the last value is leaving.
  out: boolean;
}

// The value to draw for `value` (null or undefined means cleared) with a leaving time of `ms`.
export function useDelayedClose<T>(value: T | null | undefined, ms: number): Shown<T> {
  const live = value ?? null;
  const [kept, setKept] = useState<T | null>(live);
  // The last value shown is followed while rendering, so the first frame without it still has it.
  if (live !== null && live !== kept) setKept(live);
  useEffect(() => {
    if (live !== null || kept === null) return;
    const id = setTimeout(() => setKept(null), ms);
    return () => clearTimeout(id);
  }, [live, kept, ms]);
  if (live !== null) return { value: live, out: false };
  return kept === null ? { value: null, out: false } : { value: kept, out: true };
}

// Draws `children` with the value to show, and nothing once it has left.
export function DelayedClose<T>({
  value,
  ms,
  children,
}: {
  value: T | null | undefined;
  ms: number;
  children: (value: T, out: boolean) => ReactNode;
}): ReactNode {
  const shown = useDelayedClose(value, ms);
  return shown.value === null ? null : children(shown.value, shown.out);
}
