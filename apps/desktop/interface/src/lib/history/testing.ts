// Test helpers: journal rows as the journal hands them to the page.
import type { HistoryEntry } from "../records";

export const T0 = 1_760_000_000_000;

// A journal row: a clean-up's item moved to the Trash unless `fields` say otherwise.
export function entry(id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    kind: "clean_artifact",
    status: "succeeded",
    target: `/home/dev/code/app${id}/node_modules`,
    message: "moved to the Trash; space is freed when the Trash is emptied",
    bytes: 1_000_000,
    freed_bytes: 0,
    trashed_to: `/home/dev/.Trash/node_modules (Quorvel ${id})`,
    at_ms: T0 + id,
    batch: 1,
    disposal: "trash",
    restores: null,
    in_trash: true,
    empties: null,
    touched: null,
    space: null,
    source: "manual",
    seen: true,
    recovery_ref: null,
    repository: null,
    branch: null,
    label: null,
    was: null,
    archived: false,
    back_in_place: null,
    ...fields,
  };
}
