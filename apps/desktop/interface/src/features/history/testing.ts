// Test helpers: journal rows and the page's store (with the history hooks) over a scripted bridge.
import type { HistoryEntry } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { settingsOf } from "../../lib/store/testing/fixtures";
import { installScripted, settle, type Auto, type Scripted } from "../../lib/store/testing/scripted";
import { createPageStore } from "./hooks";

export const T0 = 1_760_000_000_000;

// A journal row: a clean-up's item moved to the Trash unless `fields` say otherwise.
export function entry(id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    kind: "clean_artifact",
    status: "succeeded",
    target: `/Users/u/code/app${id}/node_modules`,
    message: "moved to the Trash; space is freed when the Trash is emptied",
    bytes: 1_000_000,
    freed_bytes: 0,
    trashed_to: `/Users/u/.Trash/node_modules ${id}`,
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
    ...fields,
  };
}

export interface Page extends MainStore {
  bridge: Scripted;
}

const pages: Page[] = [];

export async function page(auto: Auto = {}): Promise<Page> {
  const answers: Auto = {
    discard_all_previews: null,
    get_settings: settingsOf(),
    last_report: null,
    recovery_notices: [],
    system_language: "en",
    policy: { managed: { allow_permanent_delete: null }, settings_error: null },
    macos_version: "15.1",
    take_offer: null,
    session_usage: {},
    copy_text: null,
    ...auto,
  };
  // A command given as undefined waits for the test instead.
  for (const [name, answer] of Object.entries(answers)) if (answer === undefined) delete answers[name];
  const bridge = installScripted(answers);
  const main = createPageStore();
  await main.actions.startUp();
  await settle();
  const p = { ...main, bridge };
  pages.push(p);
  return p;
}

export function endPages(): void {
  for (const p of pages.splice(0)) {
    p.dispose();
    p.bridge.remove();
  }
}
