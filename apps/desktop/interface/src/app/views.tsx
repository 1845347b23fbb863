// What stands in the main window's content area and its dock, by the view chosen from the state.
// Each view lives in its own feature folder and is wired here by one line.
import type { ReactNode } from "react";
import { cachedStorageModel } from "../features/storage/model";
import { storageDock, StorageView } from "../features/storage/StorageView";
import { useSweep } from "../features/sweep/useSweep";
import type { Item } from "../lib/items";
import type { MainStore, State } from "../lib/store";
import type { DockModel } from "../ui/dock";
import { emptyDock } from "../features/empty/empty";
import { EmptyView } from "../features/empty/EmptyView";
import { onboardingOf } from "../features/onboarding/flow";
import { Welcome } from "../features/onboarding/Welcome";
import { views, type Part } from "./parts";
import { scanInForeground, type ViewChoice } from "./view";

// What every view is handed: the page's store, the state drawn and the main window's item list.
export interface ViewProps {
  main: MainStore;
  state: State;
  items: readonly Item[];
}

export function viewName(view: ViewChoice): string {
  return view.kind === "tab" ? view.tab : view.kind === "empty" ? `empty-${view.tab}` : view.kind;
}

// The script the chosen view comes in; null for those in the entry.
export function viewPart(view: ViewChoice): Part<unknown> | null {
  switch (view.kind) {
    case "picker":
      return views.picker;
    case "analytics":
      return views.analytics;
    case "tab":
      return view.tab === "storage" ? null : views[view.tab];
    default:
      return null;
  }
}

// What a view whose script is still on its way shows: its empty frame, for the moment it takes.
function Waiting({ view }: { view: ViewChoice }) {
  return <section className="view-wait" aria-busy="true" data-wait={viewName(view)} />;
}

// The body of the chosen view; null where a view draws nothing yet. Every view but Storage and the
// first run's welcome page comes in its own script (./parts); the root draws again once it loads.
function ViewBody({ view, ...props }: { view: ViewChoice } & ViewProps): ReactNode {
  const { main, state } = props;
  const wait = <Waiting view={view} />;
  switch (view.kind) {
    case "onboarding":
      return <Welcome onStart={() => void onboardingOf(props.main).getStarted()} />;
    case "picker": {
      const m = views.picker.get();
      return m ? <m.Picker main={props.main} state={props.state} flow={onboardingOf(props.main)} /> : wait;
    }
    case "analytics": {
      const m = views.analytics.get();
      return m ? <m.AnalyticsPage main={main} state={state} /> : wait;
    }
    case "empty":
      return <EmptyView state={state} tab={view.tab} />;
    case "tab":
      switch (view.tab) {
        case "storage":
          return <StorageView {...props} />;
        case "worktrees": {
          const m = views.worktrees.get();
          return m ? <m.WorktreesView main={main} state={state} /> : wait;
        }
        case "sessions": {
          const m = views.sessions.get();
          return m ? <m.SessionsView main={main} state={state} /> : wait;
        }
        case "devices": {
          const m = views.devices.get();
          return m ? <m.DevicesView main={main} state={state} /> : wait;
        }
      }
  }
  return null;
}

// The clean-up the user confirmed (a `clean` plan), run whichever view is in front: from the
// Storage view's layout of the items, which its stage plays while shown.
export function useCleanupRun({ main, state, items }: ViewProps): void {
  useSweep(main, state.sweep, () => cachedStorageModel(main.store.get(), items));
}

// The dock's model for the chosen view; empty while the view's script is on its way. A clean-up
// under way, and then what it did until that is put away, stands in the dock of any view, as the
// Storage view shows them.
export function viewDock(view: ViewChoice, { main, state, items }: ViewProps): DockModel {
  if ((state.sweep !== null || state.done !== null) && (view.kind === "tab" || view.kind === "analytics")) return storageDock(main, state, items);
  switch (view.kind) {
    case "picker":
      return views.picker.get()?.pickerDock(state.pick ?? [], onboardingOf(main)) ?? {};
    case "empty":
      return emptyDock(scanInForeground(state), {
        scan: () => void main.actions.runScan({ user: true }),
        stop: main.actions.stopScan,
      });
    case "tab":
      if (view.tab === "storage") return storageDock(main, state, items);
      if (view.tab === "devices") return views.devices.get()?.devicesDock(main, state) ?? {};
      if (view.tab === "worktrees") return views.worktrees.get()?.worktreesDock(main, state) ?? {};
      if (view.tab === "sessions") return views.sessions.get()?.sessionsDock(main, state) ?? {};
      return {};
    default:
      return {};
  }
}

export function Content(props: { view: ViewChoice } & ViewProps) {
  const { view } = props;
  return (
    <main className="content" data-view={viewName(view)}>
      <ViewBody {...props} />
    </main>
  );
}
