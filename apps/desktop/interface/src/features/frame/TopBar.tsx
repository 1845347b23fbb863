// The top bar: the disk-space button, the four tabs, the running pill and the icon buttons. It is
// the window's drag region; its buttons stay clickable.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { api } from "../../lib/commands";
import type { TabName } from "../../lib/events";
import { t, type Key } from "../../lib/i18n";
import { startWindowDrag } from "../../lib/ipc";
import type { DiskSpace } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { Icon } from "../../ui/Icon";
import { ProgressRing } from "../../ui/ProgressRing";
import { afterLayout } from "../../ui/afterLayout";
import { Segmented } from "../../ui/Segmented";
import { shortcutSuffix } from "../../ui/shortcut";
import { comboFor } from "./keys";
import { diskName, diskText, isTight, lowDiskBytes, runningPill, worktreeBadge } from "./model";

export const DISK_POLL_MS = 30_000;
export const READING_MS = 450;
const TABS: readonly [TabName, Key][] = [
  ["storage", "Storage"],
  ["worktrees", "Worktrees"],
  ["sessions", "Sessions"],
  ["devices", "Devices"],
];

// The free space as last answered: asked when the bar is first drawn, every 30 s, when the window
// gains focus and whenever `cue` changes (a scan or clean-up starting or ending, a new report).
// Answers may overlap; each replaces the shown value; a failure leaves it as it was.
export function useDiskSpace(cue: unknown): [DiskSpace | null, () => void] {
  const [space, setSpace] = useState<DiskSpace | null>(null);
  const alive = useRef(true);
  const ask = useCallback(() => {
    void api.diskSpace().then((r) => {
      if (alive.current && r.ok && r.value && r.value.total_bytes > 0) setSpace(r.value);
    });
  }, []);
  useEffect(() => {
    alive.current = true;
    const id = setInterval(ask, DISK_POLL_MS);
    const stop = () => clearInterval(id);
    window.addEventListener("focus", ask);
    window.addEventListener("pagehide", stop);
    return () => {
      alive.current = false;
      stop();
      window.removeEventListener("focus", ask);
      window.removeEventListener("pagehide", stop);
    };
  }, [ask]);
  useEffect(ask, [ask, cue]);
  return [space, ask];
}

// `laidOut` is called whenever the button's text changes its width, so the bar can measure again.
function DiskButton({ main, state, laidOut }: { main: MainStore; state: State; laidOut: () => (() => void) | undefined }) {
  // The cue: whether a scan runs, whether a clean-up runs, and the report.
  const cue = `${state.scan !== null}|${state.sweep !== null}|${state.report?.generated_at_ms ?? ""}`;
  const [space, ask] = useDiskSpace(cue);
  const [reading, setReading] = useState(false);
  const text = space === null ? null : diskText(space);
  useLayoutEffect(laidOut, [laidOut, text]);
  useEffect(() => {
    if (!reading) return;
    const id = setTimeout(() => setReading(false), READING_MS);
    return () => clearTimeout(id);
  }, [reading]);
  if (space === null) return null;
  const name = diskName(space);
  const low = space.free_bytes < lowDiskBytes(state.settings);
  const click = () => {
    setReading(true);
    ask();
    main.actions.openSheet({ kind: "disk" });
  };
  return (
    <button
      type="button"
      className={["dfree", low && "low", reading && "reading"].filter(Boolean).join(" ")}
      aria-label={`${text} · ${name}`}
      title={`${name}. ${t("Click to see where the space went")}`}
      onClick={click}
    >
      {text}
    </button>
  );
}

function Tabs({ main, state, shrink }: { main: MainStore; state: State; shrink: boolean }) {
  // Counted again only when the report or the removed paths change: a report can list thousands.
  const badge = useMemo(() => worktreeBadge(state.report, state.removed), [state.report, state.removed, state.langSeq]);
  const on = state.page === null ? state.tab : null;
  return (
    <nav className={["tabs", on === null && "off", shrink && "shrink"].filter(Boolean).join(" ")} aria-label={t("Sections")}>
      <Segmented on={on}>
        {TABS.map(([tab, label]) => (
          <button
            key={tab}
            type="button"
            role="tab"
            className={["tab", tab === on && "on"].filter(Boolean).join(" ")}
            aria-selected={tab === on}
            title={tab === "worktrees" && badge ? badge.tip : undefined}
            onClick={() => main.actions.switchTab(tab)}
          >
            <span className="tab-label">{t(label)}</span>
            {tab === "worktrees" && badge && <span className="tab-badge">{badge.n}</span>}
          </button>
        ))}
      </Segmented>
    </nav>
  );
}

function IconButton({
  icon,
  name,
  pressed,
  disabled,
  className,
  popover,
  onClick,
  children,
}: {
  icon: Parameters<typeof Icon>[0]["name"];
  name: string;
  pressed?: boolean;
  disabled?: boolean;
  className?: string;
  // The popover the button opens, which gives the focus back to it.
  popover?: string;
  onClick: () => void;
  children?: React.ReactNode;
}) {
  return (
    <button
      type="button"
      className={["tbtn", className, pressed && "on"].filter(Boolean).join(" ")}
      aria-label={name}
      title={name}
      aria-pressed={pressed === undefined ? undefined : pressed}
      data-pop={popover}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
      <Icon name={icon} />
    </button>
  );
}

export function TopBar({ main, state }: { main: MainStore; state: State }) {
  const bare = state.onb || state.pick !== null;
  const pill = runningPill(state.report);
  const [tight, setTight] = useState(false);
  const bar = useRef<HTMLElement>(null);

  // Tight: the right-hand group, with the pill at its full width, would come within 12 px of the
  // tabs. Measured after every resize and whenever the pill's text, the tab, the page or the report
  // changes.
  const measure = useCallback(() => {
    const el = bar.current;
    if (!el) return;
    const tabs = el.querySelector<HTMLElement>(".tabs");
    const right = el.querySelector<HTMLElement>(".tright");
    // Nothing laid out (a hidden page) is never tight.
    if (!tabs || !right || el.getBoundingClientRect().width === 0) {
      setTight(false);
      return;
    }
    const pillEl = right.querySelector<HTMLElement>(".runpill");
    const full = right.querySelector<HTMLElement>(".runpill .full-probe");
    const tabsRight = tabs.getBoundingClientRect().left + tabsNaturalWidth(tabs);
    const r = right.getBoundingClientRect();
    const shown = pillEl ? pillEl.getBoundingClientRect().width : 0;
    const fullWidth = pillEl && full ? shown - (pillEl.querySelector<HTMLElement>(".pill-text")?.getBoundingClientRect().width ?? 0) + full.getBoundingClientRect().width : shown;
    // The group ends at the bar's inner right edge, wherever an overflowing group was pushed.
    const barRight = el.getBoundingClientRect().right - (parseFloat(getComputedStyle(el).paddingRight) || 0);
    setTight(isTight(tabsRight, r.width, shown, fullWidth, barRight));
  }, []);
  // After the frame's layout: read now, the sizes would lay the whole page out inside the script.
  const measureSoon = useCallback(() => {
    const el = bar.current;
    return el ? afterLayout(el, measure) : undefined;
  }, [measure]);
  useLayoutEffect(measureSoon, [measureSoon, pill?.text, state.tab, state.page, state.report, bare]);
  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [measure]);

  const drag = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button, a, input, [role=button]")) return;
    startWindowDrag();
  };

  const scanning = state.scan !== null;
  const cleaning = state.sweep !== null;
  const findShown = state.tab === "storage" && state.page === null && state.report !== null && !bare;
  const suffix = (action: string) => shortcutSuffix(comboFor(main, action));
  return (
    <header ref={bar} className={["tbar", bare && "bare", tight && "tight"].filter(Boolean).join(" ")} data-part="topbar" onMouseDown={drag}>
      {!bare && <DiskButton main={main} state={state} laidOut={measureSoon} />}
      {!bare && <Tabs main={main} state={state} shrink={tight} />}
      {!bare && (
        <div className="tright">
          {pill && (
            <button
              type="button"
              className={["runpill", state.pop === "running" && "on"].filter(Boolean).join(" ")}
              aria-label={tight ? pill.text : undefined}
              aria-pressed={state.pop === "running"}
              data-pop="running"
              title={tight ? `${pill.text} · ${pill.tip}` : pill.tip}
              onClick={() => main.actions.togglePopover("running")}
            >
              <span className={pill.live ? "dot" : "dot idle"} aria-hidden="true" />
              <span className="pill-text">{tight ? String(pill.n) : pill.text}</span>
              <span className="full-probe" aria-hidden="true">
                {pill.text}
              </span>
            </button>
          )}
          {findShown && (
            <IconButton
              icon="search"
              name={t("Find") + suffix("find")}
              pressed={state.find !== null}
              disabled={scanning || cleaning}
              onClick={() => (main.store.get().find === null ? main.actions.openFind() : main.actions.closeFind())}
            />
          )}
          <IconButton icon="chart" name={t("Analytics")} pressed={state.page === "analytics"} onClick={main.actions.toggleAnalytics} />
          <IconButton icon="clock" name={t("History")} pressed={state.pop === "history"} popover="history" onClick={() => main.actions.togglePopover("history")} />
          <IconButton
            icon="scan"
            className={scanning ? "scanning" : undefined}
            name={(scanning ? t("Stop scanning") : t("Scan again")) + suffix("scan")}
            disabled={cleaning}
            onClick={() => void main.actions.runScan({ user: true })}
          >
            {scanning && <ProgressRing fraction={state.scan?.progress ?? 0} />}
          </IconButton>
          <IconButton icon="sliders" name={t("Settings") + suffix("settings")} onClick={() => main.actions.openSheet({ kind: "settings" })} />
        </div>
      )}
    </header>
  );
}

// The tabs' width as if no tab were shrunk: each tab at least 104 px.
function tabsNaturalWidth(tabs: HTMLElement): number {
  const seg = tabs.querySelector<HTMLElement>(".seg");
  if (!seg) return tabs.getBoundingClientRect().width;
  let width = 0;
  for (const tab of Array.from(seg.querySelectorAll<HTMLElement>(".tab"))) width += Math.max(104, tab.scrollWidth);
  const style = getComputedStyle(seg);
  return width + (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
}
