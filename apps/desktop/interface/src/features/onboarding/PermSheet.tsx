// The permission sheet before the first scan of a folder the system guards: what it will ask,
// why, and the optional Full Disk Access.
import { t } from "../../lib/i18n";
import type { MainStore, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import type { Onboarding } from "./flow";
import { guardedFolder, guardedName } from "./model";

export function PermSheet({ main, state, flow }: { main: MainStore; state: State; flow: Onboarding }) {
  const folder = guardedName(guardedFolder(state.pick ?? []));
  return (
    <div className="perm">
      <div className="perm-head">
        <Icon name="lock" className="perm-lock" />
        <h2>{t("macOS will ask first")}</h2>
        <p>{t("Quorvel only reads. Here is what it needs, and why.")}</p>
      </div>
      <ul className="perm-rows">
        <li data-row="folder">
          <Icon name="folder" />
          <div>
            <b>{folder}</b>
            <p>{t("Your projects live here. macOS asks you once.")}</p>
          </div>
          <span className="chip">{t("Asks once")}</span>
        </li>
        <li data-row="fda">
          <Icon name="shield" />
          <div>
            <b>
              {t("Full Disk Access")} <small>{t("optional")}</small>
            </b>
            <p>{t("Lets Quorvel read agent data that other apps keep, like Cursor’s. Without it, those folders are skipped.")}</p>
          </div>
          <button type="button" className="btn" onClick={() => void main.actions.openPrivacyPane("full_disk_access")}>
            {t("Open System Settings")}
          </button>
        </li>
      </ul>
      <div className="sheet-buttons">
        <button type="button" className="btn" onClick={flow.notNow}>
          {t("Not now")}
        </button>
        <button type="button" className="btn primary" onClick={flow.proceed}>
          {t("Continue")}
        </button>
      </div>
    </div>
  );
}
