// Offers to clean (from a scheduled scan, the user's rules or an agent) and the recovery notices.
import { api } from "../commands";
import { translate as t } from "../i18n/translate";
import type { Offer } from "../records";
import type { Actions, Ctx } from "./context";
import { openClean, openCleanup } from "./events";
import { folderItems } from "./scanning";
import { busy, isCleanupSheet } from "./state";

const NOTICE_MS = 190;

export function offerActions(ctx: Ctx): Pick<Actions, "pickUpOffer" | "hideNotice" | "toggleNotice"> {
  const { store, timers, hooks } = ctx;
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

  return {
    async pickUpOffer() {
      const s = store.get();
      if (s.report === null || busy(s) || s.onb) return;
      const r = await api.takeOffer();
      const offer = r.ok ? r.value : null;
      if (!offer) return;
      if (offer.batches?.length) acknowledge(offer);
      const now = store.get();
      if (now.report?.generated_at_ms !== offer.scan_at_ms || busy(now)) return;
      if (!open(offer) || offer.source !== "agent") return;
      const sheet = store.get().sheet;
      if (isCleanupSheet(sheet)) store.set({ sheet: { ...sheet, agent: offer.label || t("an agent") } });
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
