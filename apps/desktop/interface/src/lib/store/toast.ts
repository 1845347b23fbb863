// The toast: one at a time, numbered, hidden by its timer only while it is still the one shown.
import type { Actions, Ctx } from "./context";

const PLAIN_MS = 2800;
const WITH_ACTION_MS = 5200;

export function toastActions(ctx: Ctx): Pick<Actions, "showToast" | "dismissToast"> {
  const { store, timers, marks } = ctx;
  return {
    showToast(text, action = null, failed = false) {
      const id = ++marks.toastSeq;
      store.set({ toast: { id, text, action: action ?? null, failed } });
      timers.set("toast", action ? WITH_ACTION_MS : PLAIN_MS, () => {
        if (store.get().toast?.id === id) store.set({ toast: null });
      });
    },
    dismissToast() {
      timers.cancel("toast");
      store.set({ toast: null });
    },
  };
}
