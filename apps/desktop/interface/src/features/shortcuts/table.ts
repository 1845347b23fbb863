// The main window's shortcut table, key combinations as texts, and the effective key map.
// Combinations keep the signs ⌃ ⌥ ⇧ ⌘; on this platform ⌘ is the Control key and ⌃ the Super key.
import type { Key } from "../../lib/i18n";

export type Group = "general" | "storage" | "sections";

export interface Shortcut {
  group: Group;
  action: string;
  label: Key;
  combo: string;
  fixed: boolean;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { group: "general", action: "scan", label: "Scan again", combo: "⌘R", fixed: false },
  { group: "general", action: "find", label: "Find", combo: "⌘F", fixed: false },
  { group: "general", action: "keys", label: "Keyboard shortcuts", combo: "⌘/", fixed: false },
  { group: "general", action: "settings", label: "Settings", combo: "⌘,", fixed: true },
  { group: "general", action: "close", label: "Close or go back", combo: "Esc", fixed: true },
  { group: "storage", action: "ql", label: "Look inside", combo: "Space", fixed: false },
  { group: "storage", action: "reveal", label: "Show in Finder", combo: "⌘↩", fixed: false },
  { group: "storage", action: "clean", label: "Clean the selection", combo: "⌘⌫", fixed: false },
  { group: "sections", action: "tab1", label: "Storage", combo: "⌘1", fixed: false },
  { group: "sections", action: "tab2", label: "Worktrees", combo: "⌘2", fixed: false },
  { group: "sections", action: "tab3", label: "Sessions", combo: "⌘3", fixed: false },
  { group: "sections", action: "tab4", label: "Devices", combo: "⌘4", fixed: false },
];

export const GROUPS: readonly [Group, Key][] = [
  ["general", "General"],
  ["storage", "Storage"],
  ["sections", "Sections"],
];

export function shortcutOf(action: string): Shortcut | undefined {
  return SHORTCUTS.find((s) => s.action === action);
}

export type KeyMap = Record<string, string>;

export function defaultMap(): KeyMap {
  return Object.fromEntries(SHORTCUTS.map((s) => [s.action, s.combo]));
}

// The defaults overlaid by the saved map; actions not in the table and the fixed ones keep theirs.
export function effectiveMap(saved: Readonly<Record<string, unknown>> | null | undefined): KeyMap {
  const map = defaultMap();
  for (const s of SHORTCUTS) {
    if (s.fixed || !saved || !Object.prototype.hasOwnProperty.call(saved, s.action)) continue;
    const combo = saved[s.action];
    if (typeof combo === "string") map[s.action] = combo;
  }
  return map;
}

// What is saved: only the entries that differ from the defaults (an unset one as "").
export function savedDiff(map: Readonly<KeyMap>): KeyMap {
  const out: KeyMap = {};
  for (const s of SHORTCUTS) {
    if (s.fixed) continue;
    const combo = map[s.action] ?? "";
    if (combo !== s.combo) out[s.action] = combo;
  }
  return out;
}

export function sameAsDefaults(map: Readonly<KeyMap>): boolean {
  return Object.keys(savedDiff(map)).length === 0;
}

// The action holding `combo`, or null; an empty combination is held by none.
export function actionOf(map: Readonly<KeyMap>, combo: string): string | null {
  if (!combo) return null;
  for (const s of SHORTCUTS) if (map[s.action] === combo) return s.action;
  return null;
}

const NAMED: Record<string, string> = {
  Slash: "/",
  Comma: ",",
  Space: "Space",
  Enter: "↩",
  NumpadEnter: "↩",
  Backspace: "⌫",
  Delete: "⌦",
  Escape: "Esc",
  Tab: "⇥",
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  ArrowDown: "↓",
};

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "CapsLock", "Fn"]);

type KeyPress = Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// The key's name from the physical key, so the keyboard layout does not matter.
function keyName(e: KeyPress): string | null {
  const code = e.code ?? "";
  if (/^(Control|Shift|Alt|Meta|OS)(Left|Right)?$/.test(code) || MODIFIER_KEYS.has(e.key)) return null;
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (NAMED[code]) return NAMED[code];
  const key = e.key ?? "";
  if (!key || key === "Unidentified" || key === "Dead") return null;
  if (key === " ") return "Space";
  return [...key].length === 1 ? key.toUpperCase() : key;
}

// The combination of a key press: ⌃ ⌥ ⇧ ⌘ in that order, then the key; null for a modifier alone.
export function comboOf(e: KeyPress): string | null {
  const name = keyName(e);
  if (name === null) return null;
  return (e.metaKey ? "⌃" : "") + (e.altKey ? "⌥" : "") + (e.shiftKey ? "⇧" : "") + (e.ctrlKey ? "⌘" : "") + name;
}

const SIGNS = ["⌃", "⌥", "⇧", "⌘"];

// The parts of a combination, each drawn as one key: the modifier signs, then the key's name.
export function keyCaps(combo: string): string[] {
  const caps: string[] = [];
  let rest = combo;
  while (rest.length > 1 && SIGNS.includes(rest[0])) {
    caps.push(rest[0]);
    rest = rest.slice(1);
  }
  if (rest) caps.push(rest);
  return caps;
}

// How a key cap reads on this platform: ⌘ is the Control key, ⌃ the Super key.
export function capText(cap: string): string {
  return cap === "⌘" ? "Ctrl" : cap === "⌃" ? "Super" : cap;
}

// A combination as one text in tooltips and hints: its caps as they read here, joined by "+".
export function comboText(combo: string): string {
  return keyCaps(combo).map(capText).join("+");
}
