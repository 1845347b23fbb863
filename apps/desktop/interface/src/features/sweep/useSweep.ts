// Runs the store's clean-up: one run per plan id, torn down when the plan id changes or the window's
// root goes away. The main root holds it, so that a confirmed clean-up runs whichever view is in
// front; the Storage view's stage plays it while shown.
import { useEffect, useRef } from "react";
import type { Layout } from "../../lib/stage";
import type { MainStore } from "../../lib/store";
import { finishSweep } from "./finish";
import { runSweep, type SweepRecord } from "./run";

// What a run starts from: the stage's layout of the items and their sizes, read when it starts.
export type SweepStart = () => { geometry: Pick<Layout, "piles" | "place">; items: readonly { id: string; bytes: number }[] };

export function useSweep(main: MainStore, sweep: unknown, startFrom: SweepStart): void {
  const record = sweep as SweepRecord | null;
  const latest = useRef(startFrom);
  latest.current = startFrom;
  const planId = record?.planId ?? null;
  useEffect(() => {
    const now = main.store.get().sweep as SweepRecord | null;
    if (!now || planId === null) return;
    const { geometry, items } = latest.current();
    const bytes = new Map(items.map((i) => [i.id, i.bytes]));
    return runSweep({
      sweep: now,
      geometry,
      bytesOf: (id) => bytes.get(id) ?? 0,
      counters: main.counters,
      stopping: () => (main.store.get().sweep as SweepRecord | null)?.stopping === true,
      sealed: (sealed) => {
        const s = main.store.get().sweep as SweepRecord | null;
        if (s && s.planId === planId) main.store.set({ sweep: { ...s, sealed } as unknown as Record<string, unknown> });
      },
      finish: (outcomes, method) => finishSweep(main, outcomes, method, (id) => bytes.get(id)),
    });
    // One run per plan id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [planId]);
}
