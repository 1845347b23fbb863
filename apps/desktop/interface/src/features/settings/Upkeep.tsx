// The first pane of Automatic upkeep: the scan schedule, the reminder, the disk warnings and the
// Trash emptying.
import { nextLowDiskGb, nextNotifyGb, permanentDeleteForbidden, type MainStore, type State } from "../../lib/store";
import { t } from "../../lib/i18n";
import type { AutoScan } from "../../lib/records";
import { Radios, Row, Switch, useInfo } from "./controls";
import { minutesOf, timeText, weekdays } from "./model";

const TIME_STEP_S = 300;

function Schedule({ main, state }: { main: MainStore; state: State }) {
  const bg = state.settings!.background;
  const save = main.actions.saveBackground;
  const days = weekdays();
  return (
    <>
      <Row icon="clock">
        <span className="set-label">{t("Scan by itself")}</span>
        <Radios
          label={t("Scan by itself")}
          value={bg.auto_scan}
          choices={[
            { value: "off" as AutoScan, label: t("Off") },
            { value: "daily" as AutoScan, label: t("Daily") },
            { value: "weekly" as AutoScan, label: t("Weekly") },
          ]}
          onChange={(auto_scan) => void save({ auto_scan })}
        />
      </Row>
      {bg.auto_scan !== "off" && (
        <div className="set-row sub">
          <span>{bg.auto_scan === "weekly" ? t("Every") : t("Every day at")}</span>
          {bg.auto_scan === "weekly" && (
            <select aria-label={t("Day")} value={bg.scan_day} onChange={(e) => void save({ scan_day: Number(e.target.value) })}>
              {days.map((name, i) => (
                <option key={i} value={i}>
                  {name}
                </option>
              ))}
            </select>
          )}
          <input
            type="time"
            aria-label={t("Time")}
            step={TIME_STEP_S}
            value={timeText(bg.scan_at)}
            onChange={(e) => {
              const at = minutesOf(e.target.value);
              if (at !== null && at !== bg.scan_at) void save({ scan_at: at });
            }}
          />
        </div>
      )}
    </>
  );
}

function Amount({ gb, onStep }: { gb: number; onStep: () => void }) {
  return (
    <button type="button" className="amount" title={t("Change the amount")} onClick={onStep}>
      {gb} GB
    </button>
  );
}

export function Upkeep({ main, state }: { main: MainStore; state: State }) {
  const bg = state.settings!.background;
  const a = main.actions;
  const save = a.saveBackground;
  const forbidden = permanentDeleteForbidden(state.policy);
  const info = useInfo(
    t("What runs in the background?"),
    t("Automatic scans only read. Emptying the Trash, when on, deletes only what Quorvel moved there. Reminders are local notifications and nothing leaves this Mac."),
  );
  return (
    <div className="set-pane" data-section="auto">
      <div className="set-head">
        <h2>{t("Automatic upkeep")}</h2>
        {info.button}
      </div>
      {info.panel}
      <Schedule main={main} state={state} />
      <Row icon="bell">
        <span className="set-label">
          {t("Tell me when")} <Amount gb={bg.notify_gb} onStep={() => void save({ notify_gb: nextNotifyGb(bg.notify_gb) })} /> {t("is ready")}
        </span>
        <Switch label={t("Remind me")} on={bg.notify} onChange={(notify) => void save({ notify })} />
      </Row>
      <Row icon="disk">
        <span className="set-label" title={t("Checked with the schedule, from the free space and what Analytics keeps; nothing is scanned or cleaned for it.")}>
          {t("Warn me below")} <Amount gb={bg.low_disk_gb} onStep={() => void save({ low_disk_gb: nextLowDiskGb(bg.low_disk_gb) })} /> {t("of free space")}
        </span>
        <Switch label={t("Warn about low disk space")} on={bg.warn_low_disk} onChange={(warn_low_disk) => void save({ warn_low_disk })} />
      </Row>
      <Row icon="chart">
        <span className="set-label" title={t("A folder that grows more than 5 GB a week, or a disk that is full within two weeks at this pace.")}>
          {t("Warn me when something grows fast")}
        </span>
        <Switch label={t("Warn me when something grows fast")} on={bg.warn_growth} onChange={(warn_growth) => void save({ warn_growth })} />
      </Row>
      <Row icon="trash">
        <span className="set-label" title={t("Deletes for good only what Quorvel moved to the Trash, this many days after the move.")}>
          {t("Empty from the Trash after")}
        </span>
        <Radios
          label={t("Empty from the Trash after")}
          value={bg.trash_after_days}
          choices={[
            { value: null, label: t("Off") },
            { value: 7 as const, label: t("7 days"), disabled: forbidden },
            { value: 30 as const, label: t("30 days"), disabled: forbidden },
          ]}
          onChange={(days) => void (days === null ? save({ trash_after_days: null, trash_offer_shown: true }) : a.setTrashAfterDays(days))}
        />
      </Row>
    </div>
  );
}
