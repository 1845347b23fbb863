// The clean-up sheet's kinds: what each sends to the planner, how its rows are named, and the
// texts that depend only on its noun.
import { t, translatePlural, type Key } from "../../lib/i18n";
import type { Item } from "../../lib/items";
import { placeLabel, namingContext, toolName } from "../../lib/items";
import { deviceItemLabel } from "../../lib/format/devices";
import { lastComponent } from "../../lib/format/paths";
import type { ItemKind, Preview, ScanReport, Selection } from "../../lib/records";
import type { Sheet, Verdict } from "../../lib/store";

export type CleanupKind = "clean" | "tidy" | "wt" | "purge" | "archive" | "stop" | "tool" | "emu";

// Kinds whose review items are included or left out one by one in the sheet itself.
export const ACK_KINDS: ReadonlySet<string> = new Set(["purge", "archive", "stop", "tool", "emu"]);
// Kinds whose confirmation is held for 1.2 s whatever the method.
const ALWAYS_HELD: ReadonlySet<string> = new Set(["purge", "tool"]);
export const HOLD_MS = 1200;

// The sheet record as the clean-up flow reads it.
export interface CleanupSheet extends Sheet {
  kind: CleanupKind;
  ids: string[];
  phase: "check" | "confirm";
  checkStart?: number;
  method: "trash" | "delete";
  more: boolean;
  preview: Preview | null;
  base: Preview | null;
  error: string | null;
  req?: number;
  ack: string[];
  agent?: string | null;
  // The list of left-out items open (open at first in the acknowledging kinds).
  outOpen?: boolean;
}

export function needsHold(sheet: Pick<CleanupSheet, "kind" | "method">): boolean {
  return ALWAYS_HELD.has(sheet.kind) || ((sheet.kind === "clean" || sheet.kind === "emu") && sheet.method === "delete");
}

// One row of the sheet: an id as the views and the planner know it.
export interface Row {
  id: string;
  // The path the planner reports the row's action under.
  path: string;
  name: string;
  ctx: string;
  verdict: Verdict;
  bytes: number | null;
  // The worktree's assessed operation (worktree kinds).
  op?: "remove" | "prune" | "repair";
  // The item's own selection kind and kind (`clean`).
  selKind?: string;
  itemKind?: string;
  pid?: number;
}

const VERDICT_OF: Record<string, Verdict> = { safe: "ready", review: "review", blocked: "blocked", unknown: "unknown" };
const verdictOf = (risk: string | null | undefined, missing: Verdict): Verdict => (risk ? (VERDICT_OF[risk] ?? missing) : missing);

const WORKTREE_OPS: Record<string, "remove" | "prune" | "repair"> = {
  remove_worktree: "remove",
  prune_worktree_metadata: "prune",
  repair_worktree: "repair",
};

// The tool label of a tool entry: by its id's prefix, then by its tool.
export function toolLabel(entry: { id: string; tool: string }): string {
  const { id, tool } = entry;
  if (id.startsWith("git:lfs:")) return t("Git LFS files");
  if (id.startsWith("docker:volume:")) return t("Docker volume");
  if (tool === "git") return t("git branch");
  if (tool === "docker") return t("Docker");
  if (tool === "rustup") return t("Rust toolchain");
  if (id.startsWith("simulator:runtime:")) return t("Simulator runtime");
  if (id.startsWith("simulator:erase:")) return t("Simulator: erase content and settings");
  if (tool === "simulator") return t("Simulator");
  if (id.startsWith("xcode:app:")) return t("Old Xcode");
  if (tool === "xcode") return t("Xcode simulators");
  if (id === "go:cache") return t("Go build cache");
  if (id.startsWith("conda:env:")) return t("conda environment");
  const byTool: Record<string, Key> = {
    go: "Go module cache",
    brew: "Old Homebrew versions",
    conda: "conda packages",
    ollama: "Ollama model",
    codex: "Codex sessions",
    opencode: "OpenCode sessions",
    phone: "App on a phone",
  };
  return Object.hasOwn(byTool, tool) ? t(byTool[tool]) : toolName(tool);
}

// The items of a list by id, made once per list: a sheet of thousands of items looks each one up.
const itemIndexes = new WeakMap<readonly Item[], Map<string, Item>>();
function itemIndex(items: readonly Item[]): Map<string, Item> {
  let index = itemIndexes.get(items);
  if (!index) {
    index = new Map();
    // The first item of an id, as a search from the start would find it.
    for (const item of items) if (!index.has(item.id)) index.set(item.id, item);
    itemIndexes.set(items, index);
  }
  return index;
}

// The rows of the last call, given again for the same arguments: the sheet asks for them at every
// frame of its check and at every redraw.
let lastRows: { kind: string; ids: readonly string[]; report: ScanReport | null; items: readonly Item[]; rows: Row[] } | null = null;

// The rows of a sheet of `kind` over `ids`, from the report and the current item list. The same
// arguments give the same list (not to be changed by the caller).
export function rowsOf(kind: string, ids: readonly string[], report: ScanReport | null, items: readonly Item[]): Row[] {
  const last = lastRows;
  if (last && last.kind === kind && last.ids === ids && last.report === report && last.items === items) return last.rows;
  const rows = makeRows(kind, ids, report, items);
  lastRows = { kind, ids, report, items, rows };
  return rows;
}

function makeRows(kind: string, ids: readonly string[], report: ScanReport | null, items: readonly Item[]): Row[] {
  const naming = report ? namingContext(report) : null;
  const place = (path: string) => (naming ? placeLabel(path, naming) : lastComponent(path));
  const byId = kind === "clean" ? itemIndex(items) : null;
  return ids.map((id): Row => {
    switch (kind) {
      case "clean": {
        const item = byId!.get(id);
        return {
          id,
          path: id,
          name: item?.name || lastComponent(id),
          ctx: item?.ctx ?? "",
          verdict: item?.verdict ?? "ready",
          bytes: item?.bytes ?? 0,
          selKind: item?.selKind,
          itemKind: item?.kind,
        };
      }
      case "stop": {
        const p = report?.orphans.find((o) => String(o.pid) === id);
        const ctx = p ? (p.ports.length > 0 ? p.ports.map((n) => `:${n}`).join(" ") : p.cwd ? place(p.cwd) : "") : "";
        return {
          id,
          path: p?.assessment?.target || id,
          name: p ? `${p.name} (${p.pid})` : id,
          ctx,
          verdict: verdictOf(p?.assessment?.risk, "ready"),
          bytes: null,
          pid: Number(id),
        };
      }
      case "tool": {
        // The planner is sent the entry's id but reports the action under the entry's path.
        const e = report?.tools?.find((x) => x.id === id);
        // The planner reports a tool item under its folder (a branch under its repository),
        // and under its id only when it has none.
        return {
          id,
          path: e?.path ?? id,
          name: e?.label || id,
          ctx: e ? toolLabel(e) : "",
          verdict: verdictOf(e?.assessment?.risk, "review"),
          bytes: e?.bytes ?? 0,
        };
      }
      case "emu": {
        const d = report?.device_items.find((x) => x.path === id);
        return {
          id,
          path: id,
          name: deviceItemLabel(report, id),
          ctx: t("Android emulator"),
          verdict: verdictOf(d?.assessment?.risk, "review"),
          bytes: d?.bytes ?? 0,
        };
      }
      case "purge":
      case "archive": {
        const p = report?.projects.find((x) => x.folder === id);
        const moved = p?.possibly_moved_to ?? null;
        return {
          id,
          path: id,
          name: place(id),
          ctx: moved ? t("may have moved to {place}", { place: place(moved) }) : translatePlural(p?.sessions ?? 0, "{n} session", "{n} sessions"),
          verdict: moved ? "review" : "ready",
          bytes: p?.bytes ?? 0,
        };
      }
      default: {
        const w = report?.worktrees.find((x) => x.path === id);
        const op = WORKTREE_OPS[w?.assessment?.operation ?? ""] ?? "remove";
        return {
          id,
          path: id,
          name: lastComponent(id),
          ctx: t(op),
          verdict: verdictOf(w?.assessment?.risk, "ready"),
          bytes: null,
          op,
        };
      }
    }
  });
}

// The risk marks of purge and archive rows: info when nothing is in doubt.
export function rowMark(kind: string, row: Row): string {
  if ((kind === "purge" || kind === "archive") && row.verdict === "ready") return "g-info";
  return `g-${row.verdict}`;
}

const SELECTION_KIND: Record<string, ItemKind> = {
  tidy: "worktree",
  wt: "worktree",
  purge: "claude_project",
  archive: "claude_archive",
  stop: "process",
  tool: "tool",
  emu: "emulator",
};

// The selection a sheet sends to the planner, one entry per row.
export function selectionOf(sheet: Pick<CleanupSheet, "kind" | "ack">, rows: readonly Row[], inc: Readonly<Record<string, boolean>>): Selection[] {
  return rows.map((row) => {
    if (sheet.kind === "clean") {
      return { path: row.id, kind: (row.selKind ?? "artifact") as ItemKind, acknowledge_review: row.verdict === "review" && inc[row.id] === true };
    }
    const acknowledge =
      sheet.kind === "tidy" ? false : sheet.kind === "wt" ? row.verdict === "review" : sheet.ack.includes(row.id);
    const selection: Selection = { path: sheet.kind === "tool" ? row.id : row.path, kind: SELECTION_KIND[sheet.kind], acknowledge_review: acknowledge };
    if (sheet.kind === "stop") selection.pid = row.pid;
    return selection;
  });
}

// The noun's texts: the check title, and the list's show and hide buttons.
type Pair = readonly [string, string];
interface Noun {
  check: Pair;
  show: Pair;
  hide: Key;
}
const NOUNS: Record<string, Noun> = {
  item: { check: ["Checking {n} item again", "Checking {n} items again"], show: ["Show {n} item", "Show {n} items"], hide: "Hide items" },
  folder: { check: ["Checking {n} folder again", "Checking {n} folders again"], show: ["Show {n} folder", "Show {n} folders"], hide: "Hide folders" },
  worktree: {
    check: ["Checking {n} worktree again", "Checking {n} worktrees again"],
    show: ["Show {n} worktree", "Show {n} worktrees"],
    hide: "Hide worktrees",
  },
  process: {
    check: ["Checking {n} process again", "Checking {n} processes again"],
    show: ["Show {n} process", "Show {n} processes"],
    hide: "Hide processes",
  },
  tool: {
    check: ["Asking the tool again about {n} item", "Asking the tools again about {n} items"],
    show: ["Show {n} item", "Show {n} items"],
    hide: "Hide items",
  },
};
const NOUN_OF: Record<string, string> = {
  clean: "item",
  emu: "item",
  purge: "folder",
  archive: "folder",
  tidy: "worktree",
  wt: "worktree",
  stop: "process",
  tool: "tool",
};

const plural = (n: number, pair: Pair) => translatePlural(n, pair[0] as never, pair[1] as never, { n });
const nounOf = (kind: string) => NOUNS[NOUN_OF[kind] ?? "item"];
export const checkTitle = (kind: string, n: number) => plural(n, nounOf(kind).check);
export const showText = (kind: string, n: number) => plural(n, nounOf(kind).show);
export const hideText = (kind: string) => t(nounOf(kind).hide);

// What the next install downloads again when both go: an installed folder and the caches it
// would fill itself from.
const PAIRS: readonly (readonly [string, readonly string[]])[] = [
  ["node_modules", ["npm cache", "Yarn cache", "Bun cache", "pnpm store"]],
  ["target", ["Cargo registry"]],
  [".venv", ["pip cache", "uv cache"]],
  [".build", ["SwiftPM cache"]],
];

// The first pair found among the rows: the folder's name and the matching caches joined by ", ".
export function downloadAgainPair(rows: readonly Pick<Row, "name" | "itemKind">[]): { what: string; cache: string } | null {
  const has = (name: string) => rows.some((r) => r.name === name || r.itemKind === name);
  for (const [what, caches] of PAIRS) {
    if (!has(what)) continue;
    const found = caches.filter(has);
    if (found.length > 0) return { what, cache: found.join(", ") };
  }
  return null;
}

// The rows whose path the plan holds, in the sheet's order; before a plan, all rows.
export function plannedRows(rows: readonly Row[], preview: Preview | null, prefer?: (row: Row) => boolean): Row[] {
  if (!preview) return [...rows];
  const planned = new Set(pairRows(rows, preview.actions, prefer));
  return rows.filter((r) => planned.has(r));
}

// The row of each of the planner's `entries` (its actions, its left-out items or the outcomes of
// its actions), or undefined. Several rows may share a path (two branches of one repository, two
// processes of one program); the planner keeps the order it was sent in within each list, so each
// entry takes the first row of its path that no earlier entry took, a row `prefer` holds first
// (when those rows are split between the actions and the left-out items, the ones included
// anyway are the actions).
export function pairRows(rows: readonly Row[], entries: readonly { path: string }[], prefer: (row: Row) => boolean = () => true): (Row | undefined)[] {
  // The rows of each path, in order, each path's list shortened as its rows are taken: a plan of
  // thousands is paired in one pass over each list.
  const byPath = new Map<string, Row[]>();
  for (const r of rows) {
    const same = byPath.get(r.path);
    if (same) same.push(r);
    else byPath.set(r.path, [r]);
  }
  return entries.map((entry) => {
    const free = byPath.get(entry.path);
    if (!free || free.length === 0) return undefined;
    const at = free.findIndex(prefer);
    return free.splice(at < 0 ? 0 : at, 1)[0];
  });
}

// Whether a row is planned rather than left out, as far as the sheet itself knows.
export const includedRow = (sheet: Pick<CleanupSheet, "ack">) => (row: Row) => row.verdict !== "review" || sheet.ack.includes(row.id);

// The record with every field the sheet reads, for one opened with fewer.
export function asCleanupSheet(sheet: Sheet): CleanupSheet {
  const s = sheet as Partial<CleanupSheet> & Sheet;
  return {
    ...s,
    kind: s.kind as CleanupKind,
    ids: Array.isArray(s.ids) ? s.ids : [],
    phase: s.phase === "confirm" ? "confirm" : "check",
    method: s.method === "delete" ? "delete" : "trash",
    more: s.more === true,
    preview: s.preview ?? null,
    base: s.base ?? null,
    error: typeof s.error === "string" ? s.error : null,
    ack: Array.isArray(s.ack) ? s.ack : [],
  };
}
