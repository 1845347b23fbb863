// The toast: one dark line at the bottom, with an optional action that dismisses it and runs. Only
// work done carries the tick; a failure carries a warning mark, news none.
import type { MainStore, State } from "../../lib/store";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";
import { OVER_MODAL } from "../../ui/modal";

export function Toast({ main, state }: { main: MainStore; state: State }) {
  const shown = useDelayedClose(state.toast, CLOSE_MS.toast);
  if (shown.value === null) return null;
  const toast = shown.value;
  return (
    // A new number draws a new element, so its entrance plays again.
    <div key={toast.id} className={["toast", toast.tone === "fail" && "fail", shown.out && "out"].filter(Boolean).join(" ")} role="status" {...OVER_MODAL}>
      {toast.tone === "done" && <Icon name="check" />}
      {toast.tone === "fail" && <Icon name="bang" />}
      <span className="toast-text" title={toast.text}>
        {toast.text}
      </span>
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
