// What stands in the main window's content area and its dock, by the view chosen from the state.
// Each view lives in its own feature folder and is wired here by one line.
import type { ReactNode } from "react";
import { storageDock, StorageView } from "../features/storage/StorageView";
import { devicesDock, DevicesView } from "../features/devices/DevicesView";
import type { Item } from "../lib/items";
import type { MainStore, State } from "../lib/store";
import type { DockModel } from "../ui/dock";
import { AnalyticsPage } from "../features/analytics/AnalyticsPage";
import { emptyDock } from "../features/empty/empty";
import { EmptyView } from "../features/empty/EmptyView";
import { worktreesDock, WorktreesView } from "../features/worktrees/WorktreesView";
import { sessionsDock, SessionsView } from "../features/sessions/SessionsView";
import { onboardingOf } from "../features/onboarding/flow";
import { Picker, pickerDock } from "../features/onboarding/Picker";
import { Welcome } from "../features/onboarding/Welcome";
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

// The body of the chosen view; null where a view draws nothing yet.
function ViewBody({ view, ...props }: { view: ViewChoice } & ViewProps): ReactNode {
  const { main, state } = props;
  switch (view.kind) {
    case "onboarding":
      return <Welcome onStart={() => void onboardingOf(props.main).getStarted()} />;
    case "picker":
      return <Picker main={props.main} state={props.state} flow={onboardingOf(props.main)} />;
    case "analytics":
      return <AnalyticsPage main={main} state={state} />;
    case "empty":
      return <EmptyView state={state} tab={view.tab} />;
    case "tab":
      switch (view.tab) {
        case "storage":
          return <StorageView {...props} />;
        case "worktrees":
          return <WorktreesView main={main} state={state} />;
        case "sessions":
          return <SessionsView main={main} state={state} />;
        case "devices":
          return <DevicesView main={main} state={state} />;
      }
  }
  return null;
}

// The dock's model for the chosen view.
export function viewDock(view: ViewChoice, { main, state, items }: ViewProps): DockModel {
  switch (view.kind) {
    case "picker":
      return pickerDock(state.pick ?? [], onboardingOf(main));
    case "empty":
      return emptyDock(scanInForeground(state), {
        scan: () => void main.actions.runScan({ user: true }),
        stop: main.actions.stopScan,
      });
    case "tab":
      if (view.tab === "storage") return storageDock(main, state, items);
      if (view.tab === "devices") return devicesDock(main, state);
      if (view.tab === "worktrees") return worktreesDock(main, state);
      if (view.tab === "sessions") return sessionsDock(main, state);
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
