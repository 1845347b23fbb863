// The two-step confirm button for small irreversible actions: the first click arms it (the confirm
// text, in red) for 4 s, after which it disarms by itself; a second click within that time runs the
// action as a busy button. It never disarms while the action runs.
import { useEffect, useRef, useState } from "react";
import { BusyButton } from "./BusyButton";

export const ARMED_MS = 4000;

export interface ConfirmButtonProps {
  label: string;
  confirm: string;
  action: () => unknown;
  className?: string;
  disabled?: boolean;
}

export function ConfirmButton({ label, confirm, action, className, disabled }: ConfirmButtonProps) {
  const [armed, setArmed] = useState(false);
  const running = useRef(false);
  useEffect(() => {
    if (!armed) return;
    const id = setTimeout(() => {
      if (!running.current) setArmed(false);
    }, ARMED_MS);
    return () => clearTimeout(id);
  }, [armed]);
  const run = async () => {
    running.current = true;
    try {
      await action();
    } finally {
      running.current = false;
      setArmed(false);
    }
  };
  return (
    <BusyButton
      className={[className, armed && "danger"].filter(Boolean).join(" ")}
      disabled={disabled}
      action={armed ? run : () => setArmed(true)}
    >
      {armed ? confirm : label}
    </BusyButton>
  );
}
