// The General section and its language page.
import { useEffect } from "react";
import { pickerLanguages, t } from "../../lib/i18n";
import type { MainStore, State } from "../../lib/store";
import type { Settings } from "../../lib/records";
import { Icon } from "../../ui/Icon";
import { Radios, Row, Switch } from "./controls";
import { languageSub, languageValue, searchLanguages, updateButton, updateNote } from "./model";

const APPEARANCES: readonly Settings["appearance"][] = ["light", "dark", "system"];
const APPEARANCE_TEXT = { light: "Light", dark: "Dark", system: "System" } as const;

function VersionRow({ main, state }: { main: MainStore; state: State }) {
  const update = state.update;
  const known = update !== null;
  // With nothing known yet, the row asks once, quietly.
  useEffect(() => {
    if (!known) void main.actions.checkForUpdate(true);
  }, [main, known]);
  const note = updateNote(update);
  const button = updateButton(update);
  const version = update?.current ?? "";
  return (
    <Row icon="spark" className="version">
      <span className="set-label whole">{t("Quorvel {version}", { version })}</span>
      {note && (
        <span className="set-note cut" title={note}>
          {note}
        </span>
      )}
      {button && (
        <button
          type="button"
          className="btn"
          disabled={button.busy}
          onClick={() => void (button.install ? main.actions.applyUpdate() : main.actions.checkForUpdate(false))}
        >
          {button.label}
        </button>
      )}
    </Row>
  );
}

export function General({ main, state }: { main: MainStore; state: State }) {
  const settings = state.settings!;
  const bg = settings.background;
  const { own, english } = languageValue(settings.language);
  const a = main.actions;
  return (
    <div className="set-pane" data-section="general">
      <h2>{t("General")}</h2>
      <button type="button" className="set-row link" onClick={a.openLanguageList}>
        <Icon name="globe" />
        <span className="set-label">{t("Language")}</span>
        <span className="set-value">
          {own}
          {english && english !== own ? ` · ${english}` : ""}
        </span>
        <Icon name="next" />
      </button>
      <Row icon="contrast">
        <span className="set-label">{t("Appearance")}</span>
        <Radios
          label={t("Appearance")}
          value={settings.appearance}
          choices={APPEARANCES.map((v) => ({ value: v, label: t(APPEARANCE_TEXT[v]) }))}
          onChange={(v) => void a.setAppearance(v)}
        />
      </Row>
      <Row icon="power">
        <span className="set-label">{t("Open at login")}</span>
        <Switch label={t("Open at login")} on={bg.open_at_login} onChange={(on) => void a.saveBackground({ open_at_login: on })} />
      </Row>
      <Row icon="menubar">
        <span className="set-label">{t("Show in menu bar")}</span>
        <Switch label={t("Show in menu bar")} on={bg.menu_bar} onChange={(on) => void a.saveBackground({ menu_bar: on })} />
      </Row>
      <VersionRow main={main} state={state} />
      <Row icon="file">
        <span className="set-label whole">{t("Report a problem")}</span>
        <span className="set-note cut" title={t("A file to look through and attach to a mail; nothing is sent")}>
          {t("A file to look through and attach to a mail; nothing is sent")}
        </span>
        <button type="button" className="btn" onClick={() => void a.makeProblemReport()}>
          {t("Make a report…")}
        </button>
      </Row>
    </div>
  );
}

export function LanguagePage({ main, state }: { main: MainStore; state: State }) {
  const list = pickerLanguages();
  const shown = searchLanguages(list, state.langQ);
  const chosen = state.settings?.language ?? "system";
  return (
    <div className="set-pane lang" data-section="lang">
      <button type="button" className="back-link" onClick={main.actions.backToSettings}>
        <Icon name="back" />
        {t("General")}
      </button>
      <h2>{t("Language")}</h2>
      <p className="set-lead">{t("Quorvel switches right away.")}</p>
      {list.length > 5 && (
        <input
          type="search"
          className="set-search"
          value={state.langQ}
          placeholder={t("Search {n} languages", { n: list.length - 1 })}
          aria-label={t("Search {n} languages", { n: list.length - 1 })}
          onChange={(e) => main.store.set({ langQ: e.target.value })}
          onKeyDown={(e) => {
            // Enter takes the first language that matches what was typed.
            if (e.key !== "Enter" || e.nativeEvent.isComposing || state.langQ.trim() === "" || shown.length === 0) return;
            e.preventDefault();
            void main.actions.setLanguage(shown[0].code);
          }}
        />
      )}
      {shown.length === 0 ? (
        <p className="set-empty">{t("No language matches that")}</p>
      ) : (
        <ul className="lang-list" aria-label={t("Language")}>
          {shown.map((l) => {
            const sub = languageSub(l);
            const on = l.code === chosen;
            return (
              <li key={l.code}>
                <button type="button" aria-pressed={on} data-code={l.code} onClick={() => void main.actions.setLanguage(l.code)}>
                  <span className="lang-check">{on && <Icon name="check" />}</span>
                  <span className="lang-own">{l.code === "system" ? t("Same as macOS") : l.ownName}</span>
                  {sub && <small>{sub}</small>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
