// The content of the one open sheet, by its kind. The frame draws the scrim, the dialog, its name
// and width; each family of sheets lives in its own feature folder and is wired here by one line.
import type { ReactNode } from "react";
import type { Sheet } from "../lib/store";
import { onboardingOf } from "../features/onboarding/flow";
import { PermSheet } from "../features/onboarding/PermSheet";
import { SettingsSheet } from "../features/settings/SettingsSheet";
import type { ViewProps } from "./views";
import { CleanupSheet } from "../features/cleanup/CleanupSheet";
import { DiskSheet } from "../features/disk/DiskSheet";
import { HistorySheet, ResultSheet } from "../features/history/HistoryViews";
import { SearchSheet } from "../features/search/SearchSheet";

export function SheetBody({ sheet, main, state, items }: { sheet: Sheet } & ViewProps): ReactNode {
  switch (sheet.kind) {
    case "clean":
    case "tidy":
    case "wt":
    case "purge":
    case "archive":
    case "stop":
    case "tool":
    case "emu":
      return <CleanupSheet sheet={sheet} main={main} state={state} items={items} />;
    case "settings":
    case "lang":
    case "folders":
    case "rules":
    case "agents":
    case "integrations":
    case "keys":
      return <SettingsSheet main={main} state={state} sheet={sheet} />;
    case "perm":
      return <PermSheet main={main} state={state} flow={onboardingOf(main)} />;
    case "result":
      return <ResultSheet main={main} state={state} sheet={sheet} />;
    case "history":
      return <HistorySheet main={main} state={state} sheet={sheet} />;
    case "search":
      return <SearchSheet main={main} state={state} sheet={sheet} />;
    case "disk":
      return <DiskSheet main={main} state={state} />;
  }
  return null;
}
