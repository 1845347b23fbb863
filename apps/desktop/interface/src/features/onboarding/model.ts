// The first run worked out without React: the welcome screen's demonstration bubbles and their
// scatter, the picked folders, their notes, and whether a picked folder is one the system guards.
import { displayPath } from "../../lib/format/paths";
import { translate as t, translatePlural } from "../../lib/i18n/translate";
import type { RootSuggestion } from "../../lib/records";
import { fnv1a } from "../../lib/stage/hash";
import { VERDICTS, type Verdict } from "../../lib/store/state";

export interface DemoBubble {
  id: string;
  verdict: Verdict;
  bytes: number;
  // Its place among all demonstration bubbles, which sets its fade-in.
  index: number;
}

const DEMO_MB: Readonly<Record<Verdict, readonly number[]>> = {
  ready: [2300, 984, 984, 860, 668, 520, 410, 330, 260, 236, 188, 176, 148, 142, 140, 126, 98, 96, 92, 88, 72, 58, 54, 36, 14, 1],
  review: [9900, 240, 214, 212, 168, 150, 96, 72, 64, 64, 46, 38, 38, 28, 22, 21, 18, 18, 12, 9, 6, 6, 5, 4, 4, 3, 2, 1],
  blocked: [9400, 4300, 58, 32],
  unknown: [212, 184],
};

// Every demonstration bubble, pile after pile; ids are the verdict and the index in its pile.
export const DEMO_BUBBLES: readonly DemoBubble[] = VERDICTS.flatMap((v) => DEMO_MB[v].map((mb, i) => ({ id: `${v}-${i}`, verdict: v, bytes: mb * 1_000_000 }))).map(
  (b, index) => ({ ...b, index }),
);

export const GATHER_AFTER_MS = 900;
export const REGATHER_AFTER_MS = 700;

// Where a bubble starts before the piles gather it, in the stage's 1000 × 440 units, and how far
// into its cycle its wobble starts.
export function chaos(id: string): { x: number; y: number; wobbleMs: number } {
  const h = fnv1a("chaos" + id);
  return { x: 70 + (h % 860), y: 50 + ((h >>> 11) % 340), wobbleMs: h % 5000 };
}

export function fadeInDelay(index: number): number {
  return 80 + 12 * index;
}

// How long after the gathering starts a bubble sets off: by its pile, then by its index within it.
// The stage's group bubble, whose id ends in no index, sets off with its pile.
export function gatherDelay(bubble: Pick<DemoBubble, "id" | "verdict">): number {
  const within = Number(bubble.id.slice(bubble.id.lastIndexOf("-") + 1));
  return 120 * VERDICTS.indexOf(bubble.verdict) + (Number.isInteger(within) ? 26 * (within % 9) : 0);
}

// The pick list with `paths` added: trailing "/" cut, empty paths and those already picked left
// out, the rest appended in their order.
export function addPicked(pick: readonly string[], paths: readonly string[]): string[] {
  const next = [...pick];
  for (const raw of paths) {
    const path = raw.replace(/\/+$/, "");
    if (path !== "" && !next.includes(path)) next.push(path);
  }
  return next;
}

// The note beside a picked or suggested path: its repositories, else its projects, when it was
// suggested; else "folder".
export function pickNote(path: string, suggest: readonly RootSuggestion[] | null): string {
  const found = suggest?.find((s) => s.path === path);
  if (!found) return t("folder");
  const repositories = Number(found.repositories ?? 0);
  if (repositories > 0) return translatePlural(repositories, "{n} repository", "{n} repositories");
  return translatePlural(Number(found.projects ?? 0), "{n} project", "{n} projects");
}

const GUARDED = ["Desktop", "Documents", "Downloads"] as const;
type Guarded = (typeof GUARDED)[number];

// Which of the home folder's Desktop, Documents and Downloads the first such picked path lies in.
export function guardedFolder(pick: readonly string[]): Guarded | null {
  for (const path of pick) {
    const shown = displayPath(path);
    const found = GUARDED.find((name) => shown === `~/${name}` || shown.startsWith(`~/${name}/`));
    if (found) return found;
  }
  return null;
}

// The permission sheet's name for the guarded folder.
export function guardedName(folder: Guarded | null): string {
  if (folder === "Documents") return t("Documents folder");
  if (folder === "Downloads") return t("Downloads folder");
  return t("Desktop folder");
}
