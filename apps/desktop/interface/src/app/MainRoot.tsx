// The main window's root: makes the page's one store and starts it up once, follows it, keeps the
// theme, hands the actions the current item list, and wires the chosen view, its dock and the
// frame around it.
import { useEffect, useMemo, useRef, useState } from "react";
import { buildItems } from "../lib/items";
import { unprotected } from "../lib/protect";
import { type Hooks, type MainStore } from "../lib/store";
import { useStoreExcept } from "../lib/store/use";
import { makePageStore } from "./pageStore";
import { followAppearance } from "../lib/theme";
import { Dock } from "../ui/Dock";
import { ContextMenu, LookInside, Popover, SheetFrame, Toast, TopBar, useKeyHandler } from "./frame";
import { preloadParts, usePartReady } from "./parts";
import { chooseView } from "./view";
import { Content, useCleanupRun, viewDock, viewPart } from "./views";

// The page's store, started once. StrictMode mounts, unmounts and mounts again at once: the store
// is given up only when no mount follows before the next task.
function usePageStore(make: () => MainStore): MainStore {
  const [main] = useState(make);
  const mounts = useRef(0);
  useEffect(() => {
    mounts.current += 1;
    void main.actions.startUp();
    return () => {
      mounts.current -= 1;
      setTimeout(() => {
        if (mounts.current === 0) main.dispose();
      }, 0);
    };
  }, [main]);
  return main;
}

// `hooks` are what later views attach to the store; `makeStore` stands in for the page's store
// in tests.
// What the pointer is over: only the Storage view's stage and list draw it, and they read it from
// the store themselves, so that a hover does not draw the whole window again.
const POINTER_FIELDS = ["hover", "hoverPile"] as const;

export function MainRoot({ hooks, makeStore }: { hooks?: Partial<Hooks>; makeStore?: () => MainStore }) {
  const main = usePageStore(makeStore ?? (() => makePageStore(hooks)));
  const state = useStoreExcept(main.store, POINTER_FIELDS);
  // Until the settings arrive the theme the page loaded with stands: applying "system" here
  // would undo a stored choice before anything is drawn.
  const appearance = state.settings?.appearance;
  useEffect(() => (appearance ? followAppearance(appearance) : undefined), [appearance]);

  const protections = state.settings?.protections;
  // Made again only when the report, the protections or the language change, and handed to the
  // actions before anything can act on them.
  const items = useMemo(() => {
    const list = unprotected(buildItems(state.report), protections ?? []);
    main.setItems(list);
    return list;
  }, [main, state.report, protections, state.langSeq]);
  useKeyHandler(main);
  useCleanupRun({ main, state, items });
  // The views and sheets not yet drawn are fetched once the window shows what it opened for (a
  // report, a scan on its way or the first run's pages) and has nothing else to do, so that
  // opening one later waits for nothing; the root draws again when the view it shows has loaded.
  const view = chooseView(state);
  usePartReady(viewPart(view));
  const shown = state.settings !== null && (state.report !== null || state.scan !== null || state.onb);
  useEffect(() => {
    if (!shown) return;
    const idle = (window as { requestIdleCallback?: (f: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
    const start = () => void preloadParts().catch(() => undefined);
    const timer = idle ? idle(start, { timeout: 2000 }) : window.setTimeout(start, 200);
    return () => (idle ? window.cancelIdleCallback(timer) : window.clearTimeout(timer));
  }, [shown]);

  if (state.settings === null) return null;
  const props = { main, state, items };
  return (
    <>
      <TopBar {...props} />
      <Content view={view} {...props} />
      {view.kind !== "onboarding" && <Dock model={viewDock(view, props)} />}
      <Popover {...props} />
      <SheetFrame {...props} />
      <LookInside {...props} />
      <Toast {...props} />
      <ContextMenu {...props} />
    </>
  );
}
