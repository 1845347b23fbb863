// The settings sheet: the navigation column on the left, the chosen section on the right. Every
// kind of the settings family is drawn here; the frame around it is the window's sheet frame.
import { t, type Key } from "../../lib/i18n";
import type { MainStore, Sheet, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import type { IconName } from "../../ui/icons";
import { Agents, Integrations } from "../integrations/Integrations";
import { Rules } from "../rules/Rules";
import { Folders } from "./Folders";
import { General, LanguagePage } from "./General";
import { sectionOf, type Section } from "./model";
import { Upkeep } from "./Upkeep";
import { KeysPane } from "../shortcuts/KeysPane";

const NAV: readonly [Section, IconName, Key][] = [
  ["general", "sliders", "General"],
  ["folders", "folder", "Folders"],
  ["auto", "clock", "Automatic upkeep"],
  ["agents", "agent", "Agents and integrations"],
  ["keys", "keyboard", "Keyboard shortcuts"],
];

function openSection(main: MainStore, section: Section) {
  if (section === "general") main.actions.openSheet({ kind: "settings" });
  else main.actions.openSettingsPane(section);
}

function Pane({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  switch (sheet.kind) {
    case "settings":
      return <General main={main} state={state} />;
    case "lang":
      return <LanguagePage main={main} state={state} />;
    case "folders":
      return <Folders main={main} state={state} sheet={sheet} />;
    case "rules":
      return (
        <>
          <Upkeep main={main} state={state} />
          <div className="set-pane" data-section="rules">
            <Rules main={main} state={state} sheet={sheet} />
          </div>
        </>
      );
    case "agents":
    case "integrations":
      return (
        <div className="set-pane" data-section="agents">
          <Agents main={main} state={state} />
          <hr />
          <Integrations main={main} state={state} />
        </div>
      );
    case "keys":
      return <KeysPane main={main} state={state} />;
  }
  return <div className="set-pane" data-section={sectionOf(sheet.kind) ?? undefined} />;
}

export function SettingsSheet({ main, state, sheet }: { main: MainStore; state: State; sheet: Sheet }) {
  if (state.settings === null) return null;
  const current = sectionOf(sheet.kind);
  const dir = sheet.dir === "back" ? "back" : sheet.dir === "in" ? "in" : null;
  return (
    <div className="settings">
      <nav className="settings-nav" aria-label={t("Settings")}>
        <h1>{t("Settings")}</h1>
        <ul>
          {NAV.map(([section, icon, label]) => (
            <li key={section}>
              <button
                type="button"
                className={section === current ? "on" : undefined}
                aria-current={section === current ? "page" : undefined}
                onClick={() => openSection(main, section)}
              >
                <Icon name={icon} />
                {t(label)}
              </button>
            </li>
          ))}
        </ul>
        <div className="settings-foot">
          <span className="set-note">
            <Icon name="shield" />
            {t("No account · no telemetry")}
          </span>
          <button type="button" className="btn primary" onClick={() => main.actions.closeSheet()}>
            {t("Done")}
          </button>
        </div>
      </nav>
      <div className={dir ? `settings-body slide-${dir}` : "settings-body"} key={sheet.kind}>
        <Pane main={main} state={state} sheet={sheet} />
      </div>
    </div>
  );
}
