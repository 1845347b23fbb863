// The toast: one dark line at the bottom, with an optional action that dismisses it and runs; the
// success mark only for a toast that tells of no failure.
import type { MainStore, State } from "../../lib/store";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";

export function Toast({ main, state }: { main: MainStore; state: State }) {
  const shown = useDelayedClose(state.toast, CLOSE_MS.toast);
  if (shown.value === null) return null;
  const toast = shown.value;
  return (
    // A new number draws a new element, so its entrance plays again.
    <div key={toast.id} className={shown.out ? "toast out" : "toast"} role="status">
      <Icon name={toast.failed ? "bang" : "check"} />
      <span className="toast-text">{toast.text}</span>
      {toast.action && (
        <button
          type="button"
          className="toast-act"
          onClick={() => {
            main.actions.dismissToast();
            toast.action?.act();
          }}
        >
          {toast.action.label}
        </button>
      )}
    </div>
  );
}
