// The main window's store as the page uses it: the store's own actions, with every feature's
// hooks and extensions attached. The one place that lists them.
import { cleanupExtension } from "../features/cleanup/flow";
import { createPageStore } from "../features/history/hooks";
import { shortcutsExtension } from "../features/shortcuts/keymap";
import { defaultCleanSelection } from "../lib/items";
import type { Hooks, MainStore } from "../lib/store";

export function makePageStore(hooks: Partial<Hooks> = {}): MainStore {
  return createPageStore({ defaultCleanSelection, ...hooks }, [cleanupExtension, shortcutsExtension]);
}
