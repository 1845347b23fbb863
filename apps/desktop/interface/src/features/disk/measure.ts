// Measuring the disk for the sheet: one run number per measurement from the page's counter, the
// last map remembered for the page, progress followed only for the current run.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/commands";
import { listen } from "../../lib/ipc";
import type { DiskMap } from "../../lib/records";

// The error text of a measurement stopped by closing the sheet or by a newer run; never shown.
export const STOPPED = "stopped";

let lastRun = 0;
let remembered: DiskMap | null = null;

// Forgets the remembered map, as a new page would.
export function forgetDiskMap(): void {
  remembered = null;
}

export interface Measuring {
  map: DiskMap | null;
  // The percentage while measuring, else null.
  progress: number | null;
  error: string | null;
  measure(fresh: boolean): void;
}

// Measures when the sheet opens (the program may answer with the map it keeps), again on asking;
// a measurement still running when the sheet closes is stopped.
export function useDiskMap(): Measuring {
  const [map, setMap] = useState<DiskMap | null>(remembered);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The run shown, and whether it still runs; 0 once the sheet closed.
  const current = useRef(0);
  const running = useRef(false);

  const measure = useCallback((fresh: boolean) => {
    const run = ++lastRun;
    current.current = run;
    running.current = true;
    setProgress(0);
    setError(null);
    void api.diskMap(fresh, run).then((r) => {
      if (r.ok) remembered = r.value;
      if (current.current !== run) return;
      running.current = false;
      setProgress(null);
      if (r.ok) setMap(r.value);
      else if (r.error !== STOPPED) setError(r.error);
    });
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let closed = false;
    void listen("disk-map-progress", (p) => {
      if (p.run === current.current && running.current) setProgress(p.percent);
    }).then((stop) => {
      if (closed) stop();
      else unlisten = stop;
    });
    measure(false);
    return () => {
      closed = true;
      unlisten?.();
      const run = current.current;
      current.current = 0;
      if (running.current) {
        running.current = false;
        void api.stopDiskMap(run);
      }
    };
  }, [measure]);

  return { map, progress, error, measure };
}
