// What a clean-up takes when the user just asks to clean: the dock's button, ⌘⌫ and the tray.
import type { ListItem } from "../store/context";
import type { State } from "../store/state";

// Ready items not switched off, then review items included anyway, each largest first (equal
// sizes in list order); removed items and tool items never (a tool cleans its own).
export function defaultCleanSelection(items: readonly ListItem[], state: Pick<State, "removed" | "sel" | "inc">): string[] {
  const left = items.filter((i) => !Object.hasOwn(state.removed, i.id) && i.selKind !== "tool");
  const largestFirst = (list: ListItem[]) =>
    list
      .map((i, at) => ({ i, at }))
      .sort((x, y) => y.i.bytes - x.i.bytes || x.at - y.at)
      .map(({ i }) => i.id);
  const ready = left.filter((i) => i.verdict === "ready" && state.sel[i.id] !== false);
  const review = left.filter((i) => i.verdict === "review" && state.inc[i.id] === true);
  return [...largestFirst(ready), ...largestFirst(review)];
}
