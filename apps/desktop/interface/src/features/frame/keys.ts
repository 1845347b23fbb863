// The main window's key handler, and the hook through which the shortcut table plugs in. Until a
// table is set, only Escape acts.
import type { MainStore, State } from "../../lib/store";
import { modalHeld } from "../../ui/modal";
import { closeTopLayer } from "./escape";

// What the shortcut table provides to the key handler and to the buttons' tooltips.
export interface ShortcutTable {
  // The key combination of a key press, or null (a modifier alone).
  combo(event: KeyboardEvent): string | null;
  // The action bound to `combo` in the effective key map, or null.
  actionFor(main: MainStore, combo: string): string | null;
  // Runs `action`; true when it acted.
  run(main: MainStore, action: string): boolean;
  // Hands a key press to the shortcut being recorded.
  record(main: MainStore, event: KeyboardEvent): void;
  // The combination bound to `action`, empty when none is.
  comboFor(main: MainStore, action: string): string;
}

let table: ShortcutTable | null = null;

export function setShortcutTable(next: ShortcutTable | null): void {
  table = next;
}

// The combination bound to `action`, empty while no table is set or nothing is bound.
export function comboFor(main: MainStore, action: string): string {
  return table ? table.comboFor(main, action) : "";
}

function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (el.isContentEditable) return true;
  if (tag !== "INPUT") return false;
  const type = ((el as HTMLInputElement).type || "text").toLowerCase();
  return !["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"].includes(type);
}

function isButton(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "BUTTON" || el.getAttribute?.("role") === "button");
}

// The settings sheet and its panes, which lead to one another.
const SETTINGS_FAMILY: readonly string[] = ["settings", "lang", "folders", "rules", "agents", "integrations", "keys"];
const NONE: readonly string[] = [];

// The shortcuts the modal layer in front lets act, or null when none is open and every one may.
// Escape is not among them: the handler closes the top layer itself. The layer in front is the
// first open one of: the context menu, Look inside (its own keys close it and show its item in the
// file manager), the popover, the sheet (the settings family's keys lead from pane to pane), and
// any other layer that holds the keyboard (`held`: a view's own popover, the interrupted
// clean-up's details).
export function shortcutsLetThrough(state: Pick<State, "cmenu" | "ql" | "pop" | "sheet">, held: boolean): readonly string[] | null {
  if (state.cmenu !== null) return NONE;
  if (state.ql !== null) return ["ql", "reveal"];
  if (state.pop !== null) return NONE;
  if (state.sheet !== null) return SETTINGS_FAMILY.includes(state.sheet.kind) ? ["settings", "keys"] : NONE;
  return held ? NONE : null;
}

// One key press in the main window.
export function handleKey(main: MainStore, event: KeyboardEvent): void {
  const state = main.store.get();
  if (state.rec !== null) {
    table?.record(main, event);
    return;
  }
  // A key that is part of an input-method composition belongs to the composition, Escape too.
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape") {
    if (closeTopLayer(main)) {
      event.preventDefault();
      event.stopPropagation();
    }
    return;
  }
  if (!table) return;
  const combo = table.combo(event);
  if (!combo) return;
  if (isTextField(event.target) && !event.metaKey && !event.ctrlKey) return;
  if (combo === "Space" && isButton(event.target) && state.ql === null) return;
  const action = table.actionFor(main, combo);
  if (!action || action === "close") return;
  const through = shortcutsLetThrough(state, modalHeld());
  if (through !== null && !through.includes(action)) return;
  if (table.run(main, action)) event.preventDefault();
}
