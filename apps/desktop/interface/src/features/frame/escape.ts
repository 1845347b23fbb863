// What Escape closes: the first open layer of an ordered list. The frame registers its own layers;
// other views add theirs (the Storage view its find bar and focused pile) at their rank.
import type { MainStore, State } from "../../lib/store";

export interface EscapeLayer {
  // A unique name; registering a name again replaces the earlier layer.
  name: string;
  // Lower ranks close first.
  rank: number;
  isOpen(state: State): boolean;
  close(main: MainStore): void;
}

// The order Escape follows, lowest first.
export const ESCAPE_RANK = {
  menu: 10,
  lookInside: 20,
  findBar: 30,
  popover: 40,
  sheet: 50,
  focusedPile: 60,
  analytics: 70,
  notice: 80,
} as const;

const layers: EscapeLayer[] = [];

// Adds a layer (or replaces the one of the same name); returns what removes it again.
export function addEscapeLayer(layer: EscapeLayer): () => void {
  const at = layers.findIndex((l) => l.name === layer.name);
  if (at >= 0) layers.splice(at, 1);
  layers.push(layer);
  layers.sort((a, b) => a.rank - b.rank);
  return () => {
    const i = layers.indexOf(layer);
    if (i >= 0) layers.splice(i, 1);
  };
}

export function escapeLayers(): readonly EscapeLayer[] {
  return layers;
}

// Closes the first open layer; false when none was open (Escape is then left alone).
export function closeTopLayer(main: MainStore): boolean {
  const state = main.store.get();
  const open = layers.find((l) => l.isOpen(state));
  if (!open) return false;
  open.close(main);
  return true;
}

addEscapeLayer({
  name: "menu",
  rank: ESCAPE_RANK.menu,
  isOpen: (s) => s.cmenu !== null,
  close: (m) => m.actions.closeContextMenu(),
});
addEscapeLayer({
  name: "lookInside",
  rank: ESCAPE_RANK.lookInside,
  isOpen: (s) => s.ql !== null,
  close: (m) => m.store.set({ ql: null }),
});
addEscapeLayer({
  name: "popover",
  rank: ESCAPE_RANK.popover,
  isOpen: (s) => s.pop !== null,
  close: (m) => m.actions.closePopover(),
});
addEscapeLayer({
  name: "sheet",
  rank: ESCAPE_RANK.sheet,
  isOpen: (s) => s.sheet !== null,
  close: (m) => m.actions.closeSheet(),
});
addEscapeLayer({
  name: "analytics",
  rank: ESCAPE_RANK.analytics,
  isOpen: (s) => s.page === "analytics",
  close: (m) => m.actions.toggleAnalytics(),
});
addEscapeLayer({
  name: "notice",
  rank: ESCAPE_RANK.notice,
  isOpen: (s) => s.noticeOpen,
  close: (m) => m.actions.toggleNotice(),
});
