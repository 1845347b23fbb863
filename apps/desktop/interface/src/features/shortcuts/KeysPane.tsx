// The "Keyboard shortcuts" section of the settings sheet: one box per group, a row per action,
// the recorder's hint or conflict in place, and "Restore defaults" under the boxes.
import { Fragment } from "react";
import { t } from "../../lib/i18n";
import type { MainStore, State } from "../../lib/store";
import { keymapOf, resetShortcut, restoreDefaults, toggleRecording, tryAnother, useItHere } from "./keymap";
import { capText, GROUPS, keyCaps, sameAsDefaults, SHORTCUTS, type Shortcut } from "./table";

export function KeyCaps({ combo }: { combo: string }) {
  return (
    <span className="keycaps">
      {/* The spaces between the caps take no room in the row of caps; they keep the caps apart
          as words in the text the caps read as. */}
      {keyCaps(combo).map((cap, i) => (
        <Fragment key={i}>
          {i > 0 && " "}
          <kbd className="kbd">{capText(cap)}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

function Row({ main, state, shortcut, combo }: { main: MainStore; state: State; shortcut: Shortcut; combo: string }) {
  const recording = state.rec === shortcut.action;
  const label = t(shortcut.label);
  const marks = ["key-row", recording && "rec", state.kflash === shortcut.action && "flash", shortcut.fixed && "fixed"].filter(Boolean).join(" ");
  return (
    <li className={marks} data-action={shortcut.action}>
      <div className="key-line">
        <span className="set-label">
          {label}
          {shortcut.fixed && <small className="key-std">{t("macOS standard")}</small>}
        </span>
        {!shortcut.fixed && !recording && combo !== shortcut.combo && (
          <button type="button" className="key-reset" title={t("Back to the default")} aria-label={t("Back to the default")} onClick={() => resetShortcut(main, shortcut.action)}>
            ↺
          </button>
        )}
        {shortcut.fixed ? (
          <KeyCaps combo={combo} />
        ) : (
          <button
            type="button"
            className="key-btn"
            // The name starts with what it does and ends with what it shows, so that what is seen
            // can also be said to it.
            aria-label={`${t("Change the shortcut for {what}", { what: label })} · ${
              recording ? state.recHint || t("Type a shortcut") : combo ? keyCaps(combo).map(capText).join(" ") : t("Not set")
            }`}
            aria-pressed={recording}
            onClick={() => toggleRecording(main, shortcut.action)}
          >
            {recording ? (
              <span className="key-hint">{state.recHint || t("Type a shortcut")}</span>
            ) : combo ? (
              <KeyCaps combo={combo} />
            ) : (
              <span className="key-unset">{t("Not set")}</span>
            )}
          </button>
        )}
      </div>
      {recording && state.recWarn && (
        <div className="key-warn" role="alert">
          <span>{t("{combo} is used by {what}", { combo: state.recWarn.combo, what: labelOf(state.recWarn.other) })}</span>
          <button type="button" className="btn primary" onClick={() => useItHere(main)}>
            {t("Use it here")}
          </button>
          <button type="button" className="btn" onClick={() => tryAnother(main)}>
            {t("Try another")}
          </button>
        </div>
      )}
    </li>
  );
}

function labelOf(action: string): string {
  const s = SHORTCUTS.find((x) => x.action === action);
  return s ? t(s.label) : action;
}

export function KeysPane({ main, state }: { main: MainStore; state: State }) {
  const map = keymapOf(main);
  return (
    <div className="set-pane keys-pane" data-section="keys">
      <div className="set-head">
        <h2>{t("Keyboard shortcuts")}</h2>
      </div>
      <p className="set-note">{t("Click a shortcut, then press the keys you want.")}</p>
      {GROUPS.map(([group, title]) => (
        <section key={group} className="key-box" aria-label={t(title)}>
          <h3>{t(title)}</h3>
          <ul>
            {SHORTCUTS.filter((s) => s.group === group).map((s) => (
              <Row key={s.action} main={main} state={state} shortcut={s} combo={map[s.action] ?? ""} />
            ))}
          </ul>
        </section>
      ))}
      <button type="button" className="btn" disabled={sameAsDefaults(map)} onClick={() => restoreDefaults(main)}>
        {t("Restore defaults")}
      </button>
    </div>
  );
}
