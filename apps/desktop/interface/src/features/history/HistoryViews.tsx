// The history popover, the history sheet and the result sheet.
import { useEffect, useMemo } from "react";
import { formatNumber, formatSize } from "../../lib/format";
import { groupHistory, type Run } from "../../lib/history";
import { t } from "../../lib/i18n";
import { namingContext, type NamingContext } from "../../lib/items";
import type { HistoryEntry } from "../../lib/records";
import { permanentDeleteForbidden, type MainStore, type Sheet, type State } from "../../lib/store";
import { BusyButton } from "../../ui/BusyButton";
import { ConfirmButton } from "../../ui/ConfirmButton";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import {
  acknowledgeRuleBatches,
  deleteForGood,
  ensureHistory,
  openHistory,
  putBack,
  setHistoryFilter,
  setHistoryQuery,
  type HistoryFilter,
} from "./actions";
import { byDay, filterRuns, POPOVER_RUNS, putBackable, resultItems, resultSubtitle, resultTitle, spaceShort, trashItems } from "./model";
import { ItemRow, RunRow, SpaceNote, type RowContext } from "./rows";

const EMPTY_NAMING: NamingContext = { roots: [], claude: new Map() };
const ROW_DELAY_MS = 60;
const ROW_STEP_MS = 45;
const ROW_STEPS = 12;

interface Props {
  main: MainStore;
  state: State;
}

function useRowContext(main: MainStore, state: State): RowContext {
  const naming = useMemo(() => (state.report ? namingContext(state.report) : EMPTY_NAMING), [state.report]);
  return { main, state, naming };
}

function useRuns(history: readonly HistoryEntry[] | null): Run[] {
  return useMemo(() => (history ? groupHistory(history) : []), [history]);
}

// Shown while the history is not loaded: one load starts.
function useLoadedHistory(main: MainStore, state: State): void {
  const loaded = state.history !== null;
  useEffect(() => {
    if (!loaded) ensureHistory(main);
  }, [main, loaded]);
}

function Spinner() {
  return <span className="spin" aria-hidden="true" />;
}

export function HistoryPopover({ main, state }: Props) {
  useLoadedHistory(main, state);
  const ctx = useRowContext(main, state);
  const runs = useRuns(state.history);
  return (
    <div className="hist-pop">
      <header className="pop-head">{t("History")}</header>
      {state.history === null ? (
        <Spinner />
      ) : runs.length === 0 ? (
        <p className="hist-empty">{t("Nothing cleaned yet.")}</p>
      ) : (
        <ul className="hist-runs">
          {runs.slice(0, POPOVER_RUNS).map((run) => (
            <RunRow key={run.key} ctx={ctx} run={run} open={!!state.histOpen[run.key]} />
          ))}
        </ul>
      )}
      <footer className="hist-pop-foot">
        <Icon name="trash" />
        <span>{t("Items stay in the Trash until you empty it.")}</span>
        <button type="button" className="btn small" onClick={() => openHistory(main)}>
          {runs.length > POPOVER_RUNS ? t("All history · {n}", { n: formatNumber(runs.length) }) : t("All history")}
        </button>
      </footer>
    </div>
  );
}

export function HistorySheet({ main, state, sheet }: Props & { sheet: Sheet }) {
  useLoadedHistory(main, state);
  const ctx = useRowContext(main, state);
  const runs = useRuns(state.history);
  const query = typeof sheet.hq === "string" ? sheet.hq : "";
  const filter: HistoryFilter = sheet.hf === "trash" ? "trash" : "all";
  const history = state.history;
  useEffect(() => {
    if (history !== null) acknowledgeRuleBatches(history);
  }, [history]);
  const deleting = !permanentDeleteForbidden(state.policy);
  const inTrash = trashItems(runs);
  const listed = filterRuns(runs, query, filter);
  const trashBytes = inTrash.reduce((sum, i) => sum + i.bytes, 0);
  const empty = query.trim() !== "" ? t("Nothing in your history matches that") : filter === "trash" ? t("Nothing is in the Trash from Quorvel right now") : t("Nothing cleaned yet.");
  let index = 0;
  return (
    <div className="hist-sheet">
      <header className="sheet-head">
        <h2>{t("History")}</h2>
        <p>{t("Every cleanup on this Mac. Items stay in the Trash until you empty it.")}</p>
      </header>
      <div className="hist-tools">
        <input
          type="search"
          className="field"
          placeholder={t("Find in history")}
          aria-label={t("Find in history")}
          value={query}
          onChange={(e) => setHistoryQuery(main, e.target.value)}
        />
        <span className="hist-show">{t("Show")}</span>
        <Segmented on={filter} className="hist-switch">
          {(["all", "trash"] as const).map((f) => (
            <button key={f} type="button" role="tab" className={filter === f ? "seg-opt on" : "seg-opt"} aria-selected={filter === f} onClick={() => setHistoryFilter(main, f)}>
              {f === "all" ? t("All") : t("In the Trash")} <span className="seg-n">{formatNumber(f === "all" ? runs.length : inTrash.length)}</span>
            </button>
          ))}
        </Segmented>
      </div>
      {filter === "trash" && inTrash.length > 0 && query.trim() === "" && deleting && (
        <div className="hist-trash-box">
          <div>
            <b>{t("{size} still takes up space", { size: formatSize(trashBytes) })}</b>
            <p>{t("Moving to the Trash frees nothing until it is emptied. Only what Quorvel put there is deleted.")}</p>
          </div>
          <ConfirmButton
            className="btn danger"
            label={t("Delete all for good")}
            confirm={t("Delete {size} for good?", { size: formatSize(trashBytes) })}
            action={() => deleteForGood(main, inTrash.map((i) => i.entry))}
          />
        </div>
      )}
      {history === null ? (
        <Spinner />
      ) : listed.runs.length === 0 ? (
        <p className="hist-empty">{empty}</p>
      ) : (
        byDay(listed.runs).map((day) => (
          <section key={day.heading} className="hist-day">
            <h3>{day.heading}</h3>
            <ul className="hist-runs">
              {day.runs.map((run) => (
                <RunRow
                  key={run.key}
                  ctx={ctx}
                  run={run}
                  open={listed.filtered || !!state.histOpen[run.key]}
                  canDelete={filter === "trash" && deleting}
                  delay={ROW_DELAY_MS + ROW_STEP_MS * Math.min(index++, ROW_STEPS)}
                />
              ))}
            </ul>
          </section>
        ))
      )}
      <footer className="sheet-foot">
        <button type="button" className="btn primary" onClick={() => main.actions.closeSheet()}>
          {t("Done")}
        </button>
      </footer>
    </div>
  );
}

export function ResultSheet({ main, state, sheet }: Props & { sheet: Sheet }) {
  const ctx = useRowContext(main, state);
  const entries = Array.isArray(sheet.entries) ? (sheet.entries as HistoryEntry[]) : [];
  const run = useMemo(() => groupHistory(entries)[0] ?? null, [entries]);
  if (run === null) return null;
  const didSomething = run.done > 0;
  const green = didSomething && run.method === "trash";
  const back = putBackable(run);
  const allBack = run.status === "back";
  const space = state.space;
  const showSpace = spaceShort(space) && typeof space.at_ms === "number" && space.at_ms >= run.at;
  return (
    <div className="result-sheet">
      <header className="sheet-head result-head">
        <span className={green ? "result-icon good" : "result-icon"} aria-hidden="true">
          <Icon name={didSomething ? "check" : "info"} />
        </span>
        <h2>{resultTitle(run)}</h2>
        <p>{resultSubtitle(run)}</p>
      </header>
      {showSpace && <SpaceNote main={main} check={space} />}
      <ul className="hist-items">
        {resultItems(run).map((item) => (
          <ItemRow key={item.entry.id} ctx={ctx} item={item} method={run.method} />
        ))}
      </ul>
      <footer className="sheet-foot">
        {back.length > 0 && !allBack && (
          <BusyButton className="btn" action={() => putBack(main, back.map((i) => i.entry))}>
            {back.length === 1 ? t("Put back 1 item") : t("Put back all {n}", { n: formatNumber(back.length) })}
          </BusyButton>
        )}
        <button type="button" className="btn primary" onClick={() => main.actions.closeSheet()}>
          {t("Done")}
        </button>
      </footer>
    </div>
  );
}

