// The parts drawn around the main window's content: the top bar, the popover, the sheet frame, the
// Look inside overlay, the toast and the context menu, and the window's key handler. Each popover's
// content is wired here by one line, as the sheets' are in sheets.tsx.
import { useEffect, type ReactNode } from "react";
import { ContextMenu as Menu } from "../features/frame/ContextMenu";
import { handleKey } from "../features/frame/keys";
import { LookInside as Overlay } from "../features/frame/LookInside";
import { PopoverFrame, RunningNow } from "../features/frame/Popover";
import { SheetFrame as Frame } from "../features/frame/SheetFrame";
import { Toast as ToastLine } from "../features/frame/Toast";
import { TopBar as Bar } from "../features/frame/TopBar";
import type { MainStore } from "../lib/store";
import { isCleanupSheet } from "../lib/store";
import { sheets, usePartReady } from "./parts";
import { SheetBody } from "./sheets";
import type { ViewProps } from "./views";

export function TopBar({ main, state }: ViewProps) {
  return <Bar main={main} state={state} />;
}

function PopoverBody({ name, ...props }: { name: "running" | "history" } & ViewProps): ReactNode {
  usePartReady(name === "history" ? sheets.history : null);
  switch (name) {
    case "running":
      return <RunningNow main={props.main} state={props.state} />;
    case "history": {
      // The history's views come in their own script (./parts), with its sheets.
      const m = sheets.history.get();
      return m && <m.HistoryPopover main={props.main} state={props.state} />;
    }
  }
  return null;
}

export function Popover(props: ViewProps) {
  return <PopoverFrame main={props.main} state={props.state} body={(name) => <PopoverBody name={name} {...props} />} />;
}

export function SheetFrame(props: ViewProps) {
  const { state } = props;
  return (
    <Frame
      main={props.main}
      state={state}
      // The clean-up sheets have content only while a report is held.
      body={(sheet) => (isCleanupSheet(sheet) && state.report === null ? null : <SheetBody sheet={sheet} {...props} />)}
    />
  );
}

export function LookInside({ main, state, items }: ViewProps) {
  return <Overlay main={main} state={state} items={items} />;
}

export function Toast({ main, state }: ViewProps) {
  return <ToastLine main={main} state={state} />;
}

export function ContextMenu({ main, state }: ViewProps) {
  return <Menu main={main} state={state} />;
}

// The main window's key handler, for as long as the root is drawn.
export function useKeyHandler(main: MainStore): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => handleKey(main, event);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [main]);
}
