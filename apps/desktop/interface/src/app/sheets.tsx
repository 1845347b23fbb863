// The content of the one open sheet, by its kind. The frame draws the scrim, the dialog, its name
// and width; each family of sheets lives in its own feature folder and is wired here by one line.
// Every family comes in its own script (./parts): until it has loaded the dialog stands empty.
import type { ReactNode } from "react";
import type { Sheet } from "../lib/store";
import { onboardingOf } from "../features/onboarding/flow";
import type { ViewProps } from "./views";
import { sheets, usePartReady, type Part } from "./parts";

function sheetPart(kind: Sheet["kind"]): Part<unknown> | null {
  switch (kind) {
    case "clean":
    case "tidy":
    case "wt":
    case "purge":
    case "archive":
    case "stop":
    case "tool":
    case "emu":
      return sheets.cleanup;
    case "settings":
    case "lang":
    case "folders":
    case "rules":
    case "agents":
    case "integrations":
    case "keys":
      return sheets.settings;
    case "perm":
      return sheets.perm;
    case "result":
    case "history":
      return sheets.history;
    case "search":
      return sheets.search;
    case "disk":
      return sheets.disk;
  }
  return null;
}

export function SheetBody({ sheet, main, state, items }: { sheet: Sheet } & ViewProps): ReactNode {
  usePartReady(sheetPart(sheet.kind));
  switch (sheet.kind) {
    case "clean":
    case "tidy":
    case "wt":
    case "purge":
    case "archive":
    case "stop":
    case "tool":
    case "emu": {
      const m = sheets.cleanup.get();
      return m && <m.CleanupSheet sheet={sheet} main={main} state={state} items={items} />;
    }
    case "settings":
    case "lang":
    case "folders":
    case "rules":
    case "agents":
    case "integrations":
    case "keys": {
      const m = sheets.settings.get();
      return m && <m.SettingsSheet main={main} state={state} sheet={sheet} />;
    }
    case "perm": {
      const m = sheets.perm.get();
      return m && <m.PermSheet main={main} state={state} flow={onboardingOf(main)} />;
    }
    case "result": {
      const m = sheets.history.get();
      return m && <m.ResultSheet main={main} state={state} sheet={sheet} />;
    }
    case "history": {
      const m = sheets.history.get();
      return m && <m.HistorySheet main={main} state={state} sheet={sheet} />;
    }
    case "search": {
      const m = sheets.search.get();
      return m && <m.SearchSheet main={main} state={state} sheet={sheet} />;
    }
    case "disk": {
      const m = sheets.disk.get();
      return m && <m.DiskSheet main={main} state={state} />;
    }
  }
  return null;
}
