// The Analytics page: four figures, the growth chart by agent (or the waiting card) and what grows
// fastest.
import { useState } from "react";
import { t, translatePlural } from "../../lib/i18n";
import { dateWithYear, displayPath, formatSize, lastComponent } from "../../lib/format";
import type { Insights, UsageReport } from "../../lib/records";
import type { AnalyticsRange, MainStore, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import { cleanedFigure, freeFigure, growthFigure, usageFigure, type Figure } from "./figures";
import { growthChart, seriesName, type GrowthChart } from "./growth";
import { axisLabel, bucketTitle, growerLine, labelledColumns } from "./labels";

// Below this many kept scans the chart waits.
const CHART_SCANS = 3;

export function AnalyticsPage({ main, state, now = Date.now() }: { main: MainStore; state: State; now?: number }) {
  const { insights, insightsError, usage, anRange } = state;
  return (
    <section className="an" aria-labelledby="an-title">
      <header className="an-head">
        <h1 id="an-title">{t("Analytics")}</h1>
        <p>{t("How agent data grows, and what Quorvel has cleaned up.")}</p>
      </header>
      {insights === null ? (
        insightsError !== null ? (
          <p className="an-error" role="alert">
            {t("Analytics could not be read: {why}", { why: insightsError })}
          </p>
        ) : (
          <div className="an-wait">
            <span className="spin" aria-hidden="true" />
          </div>
        )
      ) : (
        <Loaded insights={insights} usage={usage} range={anRange} now={now} setRange={(r) => main.store.set({ anRange: r })} />
      )}
    </section>
  );
}

function Loaded(props: { insights: Insights; usage: UsageReport | null; range: AnalyticsRange; now: number; setRange(r: AnalyticsRange): void }) {
  const { insights, usage, range, now } = props;
  const scans = insights.snapshots ?? 0;
  return (
    <>
      <div className="an-figs">
        <FigureCard label={t("Cleaned up this year")} figure={cleanedFigure(insights)} />
        <FigureCard label={t("Growth, last 30 days")} figure={growthFigure(insights, now)} />
        <FigureCard label={t("Free on this Mac")} figure={freeFigure(insights)} />
        <FigureCard
          label={t("Agent sessions, last 30 days")}
          tip={t("What these sessions' tokens would cost at API list prices. A subscription bills differently.")}
          figure={usageFigure(usage)}
        />
      </div>
      {scans < CHART_SCANS ? (
        <div className="an-card an-collect">
          <Icon name="pulse" />
          <strong>{t("Collecting data")}</strong>
          <p>
            {translatePlural(scans, "{n} scan so far.", "{n} scans so far.")}{" "}
            {t("Growth shows here after a few scans over a couple of days. Scan by itself (Settings) keeps it going.")}
          </p>
        </div>
      ) : (
        <GrowthCard chart={growthChart(insights, range, now)} now={now} setRange={props.setRange} />
      )}
      {(insights.growers ?? []).length > 0 && <Growers insights={insights} />}
      {scans >= 1 && (
        <p className="an-foot">
          {translatePlural(scans, "{n} scan kept", "{n} scans kept")}
          {typeof insights.first_at_ms === "number" && ` · ${t("since {date}", { date: dateWithYear(insights.first_at_ms) })}`}
        </p>
      )}
    </>
  );
}

function FigureCard({ label, figure, tip }: { label: string; figure: Figure; tip?: string }) {
  return (
    <div className="an-fig" title={tip}>
      <span className="an-fig-label">{label}</span>
      <strong className="an-fig-value">{figure.value}</strong>
      <span className={figure.warn ? "an-fig-note warn" : "an-fig-note"}>{figure.note}</span>
    </div>
  );
}

const RANGES: readonly [AnalyticsRange, () => string][] = [
  ["30d", () => t("30 days")],
  ["90d", () => t("90 days")],
  ["1y", () => t("1 year")],
];

function GrowthCard({ chart, now, setRange }: { chart: GrowthChart; now: number; setRange(r: AnalyticsRange): void }) {
  const [pointed, setPointed] = useState<number | null>(null);
  const empty = chart.counted === 0;
  const count = chart.buckets.length;
  const labelled = labelledColumns(count);
  return (
    <div className="an-card an-growth">
      <div className="an-growth-head">
        <h2>{t("Growth")}</h2>
        {!empty && <span className="an-period-total">{t("{size} in this period", { size: formatSize(chart.total) })}</span>}
        <div aria-label={t("Period")} className="an-period">
          <Segmented on={chart.range}>
            {RANGES.map(([range, label]) => (
              <button
                key={range}
                type="button"
                role="tab"
                aria-selected={chart.range === range}
                className={chart.range === range ? "on" : undefined}
                onClick={() => setRange(range)}
              >
                {label()}
              </button>
            ))}
          </Segmented>
        </div>
      </div>
      <div className="an-chart">
        <div className="an-grid" aria-hidden="true">
          {empty ? (
            <div className="an-line base" style={{ bottom: "0%" }} />
          ) : (
            [1, 0.5, 0].map((f) => (
              <div key={f} className={f === 0 ? "an-line base" : "an-line"} style={{ bottom: `${f * 100}%` }}>
                <span className="an-line-label">{formatSize(chart.scale * f)}</span>
              </div>
            ))
          )}
        </div>
        <div className="an-cols" role="img" aria-label={t("Growth by agent")} onMouseLeave={() => setPointed(null)}>
          {chart.buckets.map((bucket, i) => (
            <div key={bucket.start} className="an-col" data-total={bucket.total} onMouseEnter={() => setPointed(i)}>
              <div className="an-bar" style={{ height: `${(bucket.total / chart.scale) * 100}%` }}>
                {chart.series
                  .filter((s) => (bucket.parts[s.key] ?? 0) > 0)
                  .map((s) => (
                    <span
                      key={s.key}
                      className={`an-seg c${s.colour}`}
                      style={{ height: `${((bucket.parts[s.key] ?? 0) / bucket.total) * 100}%` }}
                    />
                  ))}
              </div>
              {labelled.includes(i) && <span className="an-axis">{axisLabel(chart.range, bucket.start)}</span>}
              {pointed === i && bucket.total > 0 && (
                <div className={i >= count / 2 ? "an-box left" : "an-box"} role="tooltip">
                  <strong>{bucketTitle(chart.range, bucket.start, now)}</strong>
                  {chart.series
                    .filter((s) => (bucket.parts[s.key] ?? 0) > 0)
                    .map((s) => (
                      <span key={s.key} className="an-box-row">
                        <i className={`an-dot c${s.colour}`} />
                        {seriesName(s.key)}
                        <b>{formatSize(bucket.parts[s.key])}</b>
                      </span>
                    ))}
                </div>
              )}
            </div>
          ))}
        </div>
        {empty && (
          <div className="an-empty">
            <Icon name="pulse" />
            <strong>{t("No growth in this period yet")}</strong>
            <span>{t("Try a longer period, or wait for the next scan.")}</span>
          </div>
        )}
      </div>
      {!empty && (
        <ul className="an-legend">
          {chart.series.map((s) => (
            <li key={s.key}>
              <i className={`an-dot c${s.colour}`} />
              {seriesName(s.key)}
              <b>{formatSize(s.total)}</b>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Growers({ insights }: { insights: Insights }) {
  return (
    <div className="an-card an-growers">
      <div className="an-growers-head">
        <h2>{t("Growing fastest")}</h2>
        <span>{t("Last 30 days")}</span>
      </div>
      <ul>
        {insights.growers.map((g) => (
          <li key={g.key} title={displayPath(g.key)}>
            <span className="an-grower-name">
              <strong>{lastComponent(g.key)}</strong>
              <span>{growerLine(g)}</span>
            </span>
            <span className="an-rate">{t("+{size} a week", { size: formatSize(g.per_week) })}</span>
            <span className="an-size">{formatSize(g.bytes)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
