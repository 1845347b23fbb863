// One icon of the set, as an SVG hidden from assistive technology.
import { ICONS, type IconName } from "./icons";

export function Icon({ name, className }: { name: IconName; className?: string }) {
  return (
    <svg
      className={className ? `ic ${className}` : "ic"}
      viewBox="0 0 16 16"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={ICONS[name]} />
    </svg>
  );
}

// The round check of finished states: a filled circle with a tick.
export function RoundCheck({ className }: { className?: string }) {
  return (
    <svg className={className ? `rcheck ${className}` : "rcheck"} viewBox="0 0 46 46" aria-hidden="true" focusable="false">
      <circle cx="23" cy="23" r="23" fill="currentColor" />
      <path d="M14 23.5l6 6L32.5 17" fill="none" stroke="var(--on-ink)" strokeWidth="3.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
