// The clean-up sheet: the check, then what the plan will do, what it left out and why, and the
// button that carries it out (held for 1.2 s where it can't be undone).
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { currentLanguage, t } from "../../lib/i18n";
import type { Item } from "../../lib/items";
import type { Actions, MainStore, Sheet, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { CodeText } from "../../ui/CodeText";
import { useGrowing } from "../../ui/growing";
import type { CleanupActions } from "./flow";
import { asCleanupSheet, rowsOf, type CleanupSheet as SheetRecord } from "./kinds";
import { sheetModel, type LeftOutRow, type ListRow, type Note } from "./model";

const CHECK_MIN_MS = 600;
const CHECK_PER_ROW_MS = 120;
const CHECK_FILL = 0.9;

type FlowActions = Actions & CleanupActions;

// The check's progress: 90 % along a cubic ease-out over its length, 100 % once it is over.
export function checkProgress(elapsed: number, rows: number, over: boolean): number {
  if (over) return 1;
  const length = Math.max(CHECK_MIN_MS, CHECK_PER_ROW_MS * rows);
  const x = Math.min(1, Math.max(0, elapsed / length));
  return CHECK_FILL * (1 - (1 - x) ** 3);
}

function useFrameClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    let id = requestAnimationFrame(function tick() {
      setNow(Date.now());
      id = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(id);
  }, [running]);
  return now;
}

// The sheet's title names its progress bar and its list of items.
const TITLE_ID = "cl-title";

function NoteLine({ note }: { note: Note }) {
  return (
    <div className={note.red ? "cl-note red" : "cl-note"}>
      {note.mark && <span className={`g ${note.mark}`} aria-hidden="true" />}
      <span>{note.text}</span>
    </div>
  );
}

function CheckBar({ sheet, items, state }: { sheet: SheetRecord; items: readonly Item[]; state: State }) {
  const over = sheet.preview !== null || !!sheet.error;
  const now = useFrameClock(!over);
  const rows = rowsOf(sheet.kind, sheet.ids, state.report, items);
  const p = checkProgress(now - (sheet.checkStart ?? now), rows.length, over);
  const at = rows[Math.min(rows.length - 1, Math.floor(p * rows.length))];
  const line = over
    ? rows.length === 1
      ? t("{n} checked", { n: 1 })
      : t("All {n} checked", { n: rows.length })
    : at
      ? [at.name, at.ctx].filter(Boolean).join(" · ")
      : "";
  return (
    <div className="cl-check">
      <div className="cl-bar" role="progressbar" aria-labelledby={TITLE_ID} aria-valuetext={line || undefined} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(p * 100)}>
        <div className="cl-fill" style={{ width: `${p * 100}%` }} />
      </div>
      <div className="cl-at">{line}</div>
    </div>
  );
}

// The planned rows, drawn again only when they change, a part at a time when there are many.
const PlannedRows = memo(function PlannedRows({ rows, a }: { rows: readonly ListRow[]; a: FlowActions }) {
  const shown = useGrowing(rows.length, rows);
  return (
    // Scrolls when long, so the keyboard can reach it.
    <ul className="cl-rows" tabIndex={0} aria-labelledby={TITLE_ID}>
      {rows.slice(0, shown).map((r) => (
        <li key={r.id} className="cl-row">
          <span className={`g ${r.mark}`} aria-hidden="true" />
          <span className="cl-name">{r.name}</span>
          <span className="cl-ctx">{r.ctx}</span>
          {r.size !== null && <span className="cl-size">{r.size}</span>}
          {r.leaveOut && (
            <button type="button" className="cl-ack" onClick={() => a.toggleAcknowledge(r.id)}>
              {t("Leave out")}
            </button>
          )}
          {r.notes.length > 0 && (
            <ul className="cl-row-notes">
              {r.notes.map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
          )}
        </li>
      ))}
    </ul>
  );
});

const LeftOutRows = memo(function LeftOutRows({ rows, a }: { rows: readonly LeftOutRow[]; a: FlowActions }) {
  const shown = useGrowing(rows.length, rows);
  return (
    <ul className="cl-rows" tabIndex={0} aria-label={t("Left out ({n})", { n: rows.length })}>
      {rows.slice(0, shown).map((r) => (
        <li key={r.id} className="cl-row">
          <span className={`g ${r.mark}`} aria-hidden="true" />
          <span className="cl-name">{r.name}</span>
          <span className="cl-ctx">
            <CodeText text={r.why} />
          </span>
          {r.include && (
            <button type="button" className="cl-ack" onClick={() => a.toggleAcknowledge(r.id)}>
              {t("Include anyway")}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
});

// `sheet` is the record drawn: while the sheet closes it is the last one, no longer the store's.
export function CleanupSheet({ sheet: record, main, state, items }: { sheet: Sheet; main: MainStore; state: State; items: readonly Item[] }) {
  const sheet = asCleanupSheet(record);
  const a = main.actions as FlowActions;
  // Made again only when what it reads changes: with thousands of rows it is not free, and the
  // sheet is drawn again at every change of the store.
  const { report, policy, holding } = state;
  const language = currentLanguage();
  const m = useMemo(
    () => sheetModel(asCleanupSheet(record), { report, policy, holding }, items),
    // The language too: every text of the model is in it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [record, report, policy, holding, items, language],
  );
  const confirmRef = useRef<HTMLButtonElement>(null);

  // A clean-up that needs no hold takes the focus once its plan can be confirmed (a purge never
  // does); only a new plan moves it again.
  const plan = sheet.preview;
  // A sheet on its way out keeps its hands off the focus, which goes back where it came from.
  const focusable = m.enabled && !m.hold && sheet.kind !== "purge" && state.sheet === record;
  useEffect(() => {
    if (focusable) confirmRef.current?.focus();
  }, [plan, focusable]);

  const keyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    if (!e.repeat) a.startHold();
  };
  const keyUp = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") a.cancelHold();
  };
  // The confirm button takes the focus by itself: a key held since before it did (an Enter that
  // opened the sheet) repeats onto it, and must not confirm. Only a press of its own does.
  const noRepeat = (e: KeyboardEvent) => {
    if (e.repeat && (e.key === "Enter" || e.key === " ")) e.preventDefault();
  };

  return (
    <div className={`cl cl-${sheet.kind}`} data-phase={sheet.phase} data-plan={sheet.preview?.plan_id}>
      <div className="cl-head">
        <div className={m.red ? "cl-icon red" : "cl-icon"}>{m.icon === "spin" ? <span className="spin" aria-hidden="true" /> : <Icon name={m.icon} />}</div>
        <div className="cl-titles">
          <h2 className="cl-title" id={TITLE_ID}>
            {m.title}
          </h2>
          <div className="cl-sub">{m.sub}</div>
          {typeof sheet.agent === "string" && sheet.agent !== "" && (
            <div className="cl-agent" title={t("An agent can only ask. Every item was checked again here, and nothing happens until you confirm.")}>
              <Icon name="agent" />
              <span>{t("Asked by an agent ({name}). Look before you confirm.", { name: sheet.agent })}</span>
            </div>
          )}
        </div>
      </div>

      {m.check && <CheckBar sheet={sheet} items={items} state={state} />}

      {m.notes.length > 0 && (
        <div className="cl-notes">
          {m.notes.map((note, i) => (
            <NoteLine key={i} note={note} />
          ))}
        </div>
      )}

      {m.method && (
        <div className="cl-method" role="radiogroup" aria-label={t("How to clean")}>
          <span className="cl-method-name">{t("How to clean")}</span>
          <button type="button" role="radio" aria-checked={m.method.value === "trash"} className={m.method.value === "trash" ? "on" : ""} onClick={() => a.switchMethod("trash")}>
            <Icon name="trash" />
            {t("Move to Trash")}
          </button>
          <button
            type="button"
            role="radio"
            aria-checked={m.method.value === "delete"}
            className={m.method.value === "delete" ? "on del" : "del"}
            disabled={m.method.forbidden}
            title={m.method.forbidden ? t("Your organization manages this: permanent deletion is off") : undefined}
            onClick={() => a.switchMethod("delete")}
          >
            <Icon name="x" />
            {t("Delete permanently")}
          </button>
        </div>
      )}

      {m.list && (
        <div className="cl-list">
          <button type="button" className="cl-more" aria-expanded={sheet.more} onClick={() => a.toggleMore()}>
            {sheet.more ? m.list.hide : m.list.show}
          </button>
          {sheet.more && <PlannedRows rows={m.list.rows} a={a} />}
        </div>
      )}

      {m.leftOut && (
        <div className="cl-out">
          <button type="button" className="cl-more" aria-expanded={m.leftOut.open} onClick={() => a.toggleLeftOut()}>
            {t("Left out ({n})", { n: m.leftOut.rows.length })}
          </button>
          {m.leftOut.open && <LeftOutRows rows={m.leftOut.rows} a={a} />}
        </div>
      )}

      <div className="cl-foot">
        <button type="button" className="btn" onClick={() => a.closeSheet()}>
          {t("Cancel")}
        </button>
        {sheet.error ? (
          <button type="button" className="btn dark" onClick={() => a.checkAgain()}>
            {t("Check again")}
          </button>
        ) : m.hold ? (
          <button
            type="button"
            className={state.holding ? "btn hold holding" : "btn hold"}
            disabled={!m.enabled}
            onPointerDown={() => a.startHold()}
            onPointerUp={() => a.cancelHold()}
            onPointerLeave={() => a.cancelHold()}
            onPointerCancel={() => a.cancelHold()}
            onKeyDown={keyDown}
            onKeyUp={keyUp}
            onBlur={() => a.cancelHold()}
          >
            <span className="hold-fill" aria-hidden="true" />
            <span className="hold-text">{m.button}</span>
          </button>
        ) : (
          <button ref={confirmRef} type="button" className="btn dark" disabled={!m.enabled} onKeyDown={noRepeat} onClick={() => a.confirmCleanup()}>
            {m.button}
          </button>
        )}
      </div>
    </div>
  );
}
