// The sheet frame: while a sheet exists (and for its closing time after), a blurred scrim that
// closes it on a click, and a modal dialog named after the sheet's kind, as wide as its kind says
// but never wider, nor taller, than the window less 40 px; a taller one scrolls inside.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t, type Key } from "../../lib/i18n";
import type { MainStore, Sheet, State } from "../../lib/store";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { useModal } from "../../ui/modal";
import { SHEET_MARGIN, sheetKind, sheetWidth } from "./sheetKinds";

function useWindowSize(): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const update = () => setSize(read());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return size;
}

export function SheetFrame({ main, state, body }: { main: MainStore; state: State; body: (sheet: Sheet) => ReactNode }) {
  const shown = useDelayedClose(state.sheet, CLOSE_MS.sheet);
  const win = useWindowSize();
  const wrap = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModal(wrap, dialog, shown.value !== null && !shown.out);
  if (shown.value === null) return null;
  const sheet = shown.value;
  const kind = sheetKind(sheet.kind);
  const width = kind ? sheetWidth(kind, win.width) : Math.max(0, win.width - SHEET_MARGIN);
  const maxHeight = Math.max(0, win.height - SHEET_MARGIN);
  const height = kind?.height ? Math.min(kind.height, maxHeight) : undefined;
  const classes = ["sheet", kind?.setw && "setw", kind?.mid && "mid", shown.out && "out"].filter(Boolean).join(" ");
  return (
    <div ref={wrap} className={shown.out ? "sheet-wrap out" : "sheet-wrap"} data-kind={sheet.kind}>
      <div className="scrim" onClick={shown.out ? undefined : () => main.actions.closeSheet()} />
      <div ref={dialog} className={classes} role="dialog" aria-modal="true" aria-label={kind ? t(kind.name as Key) : sheet.kind} style={{ width, height, maxHeight }}>
        {body(sheet)}
      </div>
    </div>
  );
}
