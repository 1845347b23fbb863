// The menu-bar panel's card: header, figure and caption, the still bubble stage, the main button,
// the info row and the rows with their key hints. Every button sends one panel action.
import { useMemo } from "react";
import type { ScanReport } from "../../lib/records";
import { layout } from "../../lib/stage";
import { initialState } from "../../lib/store";
import { Stage } from "../../ui/stage/Stage";
import type { StageActions, StageState, StageView } from "../../ui/stage/look";
import { t } from "../../lib/i18n";
import { KeyCaps } from "../shortcuts/KeysPane";
import { derive, panelLook, type PanelAction, type Progress } from "./model";

const STILL: StageState = { ...initialState(), intro: false, scan: null };
const NO_ACTIONS: StageActions = {
  clickBubble: () => {},
  openFocus: () => {},
  setHover: () => {},
  setHoverPile: () => {},
} as unknown as StageActions;

function Row({ label, combo, onClick }: { label: string; combo: string; onClick: () => void }) {
  return (
    <button type="button" className="panel-row" onClick={onClick}>
      <span>{label}</span>
      <KeyCaps combo={combo} />
    </button>
  );
}

export function Panel({ report, progress, send }: { report: ScanReport | null; progress: Progress | null; send: (action: PanelAction) => void }) {
  const derived = useMemo(() => derive(report), [report]);
  const look = panelLook(report, progress, derived);
  const never = report === null;
  const view: StageView = useMemo(
    () => ({
      items: derived.items,
      geometry: layout(derived.items, { focus: null, never, scanning: false }),
      scanning: false,
      never,
      filtering: false,
      hits: new Set<string>(),
      later: {},
      lookKey: null,
    }),
    [derived, never],
  );
  return (
    <div className="panel-card" data-part="panel">
      <header className="panel-head">
        <b>Quorvel</b>
        <span className="panel-status">{look.status}</span>
      </header>
      <div className="panel-figure">
        {look.figure && (
          <div className="panel-big">
            <span className="num">{look.figure.num}</span> <span className="unit">{look.figure.unit}</span>
          </div>
        )}
        <div className="panel-caption">{look.caption}</div>
        {look.bar && (
          <div className={look.bar.percent === null ? "panel-bar busy" : "panel-bar"} role="progressbar" aria-valuenow={look.bar.percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
            <span style={look.bar.percent === null ? undefined : { width: `${look.bar.percent}%` }} />
          </div>
        )}
      </div>
      <div className={progress ? "panel-stage dim" : "panel-stage"} aria-hidden="true">
        <Stage view={view} state={STILL} actions={NO_ACTIONS} />
      </div>
      <button type="button" className={look.main.soft ? "btn panel-main soft" : "btn primary panel-main"} onClick={() => send(look.main.action)}>
        {look.main.label}
      </button>
      <hr />
      {look.info && (
        <div className="panel-info">
          <span className={look.info.lit ? "dot lit" : "dot ring"} aria-hidden="true" />
          <span className="panel-info-text">{look.info.text}</span>
          <span className="panel-names">{look.info.names}</span>
        </div>
      )}
      <Row label={t("Open Quorvel")} combo="⌘O" onClick={() => send("open")} />
      {look.scanRow && <Row label={t("Scan again")} combo="⌘R" onClick={() => send("scan")} />}
      <hr />
      <Row label={t("Quit Quorvel")} combo="⌘Q" onClick={() => send("quit")} />
    </div>
  );
}
