// Plays the store's clean-up on the Storage view's stage: one run per plan id, torn down when the
// plan id changes or the view goes away.
import { useEffect, useRef } from "react";
import type { Layout } from "../../lib/stage";
import type { MainStore } from "../../lib/store";
import { finishSweep } from "./finish";
import { runSweep, type SweepRecord } from "./run";

export function useSweep(main: MainStore, sweep: unknown, geometry: Pick<Layout, "piles" | "place">, items: readonly { id: string; bytes: number }[]): void {
  const record = sweep as SweepRecord | null;
  const latest = useRef({ geometry, items });
  latest.current = { geometry, items };
  const planId = record?.planId ?? null;
  useEffect(() => {
    const now = main.store.get().sweep as SweepRecord | null;
    if (!now || planId === null) return;
    const bytes = new Map(latest.current.items.map((i) => [i.id, i.bytes]));
    return runSweep({
      sweep: now,
      geometry: latest.current.geometry,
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
