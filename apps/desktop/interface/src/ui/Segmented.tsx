// A segmented control (tabs, view switches) whose thumb slides under the child marked "on". The
// thumb's place is measured once the browser has laid the control out (before it paints), and again
// when the control changes size.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";

export interface Thumb {
  left: number;
  width: number;
}

// The thumb under the child of `container` with the class "on", or null when none is on.
export function measureThumb(container: HTMLElement): Thumb | null {
  const on = container.querySelector<HTMLElement>(":scope > .on");
  if (!on) return null;
  return { left: on.offsetLeft, width: on.offsetWidth };
}

// Keeps the thumb of the control in `ref` in step with its "on" child; `key` names what is on.
export function useThumb(ref: React.RefObject<HTMLElement | null>, key: unknown): Thumb | null {
  const [thumb, setThumb] = useState<Thumb | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => {
      const next = measureThumb(el);
      setThumb((old) => (old && next && old.left === next.left && old.width === next.width ? old : next));
    };
    // Measured after the frame's layout (its first report), then at every change of size.
    if (typeof ResizeObserver !== "function") {
      update();
      return;
    }
    let first = true;
    const watcher = new ResizeObserver(() => {
      if (!first) return update();
      first = false;
      flushSync(update);
    });
    watcher.observe(el);
    return () => watcher.disconnect();
  }, [ref, key]);
  return thumb;
}

export function Segmented({ on, className, children }: { on: unknown; className?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const thumb = useThumb(ref, on);
  return (
    <div ref={ref} className={className ? `seg ${className}` : "seg"} role="tablist">
      {thumb && <span className="seg-thumb" aria-hidden="true" style={{ transform: `translateX(${thumb.left}px)`, width: thumb.width }} />}
      {children}
    </div>
  );
}
