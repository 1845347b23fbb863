// The Sessions tab: the hero, the agent bar with its legend, the usage estimate, the list of project
// folders with their menus and (through `sessionsDock`) the dock.
import type { MouseEvent } from "react";
import { displayPath, formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import type { NamingContext } from "../../lib/items";
import type { ProjectSessions } from "../../lib/records";
import { cleanupFlow, type MainStore, type Sheet, type State } from "../../lib/store";
import type { DockModel } from "../../ui/dock";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import type { MenuEntry, MenuRecord } from "../frame/ContextMenu";
import { HeroFigure } from "../storage/HeroFigure";
import {
  agentBar,
  contextLine,
  mayHaveMoved,
  namingOf,
  rowEnd,
  rowMenu,
  rowName,
  sessionList,
  sessionSets,
  sessionsDockModel,
  sessionsHero,
  usageLine,
  type MenuAct,
  type SessionSets,
} from "./model";

interface Props {
  main: MainStore;
  state: State;
}

export function sessionsDock(main: MainStore, state: State): DockModel {
  const flow = cleanupFlow(main.store, main.actions);
  return sessionsDockModel(sessionSets(state), (folders) => flow.openCleanupSheet("purge", folders));
}

// The search sheet, empty; through the search feature's own action where it has one.
function openSearch(main: MainStore) {
  const a = main.actions as MainStore["actions"] & { openSearch?: (q?: string) => void };
  if (a.openSearch) a.openSearch();
  else a.openSheet({ kind: "search", q: "", req: 0, hits: [], done: null, running: false } as Sheet);
}

function act(main: MainStore, p: ProjectSessions, what: MenuAct) {
  const a = main.actions;
  const flow = cleanupFlow(main.store, a);
  switch (what) {
    case "reveal-moved":
      return void a.revealInFinder(p.possibly_moved_to!);
    case "reveal":
      return void a.revealInFinder(p.folder);
    case "reveal-history":
      return void a.revealInFinder(p.history!);
    case "copy":
      return void a.copyToClipboard(p.folder, null, t("Copied {path}", { path: displayPath(p.folder) }));
    case "archive":
      return flow.openCleanupSheet("archive", [p.folder]);
    case "purge":
      return flow.openCleanupSheet("purge", [p.folder]);
  }
}

function openMenu(main: MainStore, p: ProjectSessions, sets: SessionSets, name: string, at: { x: number; y: number; keyboard: boolean }) {
  const items: MenuEntry[] = rowMenu(p, sets).map((e) =>
    e.sep ? { sep: true } : { label: e.label, icon: e.icon, disabled: e.disabled, danger: e.danger, act: () => act(main, p, e.act) },
  );
  const menu: MenuRecord = { x: at.x, y: at.y, title: name, items, keyboard: at.keyboard };
  main.actions.openContextMenu(menu);
}

function Row({ p, main, state, sets, naming }: { p: ProjectSessions; main: MainStore; state: State; sets: SessionSets; naming: NamingContext }) {
  const name = rowName(p, naming);
  const end = rowEnd(p, sets);
  const flow = cleanupFlow(main.store, main.actions);
  const more = (e: MouseEvent<HTMLButtonElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    openMenu(main, p, sets, name, { x: box.left, y: box.bottom + 4, keyboard: e.detail === 0 });
  };
  return (
    <li
      className={state.sGone[p.folder] ? "ss-row gone" : "ss-row"}
      title={p.folder}
      data-folder={p.folder}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(main, p, sets, name, { x: e.clientX, y: e.clientY, keyboard: false });
      }}
    >
      <div className="ss-main">
        <div className="ss-name">
          <b>{name}</b>
          {p.running && <span className="ss-live" title={t("running")} aria-label={t("running")} />}
          {mayHaveMoved(p) && <span className="g g-review" aria-hidden="true" />}
        </div>
        <div className="ss-ctx">{contextLine(p, sets, naming, state.usage, Date.now())}</div>
      </div>
      <span className="ss-size">{formatSize(p.bytes)}</span>
      {end === "purge" ? (
        <button type="button" className="ss-btn" disabled={state.scan !== null || state.sweep !== null} onClick={() => flow.openCleanupSheet("purge", [p.folder])}>
          {t("Purge")}
        </button>
      ) : end !== null ? (
        <span className="ss-word">{t(end)}</span>
      ) : null}
      <button type="button" className="ss-more" aria-label={t("More for {name}", { name })} title={t("More for {name}", { name })} onClick={more}>
        <Icon name="more" />
      </button>
    </li>
  );
}

function Usage({ state }: { state: State }) {
  const line = usageLine(state.usage);
  if (!line) return null;
  return (
    <div className="ss-usage" title={line.tooltip}>
      <Icon name="chart" />
      <span>{line.cost}</span>
      <b>{line.recent}</b>
      {line.subagents && <small>{line.subagents}</small>}
      {line.unpriced && <small>{t("some models have no price yet")}</small>}
      <span className="ss-tag">{t("estimate")}</span>
    </div>
  );
}

export function SessionsView({ main, state }: Props) {
  const sets = sessionSets(state);
  const naming = namingOf(state.report);
  const bar = agentBar(sets);
  const list = sessionList(sets, state);
  const setList = (sv: State["sv"]) => main.store.set({ sv, showMore: false });
  return (
    <div className="sessions">
      <HeroFigure model={sessionsHero(sets, state.tween)} />
      {bar.length > 0 && (
        <div className="ss-agents">
          <div className="ss-bar" aria-hidden="true">
            {bar.map((b) => (
              <span key={b.key} className={`ss-seg ag-${b.colour}`} style={{ flexGrow: b.weight }} />
            ))}
          </div>
          <ul className="ss-legend">
            {bar.map((b) => (
              <li key={b.key}>
                <span className={`ss-dot ag-${b.colour}`} aria-hidden="true" />
                <span className="ss-agent">{b.name}</span>
                <span className="ss-agent-size">
                  {formatSize(b.bytes)}
                  {b.readOnly && ` · ${t("read only")}`}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <Usage state={state} />
      {sets.all.length > 0 && (
        <div className="ss-head">
          {list.tabs && (
            <div className="ss-which" role="group" aria-label={t("Which folders")}>
              <Segmented on={list.list}>
                <button type="button" role="tab" aria-selected={list.list === "disk"} className={list.list === "disk" ? "on" : ""} onClick={() => setList("disk")}>
                  {t("On disk")} <span className="seg-n">{list.tabs.disk}</span>
                </button>
                <button type="button" role="tab" aria-selected={list.list === "gone"} className={list.list === "gone" ? "on" : ""} onClick={() => setList("gone")}>
                  {t("Folder gone")} <span className="seg-n">{list.tabs.gone}</span>
                </button>
              </Segmented>
            </div>
          )}
          <span className="ss-fill" />
          <button type="button" className="ss-tool" title={t("Search what was said in sessions")} onClick={() => openSearch(main)}>
            <Icon name="search" />
            {t("Search")}
          </button>
          <button type="button" className="ss-tool" title={t("Change the order")} onClick={() => main.store.set({ ss: state.ss === "big" ? "old" : "big" })}>
            <Icon name="sort" />
            {state.ss === "big" ? t("Biggest first") : t("Oldest first")}
          </button>
        </div>
      )}
      {list.rows.length === 0 ? (
        <div className="ss-none">{t("No session history found.")}</div>
      ) : (
        <ul className="ss-rows" data-list={list.list}>
          {list.rows.map((p) => (
            <Row key={`${typeof p.agent === "string" ? p.agent : p.agent.other}:${p.folder}`} p={p} main={main} state={state} sets={sets} naming={naming} />
          ))}
        </ul>
      )}
      {(list.hidden > 0 || list.open) && (
        <button type="button" className="ss-disclose" aria-expanded={list.open} onClick={() => main.store.set({ showMore: !state.showMore })}>
          {list.open ? t("Show less") : t("Show {n} more", { n: list.hidden })}
        </button>
      )}
    </div>
  );
}
