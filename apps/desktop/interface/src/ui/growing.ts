// Long lists drawn a part at a time: the first rows at once, then more at every frame until all
// are drawn, so that a list of ten thousand rows never holds the page for the whole of its drawing.
import { useEffect, useState } from "react";

// Rows drawn at once, and added at each frame after.
export const FIRST_ROWS = 150;
export const ROWS_PER_FRAME = 300;

// How many of `total` rows to draw now: all of a short list; of a longer one FIRST_ROWS, then
// ROWS_PER_FRAME more at every animation frame until all. A new `key` (another list) starts again
// from the first rows. Without animation frames (jsdom) all are drawn at once.
export function useGrowing(total: number, key: unknown): number {
  const [drawn, setDrawn] = useState<{ key: unknown; n: number }>({ key, n: FIRST_ROWS });
  const n = drawn.key === key ? drawn.n : FIRST_ROWS;
  const left = total > n;
  useEffect(() => {
    if (!left) return;
    if (typeof requestAnimationFrame !== "function") {
      setDrawn({ key, n: total });
      return;
    }
    const id = requestAnimationFrame(() => setDrawn({ key, n: n + ROWS_PER_FRAME }));
    return () => cancelAnimationFrame(id);
  }, [left, key, n, total]);
  return Math.min(total, n);
}
