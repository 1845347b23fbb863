// A scan's progress as a ring around the top bar's scan button: a circle of radius 13 whose dashed
// stroke (one dash of 82, about its length) is drawn as far as the fraction goes.
const DASH = 82;

export function ringOffset(fraction: number): number {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return DASH * (1 - f);
}

export function ProgressRing({ fraction }: { fraction: number }) {
  return (
    <svg className="ring" width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
      <circle className="ring-arc" cx="14" cy="14" r="13" strokeDasharray={DASH} strokeDashoffset={ringOffset(fraction)} />
    </svg>
  );
}
