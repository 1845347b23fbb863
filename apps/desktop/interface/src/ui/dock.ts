// The dock's model: what every view puts in the bar at the bottom of the main window.
import type { IconName } from "./icons";

export type MarkClass = "g-ready" | "g-review" | "g-blocked" | "g-unknown" | "g-info";

// The clean-up globe that stands in for the button while a clean-up runs.
export type GlobeState = "out" | "del" | "sealed";

export interface DockButton {
  label: string;
  // An icon of the set, or "spin" (a spinner), "done" (a check), "folder" (the folderAdd icon) or
  // "none".
  icon: IconName | "spin" | "done" | "none";
  // A number text after the label (the Clean button's size).
  count?: number | string;
  action: () => void;
  soft?: boolean;
  off?: boolean;
  busy?: boolean;
  globe?: GlobeState;
  // The buttons this one may give way to while the caption stays: its place is kept as wide as
  // the widest of them, so the caption's links don't move under the pointer when it changes.
  room?: readonly DockRoom[];
}

export type DockRoom = Pick<DockButton, "label" | "icon">;

export interface DockLink {
  label: string;
  action: () => void;
}

export interface DockCaption {
  text: string;
  mark?: MarkClass;
  links?: [DockLink] | [DockLink, DockLink];
}

export interface DockModel {
  button?: DockButton;
  caption?: DockCaption;
}

// A plain button (not soft, off or busy, and not the globe) carries the moving shine.
export function shines(button: DockButton): boolean {
  return !button.soft && !button.off && !button.busy && !button.globe;
}
