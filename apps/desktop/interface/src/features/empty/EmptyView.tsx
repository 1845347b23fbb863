// What the Worktrees, Sessions and Devices tabs and the Analytics page show before a report exists
// and while a scan the user sees runs.
import { t } from "../../lib/i18n";
import type { TabName } from "../../lib/events";
import { formatSize } from "../../lib/format";
import { stageText } from "../../lib/items";
import { VERDICTS, type State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { scanInForeground } from "../../app/view";
import { emptyCaption, SCAN_STEPS, stepMarks } from "./empty";

export function EmptyView({ state, tab }: { state: State; tab: TabName }) {
  const caption = emptyCaption(tab);
  const scan = scanInForeground(state) ? state.scan : null;
  if (scan === null) {
    return (
      <section className="empty">
        <h1>{t("Nothing scanned yet")}</h1>
        <p>{caption}</p>
      </section>
    );
  }
  const found = VERDICTS.reduce((sum, v) => sum + (scan.found[v]?.bytes ?? 0), 0);
  const marks = stepMarks(scan.stage);
  return (
    <section className="empty scanning">
      <div className="empty-figure">
        <span className="spin" aria-hidden="true" />
        <strong className="empty-size">{formatSize(found)}</strong>
        <span className="empty-stage">
          <b>{stageText(scan.stage)}</b> {t("found so far")}
        </span>
      </div>
      <ol className="empty-steps" aria-label={t("Scan steps")}>
        {SCAN_STEPS.map((step, i) => (
          <li key={step} className={marks[i]} data-step={step}>
            {marks[i] === "done" ? <Icon name="check" /> : marks[i] === "now" ? <span className="spin" aria-hidden="true" /> : <i className="empty-dot" />}
            {stageText(step)}
          </li>
        ))}
      </ol>
      <p className="empty-note">{caption}</p>
    </section>
  );
}
