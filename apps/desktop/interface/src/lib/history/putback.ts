// Putting items back from the Trash, one after another, and what the toast says of it: what came
// back, and how many did not, with the program's reason when they share one; and whether anything
// of a clean-up is still in the Trash.
import { api } from "../commands";
import { lastComponent, parentFolder } from "../format";
import { translate, translatePlural } from "../i18n";
import { placeLabel, type NamingContext } from "../items/naming";
import { groupHistory } from "./model";
import { putBackWhyText } from "./why";

// One put-back that left its item in the Trash: the operation it was to undo, and why.
export interface Refusal {
  operationId: number;
  why: string;
}

export interface PutBackRun {
  // The operations put back, with the original place each came back to.
  back: { operationId: number; target: string }[];
  refused: Refusal[];
}

// Puts back the moves `operationIds`, in order, never two at once. A put-back that did not
// succeed is a refusal with the program's message: the outcome's, or the command's error.
export async function restoreEach(operationIds: readonly number[]): Promise<PutBackRun> {
  const out: PutBackRun = { back: [], refused: [] };
  for (const operationId of operationIds) {
    const r = await api.restore(operationId);
    if (r.ok && r.value.status === "succeeded") out.back.push({ operationId, target: r.value.target });
    else out.refused.push({ operationId, why: r.ok ? r.value.message : r.error });
  }
  return out;
}

// The toast after a put-back, and whether it tells of a failure (then it shows no success mark).
export function putBackToast(run: PutBackRun, context: NamingContext): { text: string; failed: boolean } {
  const refused = run.refused.length;
  if (refused === 0) return { text: backText(run.back.map((b) => b.target), context), failed: false };
  const whys = new Set(run.refused.map((r) => putBackWhyText(r.why)));
  const [why] = whys;
  const notBack =
    whys.size === 1
      ? translatePlural(refused, "{n} item couldn’t be put back: {why}", "{n} items couldn’t be put back: {why}", { why })
      : translatePlural(refused, "{n} item couldn’t be put back", "{n} items couldn’t be put back");
  const text = run.back.length > 0 ? `${backText(run.back.map((b) => b.target), context)} · ${notBack}` : notBack;
  return { text, failed: true };
}

// What came back: the one item with its place, else how many.
function backText(targets: readonly string[], context: NamingContext): string {
  if (targets.length === 0) return translate("Nothing could be put back. It may be gone from the Trash.");
  if (targets.length === 1) {
    const target = targets[0];
    return translate("Put back {name} in {place}", { name: lastComponent(target), place: placeLabel(parentFolder(target), context) });
  }
  return translatePlural(targets.length, "Put back {n} item from the Trash", "Put back {n} items from the Trash");
}

// The rows the history is read in when the interface asks for it, as the history sheet does.
const HISTORY_ROWS = 500;

// How many of the moves `operationIds` still lie in the Trash, as the journal and the Trash tell
// it now (not put back, not emptied, not gone); 0 when the history can't be read.
export async function stillInTrash(operationIds: readonly number[]): Promise<number> {
  if (operationIds.length === 0) return 0;
  const r = await api.history(HISTORY_ROWS);
  if (!r.ok || !Array.isArray(r.value)) return 0;
  const wanted = new Set(operationIds);
  return groupHistory(r.value).reduce((n, run) => n + run.items.filter((item) => item.canPut && wanted.has(item.entry.id)).length, 0);
}
