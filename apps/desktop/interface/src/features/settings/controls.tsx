// The settings sheet's small controls: a switch, a radio group with a sliding marker, an
// information button that folds its explanation open, and a labelled row.
import { useId, useRef, useState, type ReactNode } from "react";
import { useThumb } from "../../ui/Segmented";
import { Icon } from "../../ui/Icon";

export function Switch({ on, label, onChange }: { on: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} className={on ? "switch on" : "switch"} onClick={() => onChange(!on)}>
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}

export interface Choice<T> {
  value: T;
  label: string;
  disabled?: boolean;
}

// A radio group; nothing is marked when `value` matches no choice. A click on the marked choice
// does nothing, unless `stored` (what is kept, when the marked choice only stands for it) differs.
export function Radios<T>({
  value,
  stored = value,
  choices,
  label,
  onChange,
}: {
  value: T;
  stored?: T;
  choices: readonly Choice<T>[];
  label: string;
  onChange: (value: T) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const at = choices.findIndex((c) => c.value === value);
  const thumb = useThumb(ref, at);
  return (
    <div ref={ref} className="seg radios" role="radiogroup" aria-label={label}>
      {thumb && <span className="seg-thumb" aria-hidden="true" style={{ transform: `translateX(${thumb.left}px)`, width: thumb.width }} />}
      {choices.map((c, i) => (
        <button
          key={String(c.value)}
          type="button"
          role="radio"
          aria-checked={i === at}
          className={i === at ? "on" : undefined}
          disabled={c.disabled}
          onClick={() => c.value !== stored && onChange(c.value)}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}

// A row's information button and, below the row, its explanation while open.
export function useInfo(label: string, text: ReactNode): { button: ReactNode; panel: ReactNode } {
  const [open, setOpen] = useState(false);
  const id = useId();
  return {
    button: (
      <button type="button" className="info-btn" aria-label={label} aria-expanded={open} aria-controls={id} onClick={() => setOpen(!open)}>
        <Icon name="info" />
      </button>
    ),
    panel: open ? (
      <div id={id} className="info-panel">
        {text}
      </div>
    ) : null,
  };
}

export function Row({ icon, children, className }: { icon?: Parameters<typeof Icon>[0]["name"]; children: ReactNode; className?: string }) {
  return (
    <div className={className ? `set-row ${className}` : "set-row"}>
      {icon && <Icon name={icon} />}
      {children}
    </div>
  );
}
