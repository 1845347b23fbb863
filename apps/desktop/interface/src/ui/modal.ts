// A modal layer's hold on the keyboard. While a layer is held, the rest of the page is inert (the
// toast and the context menu, drawn above every layer, excepted), Tab and Shift+Tab go round the
// layer's own controls, and the focus starts inside it; when it is let go, the focus goes back to
// the control that had it when the layer opened. A layer opened from a control of another layer
// that closes meanwhile (a sheet opened from a popover) gives it back to what that layer would
// have. Layers held over one another are let go in turn: only the last one held answers Tab.
import { useLayoutEffect, useRef, type RefObject } from "react";

// Marks what stays reachable above any modal layer.
export const OVER_MODAL = { "data-over-modal": "" } as const;

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
  "[contenteditable='true']",
].join(", ");

// The controls inside `box` that Tab stops at, in document order.
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.closest("[inert], [hidden]") === null && (typeof el.checkVisibility !== "function" || el.checkVisibility({ visibilityProperty: true })),
  );
}

interface Hold {
  layer: HTMLElement;
  box: HTMLElement;
}

const held: Hold[] = [];

// Every element beside the layer and beside each of its ancestors up to the body, made inert;
// gives what undoes exactly that. Elements added beside them while held are made inert too.
function inertAround(layer: HTMLElement): () => void {
  const made: HTMLElement[] = [];
  const shut = (el: Element, keep: Element) => {
    if (el === keep || !(el instanceof HTMLElement) || el.inert || el.matches("[data-over-modal], script, style")) return;
    el.inert = true;
    made.push(el);
  };
  const watchers: MutationObserver[] = [];
  for (let el: HTMLElement = layer; el.parentElement && el !== document.body; el = el.parentElement) {
    const keep = el;
    for (const sibling of el.parentElement.children) shut(sibling, keep);
    const watcher = new MutationObserver((changes) => {
      for (const change of changes) for (const node of change.addedNodes) if (node instanceof Element) shut(node, keep);
    });
    watcher.observe(el.parentElement, { childList: true });
    watchers.push(watcher);
  }
  return () => {
    for (const w of watchers) w.disconnect();
    for (const el of made) el.inert = false;
  };
}

// Whether some layer holds the keyboard now.
export function modalHeld(): boolean {
  return held.length > 0;
}

function onTab(event: KeyboardEvent): void {
  const top = held.at(-1);
  if (!top || event.key !== "Tab" || event.isComposing || event.defaultPrevented) return;
  const stops = tabStops(top.box);
  const at = document.activeElement;
  const inside = at instanceof HTMLElement && top.box.contains(at);
  let next: HTMLElement | null = null;
  if (stops.length === 0) next = top.box;
  else if (!inside) next = event.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (event.shiftKey && (at === stops[0] || at === top.box)) next = stops[stops.length - 1];
  else if (!event.shiftKey && at === stops[stops.length - 1]) next = stops[0];
  if (next === null) return;
  event.preventDefault();
  next.focus();
}

// What each layer's box gives the focus back to, kept after the layer is let go for the layers
// opened from inside it.
const returns = new WeakMap<HTMLElement, HTMLElement>();

// `first`, then what the layer holding it gives the focus back to, and so on outwards.
function returnChain(first: HTMLElement | null): HTMLElement[] {
  const chain: HTMLElement[] = [];
  for (let el = first; el !== null && !chain.includes(el); ) {
    chain.push(el);
    let box = el.parentElement;
    while (box !== null && !returns.has(box)) box = box.parentElement;
    el = box === null ? null : (returns.get(box) ?? null);
  }
  return chain;
}

// Holds the layer `layer` (what the rest of the page must not reach: the dialog with its scrim)
// with `box` (the dialog, whose controls Tab goes round) while `active` is true. `trigger` gives
// the control that opens the layer, which gets the focus back when nothing had it at opening.
export function useModal(
  layer: RefObject<HTMLElement | null>,
  box: RefObject<HTMLElement | null>,
  active: boolean,
  trigger?: () => HTMLElement | null,
): void {
  const triggerOf = useRef(trigger);
  triggerOf.current = trigger;
  useLayoutEffect(() => {
    const l = layer.current;
    const b = box.current ?? l;
    if (!active || !l || !b) return;
    const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const opener = focused ?? triggerOf.current?.() ?? null;
    if (opener) returns.set(b, opener);
    // Taken now: the control may sit in a layer that is already closing and soon gone.
    const chain = returnChain(opener);
    const hold: Hold = { layer: l, box: b };
    const release = inertAround(l);
    held.push(hold);
    if (held.length === 1) document.addEventListener("keydown", onTab, true);
    if (!b.contains(document.activeElement)) {
      if (!b.hasAttribute("tabindex")) b.tabIndex = -1;
      b.focus({ preventScroll: true });
    }
    return () => {
      held.splice(held.indexOf(hold), 1);
      if (held.length === 0) document.removeEventListener("keydown", onTab, true);
      release();
      // After the commit that let it go: React puts the focus back where it was before a commit
      // once the commit is done, which would undo a move made during it.
      queueMicrotask(() => {
        const at = document.activeElement;
        const focusLeft = at === null || at === document.body || b.contains(at);
        const back = chain.find((el) => el.isConnected && el.closest("[inert]") === null);
        if (back && focusLeft) back.focus({ preventScroll: true });
      });
    };
  }, [layer, box, active]);
}
