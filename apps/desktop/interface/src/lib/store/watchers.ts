// What runs after every change of the store: the automatic report, the usage load, the insights
// reload on a new report, the offer 400 ms after a sheet closes, a held offer once nothing is in
// the way, and the watchers other views add.
import { api } from "../commands";
import type { Ctx } from "./context";
import { offerCanShow } from "./offers";
import type { State } from "./state";

const OFFER_AFTER_SHEET_MS = 400;
const OFFER_TIMER = "offer";

export function watch(ctx: Ctx): () => void {
  return ctx.store.subscribe(() => {
    const state = ctx.store.get();
    void ctx.actions.reloadAutoReport();
    void ctx.actions.loadUsage();
    insightsOnNewReport(ctx, state);
    offerAfterSheet(ctx, state);
    heldOffer(ctx, state);
    for (const w of ctx.hooks.watchers) w(state);
  });
}

function insightsOnNewReport(ctx: Ctx, state: State) {
  if (state.report === ctx.marks.seenReport) return;
  ctx.marks.seenReport = state.report;
  if (state.report !== null && state.page === "analytics") void ctx.actions.loadInsights();
}

function offerAfterSheet(ctx: Ctx, state: State) {
  const open = state.sheet !== null;
  if (ctx.marks.sheetWasOpen && !open) {
    ctx.timers.set(OFFER_TIMER, OFFER_AFTER_SHEET_MS, () => void ctx.actions.pickUpOffer());
  }
  ctx.marks.sheetWasOpen = open;
}

// A held offer is shown once nothing is in the way; after a sheet, when the offer's own wait ends.
function heldOffer(ctx: Ctx, state: State) {
  if (ctx.marks.heldOffer === null || ctx.timers.pending(OFFER_TIMER) || !offerCanShow(state)) return;
  void ctx.actions.pickUpOffer();
}

// The usage of the held report, loaded once per report while the Sessions tab or the Analytics
// page is shown; a failed load is tried again on the next change.
export async function loadUsage(ctx: Ctx): Promise<void> {
  const { store, marks } = ctx;
  const s = store.get();
  const shown = s.tab === "sessions" || s.page === "analytics";
  // A report refreshed in place (running sessions, emulator apps) keeps its scan time and its usage.
  const scanAt = s.report?.generated_at_ms ?? null;
  if (scanAt === null || !shown || scanAt === marks.usageFor || marks.usageLoading) return;
  marks.usageFor = scanAt;
  marks.usageLoading = true;
  const r = await api.sessionUsage();
  marks.usageLoading = false;
  if (r.ok) store.set({ usage: r.value });
  else marks.usageFor = null;
}
