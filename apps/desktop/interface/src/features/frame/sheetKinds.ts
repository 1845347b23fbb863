// The sheet kinds and how the frame draws each: the dialog's name (an English catalogue key), its
// width, and whether it is the settings family's left-aligned 920 × 660 sheet (`setw`) or the
// middle width (`mid`).
import { CLEANUP_KINDS } from "../../lib/store/state";

export interface SheetKind {
  name: string;
  width: number;
  // The settings family: 920 × 660 px, left-aligned.
  setw?: boolean;
  // The 600 px sheets.
  mid?: boolean;
  height?: number;
}

const CLEAN: SheetKind = { name: "Clean", width: 470 };
const settings = (name: string): SheetKind => ({ name, width: 920, height: 660, setw: true });

export const SHEET_KINDS: Readonly<Record<string, SheetKind>> = {
  ...Object.fromEntries(CLEANUP_KINDS.map((kind) => [kind, CLEAN])),
  settings: settings("Settings"),
  lang: settings("Language"),
  folders: settings("Folders"),
  rules: settings("Rules"),
  agents: settings("Agents on this Mac"),
  integrations: settings("Integrations"),
  keys: settings("Keyboard shortcuts"),
  perm: { name: "macOS will ask first", width: 470 },
  result: { name: "Details", width: 600, mid: true },
  history: { name: "History", width: 600, mid: true },
  search: { name: "Search sessions", width: 600, mid: true },
  disk: { name: "Where the space went", width: 600, mid: true },
};

// A sheet is never wider, nor taller, than the window less this margin; a taller one scrolls inside.
export const SHEET_MARGIN = 40;

export function sheetKind(kind: string): SheetKind | undefined {
  return Object.prototype.hasOwnProperty.call(SHEET_KINDS, kind) ? SHEET_KINDS[kind] : undefined;
}

// The width drawn for `kind` in a window `windowWidth` wide.
export function sheetWidth(kind: SheetKind, windowWidth: number): number {
  return Math.max(0, Math.min(kind.width, windowWidth - SHEET_MARGIN));
}
