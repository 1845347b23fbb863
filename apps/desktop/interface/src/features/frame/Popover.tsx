// The popover frame (one at a time, under the top bar, closed by a click beside it) and the
// "Running now" popover.
import { useEffect, useRef, type ReactNode } from "react";
import { agentMark, agentName, formatDuration, formatSize } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { namingContext, placeLabel, VERDICT_TEXTS, type NamingContext } from "../../lib/items";
import type { ProcessEntry, ScanReport, SessionSummary } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { verdictOf } from "../../lib/store/scanning";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";
import { useModal } from "../../ui/modal";
import { frameHooks } from "./hooks";
import { processInitials, processReason } from "./model";

export const RUNNING_REFRESH_MS = 4000;
const SEP = " · ";

const POPOVERS = {
  running: { name: "Running now", width: 350, right: 124 },
  history: { name: "History", width: 410, right: 80 },
} as const;

export function PopoverFrame({
  main,
  state,
  body,
}: {
  main: MainStore;
  state: State;
  body: (name: "running" | "history") => ReactNode;
}) {
  const shown = useDelayedClose(state.pop, CLOSE_MS.popover);
  const wrap = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  // Opened with nothing focused (by a shortcut, say), the popover gives the focus to its top bar
  // button when it closes, and so does a sheet opened from it.
  const name = shown.value;
  useModal(wrap, dialog, name !== null && !shown.out, () => document.querySelector<HTMLElement>(`.tbar [data-pop="${name}"]`));
  if (shown.value === null) return null;
  const kind = POPOVERS[shown.value];
  return (
    <div ref={wrap} className="pop-wrap">
      {!shown.out && <div className="pop-layer" onClick={main.actions.closePopover} />}
      <div
        ref={dialog}
        className={["pop", `pop-${shown.value}`, shown.out && "out"].filter(Boolean).join(" ")}
        role="dialog"
        aria-modal="true"
        aria-label={t(kind.name)}
        style={{ width: kind.width, right: kind.right }}
      >
        {body(shown.value)}
      </div>
    </div>
  );
}

// Keeps the running sessions fresh while the popover is open: every 4 s, never two at once (the
// action itself is guarded), and never after the page goes away.
function useRunningRefresh(main: MainStore) {
  useEffect(() => {
    const id = setInterval(() => void main.actions.refreshRunningSessions(), RUNNING_REFRESH_MS);
    const stop = () => clearInterval(id);
    window.addEventListener("pagehide", stop);
    return () => {
      stop();
      window.removeEventListener("pagehide", stop);
    };
  }, [main]);
}

function SessionRow({ s, naming, at, now }: { s: SessionSummary; naming: NamingContext; at: number; now: number }) {
  const cwd = s.session.cwd;
  const parts = [agentName(s.session.agent), translatePlural(s.processes, "{n} process", "{n} processes")];
  if (s.session.started_at_ms != null) parts.push(formatDuration(now - s.session.started_at_ms));
  return (
    <li className="prow" style={{ animationDelay: `${60 + 50 * at}ms` }}>
      <span className="initials">
        {agentMark(s.session.agent)}
        <span className="dot" aria-hidden="true" />
      </span>
      <span className="pmain">
        <span className="pname">{cwd ? placeLabel(cwd, naming) : t("Unknown folder")}</span>
        <span className="psub">{parts.filter(Boolean).join(SEP)}</span>
      </span>
      <span className="pmem">
        {formatSize(s.resident_bytes)}
        <small>{t("memory")}</small>
      </span>
    </li>
  );
}

function LeftBehindRow({ main, p, naming }: { main: MainStore; p: ProcessEntry; naming: NamingContext }) {
  const verdict = verdictOf(p.assessment?.risk ?? "unknown");
  const sub = [p.ports.length ? p.ports.map((port) => `:${port}`).join(" ") : "", p.cwd ? placeLabel(p.cwd, naming) : "", processReason(p)];
  return (
    <li className="prow orphan">
      <span className="initials">{processInitials(p)}</span>
      <span className="pmain">
        <span className="pname">
          <span className={VERDICT_TEXTS[verdict]?.mark ?? "g"} aria-hidden="true" /> {p.name} <span className="pid">{p.pid}</span>
        </span>
        <span className="psub">{sub.filter(Boolean).join(SEP)}</span>
      </span>
      {p.resident_bytes != null && (
        <span className="pmem">
          {formatSize(p.resident_bytes)}
          <small>{t("memory")}</small>
        </span>
      )}
      {(verdict === "ready" || verdict === "review") && (
        <button type="button" className="btn pstop" aria-label={t("Stop {name}", { name: p.name })} onClick={() => frameHooks.openStop(main, [p.pid])}>
          {t("Stop")}
        </button>
      )}
    </li>
  );
}

export function RunningNow({ main, state, now = Date.now() }: { main: MainStore; state: State; now?: number }) {
  useRunningRefresh(main);
  const report: ScanReport | null = state.report;
  if (report === null) return null;
  const naming = namingContext(report);
  const sessions = report.running_sessions ?? [];
  const left = report.orphans ?? [];
  const safe = left.filter((p) => p.assessment?.risk === "safe");
  return (
    <div className="running">
      <header className="pop-head">
        <h2>{t("Running now")}</h2>
        <span className={state.runningBusy ? "live lit" : "live"} title={t("Updates while this is open")}>
          {t("live")}
        </span>
      </header>
      {sessions.length === 0 ? (
        <p className="pop-empty">{t("No agent is running right now.")}</p>
      ) : (
        <ul className="prows">
          {sessions.map((s, i) => (
            <SessionRow key={`${s.session.pid}`} s={s} naming={naming} at={i} now={now} />
          ))}
        </ul>
      )}
      {left.length > 0 && (
        <>
          <header className="pop-sub">
            <h3>{t("Left behind")}</h3>
            {safe.length > 1 && (
              <button type="button" className="btn link" onClick={() => frameHooks.openStop(main, safe.map((p) => p.pid))}>
                {t("Stop all ready · {n}", { n: safe.length })}
              </button>
            )}
          </header>
          <ul className="prows">
            {left.map((p) => (
              <LeftBehindRow key={p.pid} main={main} p={p} naming={naming} />
            ))}
          </ul>
        </>
      )}
      <footer className="pop-foot">
        <Icon name="info" />
        <span>{t("Quorvel stops a process only when you ask, after checking it again.")}</span>
      </footer>
    </div>
  );
}
