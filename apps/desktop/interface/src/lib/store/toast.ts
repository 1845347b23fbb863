// The toast: one at a time, numbered, hidden by its timer only while it is still the one shown. A
// failure says its short reason in the window's language; the program's own words wait behind
// its "More", and while they are open the toast stays. A polite toast (an offer) never takes the
// place of a failure before that has had its time: it waits for it.
import { capital } from "../messages/capital";
import { programWords, shortReason } from "../messages/reasons";
import type { Actions, Ctx } from "./context";

const PLAIN_MS = 2800;
const WITH_ACTION_MS = 5200;

export function toastActions(ctx: Ctx): Pick<Actions, "showToast" | "showFailure" | "dismissToast" | "holdToast"> {
  const { store, timers, marks } = ctx;
  // When the failure shown now has had its time; 0 when none is shown.
  let failureUntil = 0;
  const show: Actions["showToast"] = (text, action = null, tone = null, options = {}) => {
    const shown = store.get().toast;
    if (options.polite && shown !== null && shown.tone === "fail") {
      // Again once the failure has had its time, or right after its More was closed and it went.
      const wait = Math.max(failureUntil - Date.now(), 0) || PLAIN_MS;
      timers.set("toast-polite", wait, () => show(text, action, tone, options));
      return;
    }
    const id = ++marks.toastSeq;
    const ms = action ? WITH_ACTION_MS : PLAIN_MS;
    failureUntil = tone === "fail" ? Date.now() + ms : 0;
    store.set({ toast: { id, text, action: action ?? null, tone, more: options.more || null, open: false } });
    timers.set("toast", ms, () => {
      const now = store.get().toast;
      if (now?.id === id && !now.open) store.set({ toast: null });
    });
  };
  return {
    showToast: show,
    showFailure(message, action = null) {
      show(capital(shortReason(message)), action, "fail", { more: programWords(message) });
    },
    holdToast(open) {
      const now = store.get().toast;
      if (!now) return;
      store.set({ toast: { ...now, open } });
      // Closed again, it goes after a plain toast's time.
      if (!open) {
        const id = now.id;
        timers.set("toast", PLAIN_MS, () => {
          if (store.get().toast?.id === id && !store.get().toast?.open) store.set({ toast: null });
        });
      }
    },
    dismissToast() {
      timers.cancel("toast");
      failureUntil = 0;
      store.set({ toast: null });
    },
  };
}
