// The main window's root: follows the store, keeps the theme, starts up once, and wires the
// chosen view, its dock and the frame around it.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { followAppearance } from "../lib/theme";
import { Dock } from "../ui/Dock";
import type { DockModel } from "../ui/dock";
import { ContextMenu, Content, LookInside, Popover, SheetFrame, Toast, TopBar } from "./frame";
import { reportItems } from "./items";
import { startUp } from "./startup";
import { store as defaultStore, type State, type Store } from "./store";
import { chooseView, scanInForeground, type ViewChoice } from "./view";

export interface RootActions {
  startScan(): void;
  stopScan(): void;
}

// The dock of the empty view: stop while a scan runs, else scan.
export function emptyDock(scanning: boolean, actions: RootActions): DockModel {
  if (scanning) {
    return {
      button: { label: "Stop scanning", icon: "stop", soft: true, action: actions.stopScan },
      caption: { text: "Reading only. Nothing on disk changes." },
    };
  }
  return {
    button: { label: "Scan now", icon: "scan", action: actions.startScan },
    caption: { text: "Usually under a minute" },
  };
}

function viewName(view: ViewChoice): string {
  return view.kind === "tab" ? view.tab : view.kind === "empty" ? `empty-${view.tab}` : view.kind;
}

const noActions: RootActions = { startScan: () => {}, stopScan: () => {} };

export function MainRoot({ store = defaultStore, actions = noActions }: { store?: Store<State>; actions?: RootActions }) {
  const state = useSyncExternalStore(store.subscribe, store.get);
  // Until the settings arrive the theme the page loaded with stands: applying "system" here
  // would undo a stored choice before anything is drawn.
  const appearance = state.settings?.appearance;
  useEffect(() => (appearance ? followAppearance(appearance) : undefined), [appearance]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startUp(store);
  }, [store]);

  const protections = state.settings?.protections;
  // Rebuilt only when the report, the protections or the language change.
  const items = useMemo(() => reportItems(state.report, protections ?? []), [state.report, protections, state.language]);

  if (state.settings === null) return null;
  const view = chooseView(state);
  const dock = view.kind === "empty" ? emptyDock(scanInForeground(state), actions) : {};
  return (
    <>
      <TopBar />
      <Content view={viewName(view)} items={items} />
      {view.kind !== "onboarding" && <Dock model={dock} />}
      <Popover />
      <SheetFrame />
      <LookInside />
      <Toast />
      <ContextMenu />
    </>
  );
}
