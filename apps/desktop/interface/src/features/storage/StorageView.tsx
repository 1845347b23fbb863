// The Storage tab: the hero, the find bar, the four piles with the focused pile's list beside
// them, and (through `storageDock`) the dock.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { formatSize } from "../../lib/format";
import { t, translatePlural } from "../../lib/i18n";
import { FOLDER_NAMED_CACHES, passesFilters, REASON_MARKS, VERDICT_TEXTS, type Item } from "../../lib/items";
import { longReasonText } from "../../lib/messages";
import type { Reason } from "../../lib/records";
import { cleanupFlow, type MainStore, type State } from "../../lib/store";
import { useStoreValue } from "../../lib/store/use";
import type { Verdict } from "../../lib/store/state";
import type { DockModel } from "../../ui/dock";
import { Icon } from "../../ui/Icon";
import { CodeText } from "../../ui/CodeText";
import { useModal } from "../../ui/modal";
import { Stage } from "../../ui/stage/Stage";
import type { StageView } from "../../ui/stage/look";
import { addEscapeLayer, ESCAPE_RANK } from "../frame/escape";
import { frameHooks } from "../frame/hooks";
import { comboFor } from "../frame/keys";
import { NoticeBar } from "../notice/NoticeBar";
import { HeroFigure } from "./HeroFigure";
import { cachedStorageModel, dockModel, heroModel, type StorageModel } from "./model";
import { recreationLabel, RECREATION_TEXTS } from "./recreation";
import { stoppable, unlockText, type WaitingGroup } from "./waiting";

export const LIST_CAP = 80;
const LIST_OUT_MS = 270;
const FIND_OUT_MS = 180;
const AGENT_ORDER = ["Claude Code", "Codex", "OpenCode", "Orca", "Cursor"];

interface Props {
  main: MainStore;
  state: State;
  items: readonly Item[];
}

// A value that stays for `ms` after it turned null, so that what it shows can leave with an
// animation; `leaving` tells it is on its way out.
function useLinger<T>(value: T | null, ms: number): { value: T | null; leaving: boolean } {
  const [kept, setKept] = useState<T | null>(value);
  useEffect(() => {
    if (value !== null) {
      setKept(value);
      return;
    }
    const timer = setTimeout(() => setKept(null), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return value !== null ? { value, leaving: false } : { value: kept, leaving: kept !== null };
}


export function storageDock(main: MainStore, state: State, items: readonly Item[]): DockModel {
  const a = main.actions;
  const flow = cleanupFlow(main.store, a);
  return dockModel(cachedStorageModel(state, items), state, {
    startScan: () => void a.startScan(),
    stopScan: a.stopScan,
    openClean: flow.openClean,
    openFocus: (v) => a.openFocus(v),
    clearDone: flow.clearDone,
    putBackDone: flow.putBackDone,
    openDoneResult: flow.openDoneResult,
    stopClean: flow.stopClean,
    resetSelection: a.resetSelection,
  });
}

function Segments({ reason, path }: { reason: Reason; path: string }) {
  return (
    <>
      {longReasonText(reason, path).map((seg, i) => (seg.code ? <code key={i}>{seg.text}</code> : <span key={i}>{seg.text}</span>))}
    </>
  );
}

function Kbd({ combo }: { combo: string }) {
  return combo ? <kbd className="kbd">{combo}</kbd> : null;
}

function Evidence({ item, main, state }: { item: Item; main: MainStore; state: State }) {
  const label = recreationLabel(item);
  const report = state.report;
  const now = Date.now();
  const stop = item.reasons.map((r) => (r.unlock?.kind === "process_exits" ? stoppable(report, r.unlock.pid) : null)).find((s) => s !== null) ?? null;
  const tool = item.selKind === "tool";
  // The program can neither look into nor reveal a leftover, so neither is offered.
  const paths = !tool && item.selKind !== "leftover";
  return (
    <div className="ev">
      <ul className="ev-reasons">
        {item.reasons.map((r, i) => (
          <li key={i}>
            <span className={REASON_MARKS[r.effect] ?? "g g-info"} aria-hidden="true" />
            <span>
              <Segments reason={r} path={item.id} />
              {r.unlock && <span className="ev-when"> {t("Ready {when}", { when: unlockText(r.unlock, report, now) })}</span>}
            </span>
          </li>
        ))}
      </ul>
      {label && (
        <div className={`rst rst-${label}`}>
          <Icon name={RECREATION_TEXTS[label].icon} />
          <span>{t(RECREATION_TEXTS[label].long)}</span>
        </div>
      )}
      <div className="ev-path">{item.id}</div>
      {(paths || stop) && (
        <div className="ev-actions">
          {paths && (
            <>
              <button type="button" className="ev-btn" onClick={() => main.actions.openLookInside(item.id)}>
                <Icon name="eye" />
                <span>{t("Look inside")}</span>
                <Kbd combo={comboFor(main, "ql")} />
              </button>
              <button type="button" className="ev-btn" onClick={() => void main.actions.revealInFinder(item.id)}>
                <Icon name="finder" />
                <span>{t("Show in Finder")}</span>
                <Kbd combo={comboFor(main, "reveal")} />
              </button>
            </>
          )}
          {stop && (
            <button type="button" className="ev-btn" onClick={() => frameHooks.openStop(main, [stop.pid])}>
              <Icon name="stop" />
              <span>{t("Stop {name}", { name: stop.name })}</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function Control({ item, main, state }: { item: Item; main: MainStore; state: State }) {
  const a = main.actions;
  if (item.selKind === "tool" && item.verdict === "review") {
    return (
      <button type="button" className="fr-tool" title={t("Clean {name} with its tool", { name: item.name })} onClick={() => a.toggleItem(item.id, item.verdict)}>
        {t("Clean…")}
      </button>
    );
  }
  if (item.selKind !== "tool" && (item.verdict === "ready" || item.verdict === "review")) {
    const on = item.verdict === "ready" ? state.sel[item.id] !== false : state.inc[item.id] === true;
    const name = item.verdict === "ready" ? t("Clean {name}", { name: item.name }) : t("Include anyway: {name}", { name: item.name });
    return (
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={name}
        title={name}
        className={`sw sw-${item.verdict}${on ? " on" : ""}`}
        onClick={() => a.toggleItem(item.id, item.verdict)}
      >
        <span className="sw-knob" />
      </button>
    );
  }
  return (
    <span className="fr-lock">
      <Icon name="lock" />
      {t("Can’t select")}
    </span>
  );
}

// A place told by its path or its folder's name is told from its neighbours by its end: a row cut
// short keeps that end ("…/packages/web", "…-service-p003"). A context in words ("developer cache",
// "app · scratch", a tool's) keeps its start, whatever its language writes between words.
function keepsEnd(item: Item): boolean {
  if (item.ctx.includes(" · ")) return false;
  if (item.selKind === "cache") return FOLDER_NAMED_CACHES.has(item.kind);
  return item.selKind !== "tool";
}

function ItemRow({ item, index, main, state }: { item: Item; index: number; main: MainStore; state: State }) {
  const hovered = useStoreValue(main.store, (s) => s.hover === item.id);
  const open = state.exp[item.id] === true;
  const label = recreationLabel(item);
  const first = item.reasons[0];
  const mark = first ? REASON_MARKS[first.effect] : VERDICT_TEXTS[item.verdict].mark;
  const style = { animationDelay: `${140 + 32 * Math.min(index, 12)}ms` } as CSSProperties;
  return (
    <li
      className={["fr", hovered && "hl", open && "open"].filter(Boolean).join(" ")}
      data-id={item.id}
      style={style}
      onPointerEnter={() => main.actions.setHover(item.id)}
      onPointerLeave={() => main.actions.setHover(null)}
    >
      <div className="fr-line">
        <button type="button" className="fr-main" aria-expanded={open} onClick={() => main.actions.toggleEvidence(item.id)}>
          <span className="fr-title" title={[item.name, item.ctx].filter(Boolean).join(" · ")}>
            <b className="fr-name">{item.name}</b>
            {item.ctx && <span className={keepsEnd(item) ? "fr-ctx tail" : "fr-ctx"}>{item.ctx}</span>}
            {label && (
              <span className={`rs rs-${label}`} title={t(RECREATION_TEXTS[label].long)}>
                {t(RECREATION_TEXTS[label].badge)}
              </span>
            )}
          </span>
          <span className="fr-why" title={item.why.replaceAll("`", "")}>
            <span className={mark} aria-hidden="true" />
            <span>
              <CodeText text={item.why} />
            </span>
          </span>
        </button>
        <span className="fr-size">{formatSize(item.bytes)}</span>
        <Control item={item} main={main} state={state} />
      </div>
      {open && <Evidence item={item} main={main} state={state} />}
    </li>
  );
}

// The pill under a pile's header that opens what becomes ready by itself.
function ReadyLater({ groups, main }: { groups: WaitingGroup[]; main: MainStore }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  useModal(box, pop, open);
  const bytes = groups.reduce((n, g) => n + g.bytes, 0);
  const size = formatSize(bytes);
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    // Escape closes the dialog and goes no further.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setOpen(false);
    };
    document.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);
  const title = t("{size} becomes ready by itself", { size });
  return (
    <div className="later" ref={box}>
      <button type="button" className="later-pill" title={title} aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="clock" />
        <span>{t("{size} ready later", { size })}</span>
        <Icon name="down" />
      </button>
      {open && (
        <div ref={pop} className="later-pop" role="dialog" aria-modal="true" aria-label={title}>
          <div className="later-head">{title}</div>
          <ul>
            {groups.map((g) => (
              <li key={g.text}>
                <span className="later-text">{g.text}</span>
                <span className="later-size">
                  {formatSize(g.bytes)} · {translatePlural(g.ids.length, "{n} item", "{n} items")}
                </span>
                {g.stop && (
                  <button type="button" className="ev-btn" onClick={() => frameHooks.openStop(main, [g.stop!.pid])}>
                    <Icon name="stop" />
                    <span>{t("Stop {name}", { name: g.stop.name })}</span>
                  </button>
                )}
              </li>
            ))}
          </ul>
          <div className="later-foot">{t("Nothing happens by itself: scan again once it has happened.")}</div>
        </div>
      )}
    </div>
  );
}

function FocusList({ verdict, leaving, m, main, state }: { verdict: Verdict; leaving: boolean; m: StorageModel; main: MainStore; state: State }) {
  const pile = m.piles[verdict];
  const byId = new Map(m.live.map((i) => [i.id, i]));
  const rows = pile.ids.map((id) => byId.get(id)).filter((i): i is Item => i !== undefined);
  const text = VERDICT_TEXTS[verdict];
  const groups = verdict === "blocked" || verdict === "review" ? m.groups[verdict] : [];
  const switchable = rows.filter((i) => i.selKind !== "tool");
  const on = switchable.filter((i) => state.sel[i.id] !== false).length;
  const included = switchable.filter((i) => state.inc[i.id] === true).length;
  let line = `${translatePlural(pile.n, "{n} item", "{n} items")} · ${formatSize(pile.bytes)}`;
  if (verdict === "ready" && on < switchable.length) line += ` · ${t("{n} selected", { n: on })}`;
  if (verdict === "review" && included > 0) line += ` · ${t("{n} included anyway", { n: included })}`;
  const ids = switchable.map((i) => i.id);
  let all: ReactNode = null;
  if (verdict === "ready" && switchable.length > 0) all = on === switchable.length ? t("Select none") : t("Select all");
  if (verdict === "review" && included > 0) all = t("Include none");
  return (
    <div className={leaving ? "flist out" : "flist"} data-pile={verdict}>
      <button type="button" className="flist-back" onClick={main.actions.closeFocus}>
        <Icon name="back" />
        <span>{t("All")}</span>
      </button>
      <div className="flist-head">
        <div>
          <div className="flist-title">
            <span className={text.mark} aria-hidden="true" />
            <b>{t(text.label)}</b>
          </div>
          <div className="flist-line">{line}</div>
        </div>
        <div className="flist-tools">
          {groups.length > 0 && <ReadyLater groups={groups} main={main} />}
          {all && (
            <button type="button" className="flist-all" onClick={() => main.actions.selectAllInPile(verdict, ids)}>
              {all}
            </button>
          )}
        </div>
      </div>
      <ul className="flist-rows">
        {rows.slice(0, LIST_CAP).map((item, index) => (
          <ItemRow key={item.id} item={item} index={index} main={main} state={state} />
        ))}
      </ul>
      {rows.length > LIST_CAP && <div className="flist-more">{t("Showing the biggest {cap} of {n}", { cap: LIST_CAP, n: rows.length })}</div>}
    </div>
  );
}

// The agents of the live items, the known ones in their order, then the others alphabetically.
export function agentChips(items: readonly Item[]): string[] {
  const names = [...new Set(items.map((i) => i.agent).filter((a): a is string => !!a))];
  const rank = (a: string) => (AGENT_ORDER.includes(a) ? AGENT_ORDER.indexOf(a) : AGENT_ORDER.length);
  return names.sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

function FindBar({ m, main, state, leaving }: { m: StorageModel; main: MainStore; state: State; leaving: boolean }) {
  const a = main.actions;
  const input = useRef<HTMLInputElement>(null);
  const opened = state.find !== null;
  useEffect(() => {
    if (opened) input.current?.focus();
  }, [opened]);
  const text = state.find ?? "";
  const n = m.hits.length;
  const readyHits = m.hits.filter((i) => i.verdict === "ready" && i.selKind !== "tool").length;
  const count = !m.filtering ? "" : n === 0 ? t("No matches") : n === 1 ? t("1 match") : translatePlural(n, "{n} match", "{n} matches");
  // Buttons here keep the focus in the text field.
  const keep = (e: { preventDefault(): void }) => e.preventDefault();
  const query = text.trim().toLowerCase();
  const now = Date.now();
  const wouldMatch = (fc: State["fc"]) => m.live.some((i) => passesFilters(i, query, fc, now));
  const chip = (key: "old" | "big" | "agent", label: string, on: boolean, next: State["fc"], agent?: string, icon?: "clock" | "disk") => (
    <button
      key={key + (agent ?? "")}
      type="button"
      className={["chip", on && "on", !on && !wouldMatch(next) && "none"].filter(Boolean).join(" ")}
      aria-pressed={on}
      onMouseDown={keep}
      onClick={() => a.toggleQuickFilter(key, agent ?? null)}
    >
      {icon && <Icon name={icon} />}
      {label}
    </button>
  );
  return (
    <div className={leaving ? "findbar out" : "findbar"}>
      <div className="find-row">
        <Icon name="search" />
        <input
          ref={input}
          className="find-input"
          type="text"
          value={text}
          aria-label={t("Find")}
          placeholder={t("Find among {n} items", { n: m.live.length })}
          spellCheck={false}
          readOnly={leaving}
          onChange={(e) => a.setFindText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              a.jumpToBiggestMatch();
            }
          }}
        />
        <span className="find-count" aria-live="polite">
          {count}
        </span>
        {m.filtering && n === 0 && text.trim().length >= 2 && (
          <button
            type="button"
            className="find-btn"
            title={t("This finds folders by name; what was said in sessions is searched in Sessions")}
            onMouseDown={keep}
            onClick={() => searchSessions(main, text.trim())}
          >
            {t("Search sessions")}
          </button>
        )}
        {readyHits > 0 && (
          <button type="button" className="find-btn" title={t("Clean only the Ready items that match; leave the rest out")} onMouseDown={keep} onClick={a.selectOnlyMatches}>
            {readyHits === 1 ? t("Select only this") : t("Select only these {n}", { n: readyHits })}
          </button>
        )}
        <button type="button" className="find-esc" aria-label={t("Close find")} onMouseDown={keep} onClick={a.closeFind}>
          esc
        </button>
      </div>
      <div className="find-chips" role="group" aria-label={t("Quick filters")}>
        {chip("old", t("Untouched 90+ days"), state.fc.old, { ...state.fc, old: true }, undefined, "clock")}
        {chip("big", t("1 GB or more"), state.fc.big, { ...state.fc, big: true }, undefined, "disk")}
        {agentChips(m.live).map((name) => chip("agent", name, state.fc.agent === name, { ...state.fc, agent: name }, name))}
      </div>
    </div>
  );
}

// What was said in sessions is searched on the Sessions tab: the bar closes, the tab changes and
// the search sheet opens with the text.
function searchSessions(main: MainStore, q: string) {
  const a = main.actions as MainStore["actions"] & { openSearch?: (q: string) => void };
  a.closeFind();
  a.switchTab("sessions");
  if (a.openSearch) a.openSearch(q);
  else a.openSheet({ kind: "search", q });
}

// Escape closes the find bar and the focused pile, each at its place in the window's order.
addEscapeLayer({ name: "findBar", rank: ESCAPE_RANK.findBar, isOpen: (s) => s.find !== null, close: (m) => m.actions.closeFind() });
addEscapeLayer({ name: "focusedPile", rank: ESCAPE_RANK.focusedPile, isOpen: (s) => s.focus !== null, close: (m) => m.actions.closeFocus() });

// The stage with the hovered bubble and pile read from the store: a hover draws the stage again,
// not the whole view.
function PointedStage({ main, view, state, children }: { main: MainStore; view: StageView; state: State; children: ReactNode }) {
  const hover = useStoreValue(main.store, (s) => s.hover);
  const hoverPile = useStoreValue(main.store, (s) => s.hoverPile);
  const pointed = useMemo(() => ({ ...state, hover, hoverPile }), [state, hover, hoverPile]);
  return (
    <Stage view={view} state={pointed} actions={main.actions}>
      {children}
    </Stage>
  );
}

export function StorageView({ main, state, items }: Props) {
  const m = cachedStorageModel(state, items);
  const a = main.actions;
  const hero = heroModel(m, state, main.counters, { openFocus: (v) => a.openFocus(v) });
  const listed = state.focus !== null && state.sweep === null && state.report !== null ? (state.focus as Verdict) : null;
  const list = useLinger(listed, LIST_OUT_MS);
  const findShown = state.find !== null && !m.never && state.scan === null ? true : null;
  const find = useLinger(findShown, FIND_OUT_MS);
  const view: StageView = {
    items: m.items,
    geometry: m.geometry,
    scanning: m.scanning,
    never: m.never,
    filtering: m.filtering,
    hits: m.hitIds,
    later: m.later,
    lookKey: comboFor(main, "ql") || null,
  };
  return (
    <div className="storage">
      <NoticeBar main={main} state={state} />
      <HeroFigure model={hero} />
      {find.value && <FindBar m={m} main={main} state={state} leaving={find.leaving} />}
      <PointedStage main={main} view={view} state={state}>
        {list.value && <FocusList verdict={list.value} leaving={list.leaving} m={m} main={main} state={state} />}
      </PointedStage>
    </div>
  );
}
