// What the clean-up sheet draws, worked out from its record, the report and the item list.
import { formatSize } from "../../lib/format/size";
import { displayPath, lastComponent } from "../../lib/format/paths";
import { t, translatePlural } from "../../lib/i18n";
import type { Item } from "../../lib/items";
import { shortReasonText } from "../../lib/messages";
import type { PreviewAction, PreviewExcluded, Reason } from "../../lib/records";
import { permanentDeleteForbidden, type State } from "../../lib/store";
import { recreationLabel } from "../storage/recreation";
import { ACK_KINDS, checkTitle, downloadAgainPair, hideText, includedRow, needsHold, pairRows, plannedRows, rowMark, rowsOf, showText, type CleanupSheet, type Row } from "./kinds";

export type HeadIcon = "spin" | "trash" | "x" | "tidy" | "stop";

export interface Note {
  text: string;
  // The mark class before it ("g-ready", "g-review", "g-info"), none for a red note.
  mark: string | null;
  red?: boolean;
}

export interface ListRow {
  id: string;
  mark: string;
  name: string;
  ctx: string;
  size: string | null;
  // The button that leaves a planned review item out again (acknowledging kinds).
  leaveOut: boolean;
  notes: string[];
}

export interface LeftOutRow {
  id: string;
  mark: string;
  name: string;
  why: string;
  include: boolean;
}

export interface SheetModel {
  icon: HeadIcon;
  red: boolean;
  title: string;
  sub: string;
  notes: Note[];
  hold: boolean;
  button: string;
  enabled: boolean;
  waiting: boolean;
  // The method switch, where the kind has one and the check is over.
  method: { value: "trash" | "delete"; forbidden: boolean } | null;
  list: { show: string; hide: string; rows: ListRow[] } | null;
  leftOut: { open: boolean; rows: LeftOutRow[] } | null;
  check: boolean;
}

const REVIEW_NOTE = ["Includes {n} Review item you included anyway", "Includes {n} Review items you included anyway"] as const;
const reviewNote = (n: number): Note => ({ text: translatePlural(n, REVIEW_NOTE[0], REVIEW_NOTE[1]), mark: "g-review" });
const joinDot = (parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" · ");
const MARK_OF_RISK: Record<string, string> = { safe: "g-ready", review: "g-review", blocked: "g-blocked", unknown: "g-unknown" };

// The short text of an action's first review reason, else of its first reason that is not info.
function reviewReasonText(reasons: readonly Reason[], path: string): string {
  const r = reasons.find((x) => x.effect === "review") ?? reasons.find((x) => x.effect !== "info");
  return r ? shortReasonText(r, { path }) : "";
}

// Why the planner left an item out, in a few words.
export function shortWhy(why: string): string {
  if (why.includes("not acknowledged")) return t("needs Include anyway");
  if (["changed", "fingerprint", "new concern", "it is now"].some((w) => why.includes(w))) return t("it changed after the scan");
  if (why.includes("blocked")) return t("it is held for now");
  if (why.includes("unknown")) return t("not enough evidence");
  return why;
}

export function sheetModel(sheet: CleanupSheet, state: Pick<State, "report" | "policy" | "holding">, items: readonly Item[]): SheetModel {
  const kind = sheet.kind;
  const all = rowsOf(kind, sheet.ids, state.report, items);
  const plan = sheet.preview ?? sheet.base ?? null;
  const included = includedRow(sheet);
  const planned = plannedRows(all, plan, included);
  const n = planned.length;
  const bytes = plan ? plan.total_bytes : all.reduce((sum, r) => sum + (r.bytes ?? 0), 0);
  const size = formatSize(bytes);
  const hold = needsHold(sheet);
  const reviewActions = (plan?.actions ?? []).filter((x) => x.risk === "review").length;
  const waiting = sheet.preview === null && !sheet.error;
  const check = sheet.phase === "check";
  const enabled = sheet.phase === "confirm" && !!sheet.preview && sheet.preview.actions.length > 0;

  const base: Omit<SheetModel, "icon" | "red" | "title" | "sub" | "notes" | "button"> = {
    hold,
    enabled,
    waiting,
    check,
    method: (kind === "clean" || kind === "emu") && !check ? { value: sheet.method, forbidden: permanentDeleteForbidden(state.policy) } : null,
    list: null,
    leftOut: null,
  };
  base.list = all.length > 0 ? { show: showText(kind, (plan ? planned : all).length), hide: hideText(kind), rows: listRows(kind, planned, plan?.actions ?? [], included) } : null;
  const excluded = plan?.excluded ?? [];
  if (excluded.length > 0) base.leftOut = { open: sheet.outOpen ?? ACK_KINDS.has(kind), rows: leftOutRows(kind, excluded, all, (r) => !included(r)) };

  if (check) {
    return { ...base, icon: "spin", red: false, title: checkTitle(kind, all.length), sub: t("Making sure nothing changed since the scan"), notes: [], button: buttonText(sheet, false) };
  }
  const head = confirmTexts(sheet, planned, n, bytes, size, reviewActions, state.holding);
  if (sheet.preview && sheet.preview.actions.length === 0) {
    const lookFirst = ACK_KINDS.has(kind) && sheet.preview.excluded.some((x) => x.risk === "review");
    head.title = lookFirst ? t("Look at this first") : t("Nothing here can be cleaned now");
    head.sub = lookFirst ? t("Include it anyway below, or cancel.") : t("Everything changed since the scan. Scan again to see why.");
    head.notes = [];
  }
  if (sheet.error) head.notes = [{ text: sheet.error, mark: null, red: true }];
  return { ...base, ...head };
}

function confirmTexts(
  sheet: CleanupSheet,
  planned: readonly Row[],
  n: number,
  bytes: number,
  size: string,
  reviewActions: number,
  holding: boolean,
): Pick<SheetModel, "icon" | "red" | "title" | "sub" | "notes" | "button"> {
  const first = planned[0];
  const name = first?.name ?? "";
  const button = buttonText(sheet, holding, first?.op);
  const info = (text: string): Note => ({ text, mark: "g-info" });
  switch (sheet.kind) {
    case "clean": {
      const del = sheet.method === "delete";
      const notes: Note[] = del
        ? [{ text: t("Skips the Trash. These files are gone for good."), mark: null, red: true }]
        : [reviewActions > 0 ? reviewNote(reviewActions) : { text: t("Every item passed every check again"), mark: "g-ready" }];
      const second = secondCleanNote(planned);
      if (second) notes.push(second);
      return {
        icon: del ? "x" : "trash",
        red: del,
        title: del ? translatePlural(n, "Delete {n} item permanently", "Delete {n} items permanently") : translatePlural(n, "Move {n} item to Trash", "Move {n} items to Trash"),
        sub: `${size} · ${del ? t("this can’t be undone") : t("put it back anytime from History")}`,
        notes,
        button,
      };
    }
    case "emu": {
      const del = sheet.method === "delete";
      const boot = sheet.ids.every((id) => id.endsWith("/snapshots/default_boot"));
      const text = boot ? t("The next start is a cold boot, about a minute. Nothing else is lost.") : t("The emulator, its apps and their data go. Android Studio’s Device Manager makes a new one.");
      return {
        icon: del ? "x" : "trash",
        red: del,
        title: del ? t("Delete {name} permanently", { name }) : t("Move {name} to Trash", { name }),
        sub: `${size} · ${del ? t("this can’t be undone") : t("put it back anytime from History")}`,
        notes: [del ? { text, mark: null, red: true } : { text, mark: boot ? "g-info" : "g-review" }],
        button,
      };
    }
    case "tidy": {
      const count = (op: string) => planned.filter((r) => r.op === op).length;
      const removes = count("remove");
      const parts = [
        removes > 0 && t("{n} remove", { n: removes }),
        count("prune") > 0 && t("{n} prune", { n: count("prune") }),
        count("repair") > 0 && t("{n} repair", { n: count("repair") }),
        bytes > 0 && t("frees {size}", { size }),
      ];
      return {
        icon: "tidy",
        red: false,
        title: translatePlural(n, "Tidy up {n} worktree", "Tidy up {n} worktrees"),
        sub: joinDot(parts),
        notes: [
          info(
            removes > 0
              ? translatePlural(
                  removes,
                  "{n} worktree folder is removed with git. Branches are kept; HEAD is saved to a recovery ref first.",
                  "{n} worktree folders are removed with git. Branches are kept; HEAD is saved to a recovery ref first.",
                )
              : t("Only git records change. No files are deleted."),
          ),
        ],
        button,
      };
    }
    case "wt": {
      const op = first?.op ?? "remove";
      if (op === "remove") {
        const action = sheet.preview?.actions.find((x) => x.path === first?.path);
        const worst = action?.reasons.find((r) => r.effect !== "info") ?? action?.reasons[0];
        const why = worst ? `${shortReasonText(worst, { path: first!.path })}. ` : "";
        return {
          icon: "tidy",
          red: false,
          title: t("Remove {name}", { name }),
          sub: joinDot([t("removed with git"), bytes > 0 && t("frees {size}", { size })]),
          notes: [{ text: why + t("HEAD is saved to a recovery ref first."), mark: first?.verdict === "review" ? "g-review" : "g-info" }],
          button,
        };
      }
      return {
        icon: "tidy",
        red: false,
        title: op === "repair" ? t("Repair {name}", { name }) : t("Prune {name}", { name }),
        sub: op === "repair" ? t("Points it at its repository’s new place") : t("Its folder is already gone"),
        notes: [info(t("Only git records change. No files are deleted."))],
        button,
      };
    }
    case "tool": {
      let title: string;
      if (n === 1) {
        const ids = sheet.ids;
        if (ids.every((id) => id.startsWith("simulator:erase:"))) title = t("Erase {name}", { name });
        else if (ids.every((id) => id.startsWith("simulator:delete:") || id.startsWith("simulator:runtime:") || id === "simulator:unavailable")) title = t("Delete {name}", { name });
        else title = t("Clean {name}", { name });
      } else title = translatePlural(n, "Clean {n} item with its tool", "Clean {n} items with its tool");
      return {
        icon: "x",
        red: true,
        title,
        sub: joinDot([bytes > 0 && size, t("runs the tool’s own command")]),
        notes: [{ text: t("Docker, git, Xcode or rustup do it themselves. Nothing goes to the Trash, so History can’t put it back."), mark: null, red: true }],
        button,
      };
    }
    case "archive":
      return {
        icon: "trash",
        red: false,
        title: n === 1 ? t("Archive {name}", { name }) : translatePlural(n, "Archive {n} project", "Archive {n} projects"),
        sub: `${t("{size} of conversations", { size })} · ${t("memory stays")}`,
        notes: [
          info(t("Packed into one file in Quorvel's folder and checked, then moved to the Trash. claude --resume can't open them until you put them back from History.")),
          ...(reviewActions > 0 ? [reviewNote(reviewActions)] : []),
        ],
        button,
      };
    case "stop":
      return {
        icon: "stop",
        red: false,
        title: n === 1 ? t("Stop {name}", { name }) : translatePlural(n, "Stop {n} process", "Stop {n} processes"),
        sub: t("A request to quit is sent, like closing a terminal"),
        notes: [reviewActions > 0 ? reviewNote(reviewActions) : info(t("Unsaved work inside them may be lost. Nothing on disk is deleted."))],
        button,
      };
    case "purge":
      return {
        icon: "x",
        red: true,
        title: n === 1 ? t("Purge {name}", { name }) : translatePlural(n, "Purge {n} gone folder", "Purge {n} gone folders"),
        sub: `${t("{size} of Claude Code history", { size })} · ${t("runs claude purge")}`,
        notes: [{ text: t("Session files are removed for good."), mark: null, red: true }, ...(reviewActions > 0 ? [reviewNote(reviewActions)] : [])],
        button,
      };
  }
}

// The `clean` sheet's second note: the download-again warning, else what comes back how.
function secondCleanNote(planned: readonly Row[]): Note | null {
  const pair = downloadAgainPair(planned);
  if (pair) return { text: t("{what} and {cache} together: the next install downloads everything again", pair), mark: "g-review" };
  const counts = { rebuild: 0, reinstall: 0, download: 0 };
  for (const r of planned) {
    const label = recreationLabel({ selKind: r.selKind ?? "", kind: r.itemKind ?? "" });
    if (label) counts[label] += 1;
  }
  const parts = [
    counts.rebuild > 0 && t("{n} rebuilt locally", { n: counts.rebuild }),
    counts.reinstall > 0 && t("{n} reinstalled", { n: counts.reinstall }),
    counts.download > 0 && t("{n} downloaded again", { n: counts.download }),
  ];
  const text = joinDot(parts);
  return text ? { text, mark: "g-info" } : null;
}

function buttonText(sheet: CleanupSheet, holding: boolean, op?: Row["op"]): string {
  if (sheet.preview === null && !sheet.error) return t("Checking…");
  if (needsHold(sheet) && holding) return t("Keep holding…");
  switch (sheet.kind) {
    case "clean":
    case "emu":
      return sheet.method === "delete" ? t("Hold to delete") : t("Move to Trash");
    case "tidy":
      return t("Tidy up");
    case "wt":
      return op === "repair" ? t("Repair") : op === "prune" ? t("Prune") : t("Remove");
    case "tool":
      return t("Hold to run");
    case "archive":
      return t("Archive");
    case "stop":
      return t("Stop");
    case "purge":
      return t("Hold to purge");
  }
}

const PURGE_NOTES_SHOWN = 8;

function listRows(kind: string, planned: readonly Row[], actions: readonly PreviewAction[], prefer: (row: Row) => boolean): ListRow[] {
  const paired = pairRows(planned, actions, prefer);
  const byRow = new Map<Row, PreviewAction>();
  paired.forEach((row, i) => row && byRow.set(row, actions[i]));
  const sized = !["tidy", "wt", "stop"].includes(kind);
  const ack = ACK_KINDS.has(kind);
  const sizeOf = (r: Row) => byRow.get(r)?.bytes ?? r.bytes ?? 0;
  return [...planned]
    .sort((x, y) => sizeOf(y) - sizeOf(x))
    .map((r) => {
      const action = byRow.get(r);
      const review = ack && action?.risk === "review";
      let notes: string[] = [];
      if (kind === "purge" && action) {
        notes = action.notes.slice(0, PURGE_NOTES_SHOWN).map(displayPath);
        if (action.notes.length > PURGE_NOTES_SHOWN) notes.push(t("and {n} more", { n: action.notes.length - PURGE_NOTES_SHOWN }));
      }
      return {
        id: r.id,
        mark: review ? "g-review" : rowMark(kind, r),
        name: r.name,
        ctx: review && action ? reviewReasonText(action.reasons, r.path) : r.ctx,
        size: sized ? formatSize(sizeOf(r)) : null,
        leaveOut: review,
        notes,
      };
    });
}

function leftOutRows(kind: string, excluded: readonly PreviewExcluded[], rows: readonly Row[], prefer: (row: Row) => boolean): LeftOutRow[] {
  const ack = ACK_KINDS.has(kind);
  const paired = pairRows(rows, excluded, prefer);
  return excluded.map((x, i) => {
    const row = paired[i];
    const include = ack && x.risk === "review";
    return {
      id: row?.id ?? x.path,
      mark: MARK_OF_RISK[x.risk] ?? "g-unknown",
      name: row?.name || lastComponent(x.path),
      why: include ? reviewReasonText(x.reasons, x.path) : shortWhy(x.why),
      include,
    };
  });
}
