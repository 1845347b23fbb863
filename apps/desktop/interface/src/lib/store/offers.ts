// Offers to clean (from a scheduled scan, the user's rules or an agent) and the recovery notices.
import { api } from "../commands";
import { translate as t } from "../i18n/translate";
import type { Offer } from "../records";
import type { Actions, Ctx } from "./context";
import { openClean, openCleanup } from "./events";
import { folderItems } from "./scanning";
import { busy, isCleanupSheet, type State } from "./state";

// An offer can be shown: a report is held and no scan, clean-up, sheet or onboarding is shown.
export function offerCanShow(state: State): boolean {
  return state.report !== null && !busy(state) && !state.onb;
}

const NOTICE_MS = 190;

export function offerActions(ctx: Ctx): Pick<Actions, "pickUpOffer" | "hideNotice" | "toggleNotice"> {
  const { store, timers, hooks, marks } = ctx;
  const a = () => ctx.actions;

  function acknowledge(offer: Offer) {
    void api.acknowledgeBatches(offer.batches);
    a().showToast(t("Your rules moved some folders to the Trash"), {
      label: t("Show"),
      act: () => hooks.openHistory("", "all"),
    });
  }

  // Opens the sheet the offer names, first match wins: report items, worktrees, sessions.
  function open(offer: Offer): boolean {
    const s = store.get();
    const report = s.report!;
    const fresh = (p: string) => !Object.hasOwn(s.removed, p);
    const items = new Set(folderItems(report).map((i) => i.path));
    const paths = (offer.paths ?? []).filter((p) => items.has(p) && fresh(p));
    if (paths.length > 0) {
      a().switchTab("storage");
      openClean(ctx, paths);
      return true;
    }
    const trees = new Set(report.worktrees.map((w) => w.path));
    const worktrees = (offer.worktrees ?? []).filter((p) => trees.has(p) && fresh(p));
    if (worktrees.length > 0) {
      a().switchTab("worktrees");
      openCleanup(ctx, worktrees.length === 1 ? "wt" : "tidy", worktrees);
      return true;
    }
    const folders = new Set(report.projects.map((p) => p.folder));
    const sessions = (offer.sessions ?? []).filter((p) => folders.has(p) && fresh(p));
    if (sessions.length === 0) return false;
    a().switchTab("sessions");
    openCleanup(ctx, "purge", sessions);
    return true;
  }

  // Acknowledges its batches, then opens its sheet while it still fits the held report.
  function show(offer: Offer) {
    if (offer.batches?.length) acknowledge(offer);
    if (store.get().report?.generated_at_ms !== offer.scan_at_ms) return;
    if (!open(offer) || offer.source !== "agent") return;
    const sheet = store.get().sheet;
    if (isCleanupSheet(sheet)) store.set({ sheet: { ...sheet, agent: offer.label || t("an agent") } });
  }

  return {
    // The program hands an offer out once, so one that meets a sheet, a scan or a clean-up
    // started while it was asked for is held and shown once nothing is in the way (the
    // watchers look); it goes only when it no longer fits the report. A held offer is shown
    // before another is asked for.
    async pickUpOffer() {
      if (!offerCanShow(store.get())) return;
      const held = marks.heldOffer;
      marks.heldOffer = null;
      let offer = held;
      if (offer === null) {
        const r = await api.takeOffer();
        offer = r.ok ? r.value : null;
      }
      if (!offer) return;
      if (offerCanShow(store.get())) show(offer);
      else marks.heldOffer = offer;
    },
    hideNotice(kind) {
      if (store.get().noticeOpen) {
        store.set({ noticeOpen: false });
        timers.set("notice", NOTICE_MS, () => a().hideNotice(kind));
        return;
      }
      const noticeHidden = { ...store.get().noticeHidden, [kind]: true };
      store.set(kind === "interrupted" ? { noticeHidden, recovered: [] } : { noticeHidden });
    },
    toggleNotice() {
      const s = store.get();
      const open = !s.noticeOpen;
      store.set({ noticeOpen: open });
      if (open && s.recovered.length > 0 && s.history === null) hooks.loadHistory();
    },
  };
}
