// A button whose action returns a promise: while it runs the button is disabled, marked busy for
// assistive technology and shows a spinner before its text; clicks meanwhile do nothing.
import { useEffect, useRef, useState, type ReactNode } from "react";

export interface BusyButtonProps {
  action: () => unknown;
  children: ReactNode;
  className?: string;
  disabled?: boolean;
  title?: string;
  label?: string;
}

export function BusyButton({ action, children, className, disabled, title, label }: BusyButtonProps) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const click = async () => {
    if (running.current) return;
    const result = action();
    // An action that returns no promise is done at once: the button never turns busy for it.
    if (!result || typeof (result as Promise<unknown>).then !== "function") return;
    running.current = true;
    setBusy(true);
    try {
      await result;
    } catch {
      // The action reports its own failure; the button only stops being busy.
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };
  const classes = ["btn", className, busy && "busy"].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      title={title}
      aria-label={label}
      onClick={() => void click()}
    >
      {busy && <span className="spin" aria-hidden="true" />}
      {children}
    </button>
  );
}
