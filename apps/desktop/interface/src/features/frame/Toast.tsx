// The toast: one dark line at the bottom, with an optional action that dismisses it and runs. Only
// work done carries the tick; a failure carries a warning mark, news none. A failure's "More"
// shows the program's own words under the line, and keeps the toast while they are open.
import { t } from "../../lib/i18n";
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
    <div key={toast.id} className={["toast", toast.tone === "fail" && "fail", toast.open && "open", shown.out && "out"].filter(Boolean).join(" ")} role="status" {...OVER_MODAL}>
      {toast.tone === "done" && <Icon name="check" />}
      {toast.tone === "fail" && <Icon name="bang" />}
      <span className="toast-text" title={toast.text}>
        {toast.text}
      </span>
      {toast.more && (
        <button type="button" className="toast-more" aria-expanded={!!toast.open} onClick={() => main.actions.holdToast(!toast.open)}>
          {toast.open ? t("Show less") : t("More")}
        </button>
      )}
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
      {toast.more && toast.open && <p className="toast-words">{toast.more}</p>}
    </div>
  );
}
