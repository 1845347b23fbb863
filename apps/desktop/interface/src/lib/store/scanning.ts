// Scans: numbered so that only the current one's progress, reply and failure are taken, and two
// marks that carry a scan across another (a scan asked for; a quiet rescan due).
import { api } from "../commands";
import { formatSize } from "../format/size";
import { translate as t } from "../i18n/translate";
import { listen } from "../ipc";
import type { ItemEntry, RiskClass, ScanProgress, ScanReport } from "../records";
import type { Actions, Ctx, ScanOptions } from "./context";
import { giveCue } from "./navigation";
import { isCleanupSheet, VERDICTS, type ScanRecord, type Verdict } from "./state";

const STAGES = ["agents", "repositories", "git_status", "processes", "measuring", "assessing"];

// The progress fraction of one payload: assessing fills 0.35 to 1 by its count, the stages before
// it the middle of their fifth of 0.35 each, any other stage 0.04.
export function progressFraction(p: Pick<ScanProgress, "stage" | "done" | "total">): number {
  const at = STAGES.indexOf(p.stage);
  if (p.stage === "assessing") return p.total > 0 ? 0.35 + (0.65 * p.done) / p.total : 0.35;
  if (at >= 0) return (0.35 * (at + 0.5)) / 5;
  return 0.04;
}

export function verdictOf(risk: RiskClass | string): Verdict {
  return risk === "safe" ? "ready" : (risk as Verdict);
}

function newScan(first: boolean, quiet: boolean): ScanRecord {
  const found = Object.fromEntries(VERDICTS.map((v) => [v, { items: 0, bytes: 0 }])) as ScanRecord["found"];
  return { stage: null, progress: 0, first, quiet, found, items: [] };
}

// The report's folder items a clean-up selection may name.
export function folderItems(report: ScanReport): ItemEntry[] {
  return [...report.artifacts, ...report.scratch, ...(report.caches ?? []), ...(report.leftovers ?? [])];
}

type ScanActions =
  | "runScan"
  | "startScan"
  | "stopScan"
  | "applyScanProgress"
  | "takeReport"
  | "rescanQuietly"
  | "afterCleanup";

export function scanActions(ctx: Ctx): Pick<Actions, ScanActions> {
  const { store, marks } = ctx;
  const a = () => ctx.actions;
  const current = (no: number) => marks.scanSeq === no;

  async function runScan({ quiet = false, user = false }: ScanOptions = {}) {
    const s = store.get();
    if (s.scan !== null) {
      if (quiet) return;
      if (s.scan.quiet) askOverQuietScan(user);
      else a().stopScan();
      return;
    }
    if (s.sweep !== null) return;
    const no = ++marks.scanSeq;
    marks.stoppedByUser = false;
    const first = s.report === null;
    if (!quiet && isCleanupSheet(s.sheet)) {
      a().discardPlan(s.sheet.preview);
      a().discardPlan(s.sheet.base);
    }
    const quietPatch = { scan: newScan(first, quiet), scanError: null, hover: null };
    store.set(quiet ? quietPatch : { ...quietPatch, pop: null, sheet: null, focus: null, find: null, done: null });
    const unlisten = await listen("scan-progress", (payload) => {
      if (current(no)) a().applyScanProgress(payload);
    });
    const reply = await api.startScan(user && !quiet);
    if (current(no)) {
      // The report first: what waits for the scan to end (a held offer) then meets the new one.
      if (reply.ok) a().takeReport(reply.value, !quiet);
      store.set({ scan: null });
      if (!reply.ok) failed(reply.error, first, quiet);
    }
    unlisten();
    if (current(no)) followUp();
  }

  function failed(error: string, first: boolean, quiet: boolean) {
    if (marks.stoppedByUser) {
      a().showToast(t(first ? "Scan stopped. Nothing was changed." : "Scan stopped. Showing the earlier results."));
    } else if (quiet && error.toLowerCase().includes("cancel")) {
      marks.quietDue = true;
    } else {
      store.set({ scanError: error });
    }
  }

  // A scan asked for during the interface's own quiet rescan is the one that runs: the quiet scan
  // is cancelled without the user's stop (so no "Scan stopped" is said) and the asked scan
  // follows when it has ended.
  function askOverQuietScan(user: boolean) {
    marks.scanAsked = { user: user || marks.scanAsked?.user === true };
    void api.cancelScan();
  }

  // A scan asked for meanwhile wins over a quiet rescan that is due.
  function followUp() {
    if (marks.scanAsked) {
      const { user } = marks.scanAsked;
      marks.scanAsked = null;
      marks.quietDue = false;
      void runScan({ user });
    } else if (marks.quietDue) {
      marks.quietDue = false;
      void runScan({ quiet: true });
    }
  }

  return {
    runScan,
    startScan: () => runScan(),
    stopScan() {
      if (store.get().scan === null) return;
      marks.stoppedByUser = true;
      void api.cancelScan();
    },
    applyScanProgress(payload) {
      const scan = store.get().scan;
      if (scan === null || !payload || typeof payload !== "object") return;
      const found = { ...scan.found };
      for (const [risk, count] of Object.entries(payload.found ?? {})) {
        const verdict = verdictOf(risk);
        if (VERDICTS.includes(verdict) && typeof count === "object" && count) {
          found[verdict] = { items: count.items, bytes: count.bytes };
        }
      }
      const added = (payload.items ?? []).map((i) => ({ path: i.path, kind: i.kind, bytes: i.bytes, verdict: verdictOf(i.risk) }));
      const progress = Math.max(scan.progress, progressFraction(payload));
      store.set({ scan: { ...scan, found, items: added.length ? [...scan.items, ...added] : scan.items, stage: payload.stage, progress } });
    },
    takeReport(report, announce) {
      marks.autoPending = false;
      const items = folderItems(report);
      const paths = new Set(items.map((i) => i.path));
      const sel = Object.fromEntries(Object.entries(store.get().sel).filter(([path]) => paths.has(path)));
      store.set({ report, sel, removed: {}, inc: {}, exp: {}, flip: {}, wGone: {}, sGone: {}, stale: false, history: null });
      giveCue(ctx, "ov");
      if (!announce) return;
      const ready = items.filter((i) => i.assessment?.risk === "safe").reduce((sum, i) => sum + i.bytes, 0);
      a().showToast(t("Scan finished · {size} ready to clean", { size: formatSize(ready) }), null, "done");
    },
    rescanQuietly() {
      const scan = store.get().scan;
      if (scan === null) {
        void runScan({ quiet: true });
        return;
      }
      marks.quietDue = true;
      if (scan.quiet) void api.cancelScan();
    },
    afterCleanup() {
      const s = store.get();
      if (s.scan !== null || s.settings?.rescan_after_cleanup !== false) a().rescanQuietly();
      else store.set({ stale: true });
    },
  };
}
