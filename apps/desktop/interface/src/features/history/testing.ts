// Test helpers: journal rows and the page's store (with the history hooks) over a scripted bridge.
import type { MainStore } from "../../lib/store";
import { settingsOf } from "../../lib/store/testing/fixtures";
import { installScripted, settle, type Auto, type Scripted } from "../../lib/store/testing/scripted";
import { createPageStore } from "./hooks";

export { entry } from "../../lib/history/testing";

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
