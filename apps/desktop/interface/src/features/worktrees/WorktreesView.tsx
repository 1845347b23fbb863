// The Worktrees tab: the hero, the filter, one card per worktree (turning over to show why), the
// repository upkeep below them and (through `worktreesDock`) the dock.
import type { CSSProperties } from "react";
import { formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import { longReasonText } from "../../lib/messages";
import type { WorktreeEntry } from "../../lib/records";
import { cleanupFlow, type MainStore, type State } from "../../lib/store";
import type { DockModel } from "../../ui/dock";
import { Icon } from "../../ui/Icon";
import { Segmented } from "../../ui/Segmented";
import { REASON_MARKS } from "../../lib/items";
import type { NamingContext } from "../../lib/items";
import { HeroFigure, useCountUp } from "../storage/HeroFigure";
import {
  backActions,
  backQuestion,
  cardName,
  countUpMs,
  factsOf,
  footText,
  frontAction,
  namingOf,
  OPERATION_ICONS,
  operationOf,
  orderedReasons,
  upkeepOf,
  verdictOf,
  whereOf,
  whyLine,
  worktreeSets,
  worktreesDockModel,
  worktreesHero,
  type UpkeepRow,
} from "./model";

interface Props {
  main: MainStore;
  state: State;
}

export function worktreesDock(main: MainStore, state: State): DockModel {
  const flow = cleanupFlow(main.store, main.actions);
  return worktreesDockModel(worktreeSets(state), (paths) => flow.openCleanupSheet("tidy", paths));
}

// The filter and the turned cards are the view's own fields of the store.
function setFilter(main: MainStore, wf: State["wf"]) {
  main.store.set({ wf, flip: {} });
}

function turn(main: MainStore, path: string) {
  main.store.set((s) => ({ flip: { ...s.flip, [path]: !s.flip[path] } }));
}

// Busy while a scan (a quiet one too) or a clean-up runs.
function cleaning(state: State): boolean {
  return state.scan !== null || state.sweep !== null;
}

function Front({ w, main, state, naming, hidden }: { w: WorktreeEntry; main: MainStore; state: State; naming: NamingContext; hidden: boolean }) {
  const verdict = verdictOf(w);
  const op = operationOf(w);
  const name = cardName(w);
  const why = whyLine(w);
  const facts = factsOf(w, Date.now());
  // The foot line is cut to the card's width; its whole text shows on hover.
  const foot = footText(w, naming);
  const action = frontAction(w);
  const flow = cleanupFlow(main.store, main.actions);
  const off = cleaning(state);
  return (
    <div className="wt-face wt-front" aria-hidden={hidden} inert={hidden} onClick={() => turn(main, w.path)}>
      <div className="wt-top">
        <span className={`wt-op wt-op-${verdict}`}>
          <Icon name={OPERATION_ICONS[op]} />
        </span>
        <button type="button" className="wt-name" title={w.path} aria-label={t("Details for {name}", { name })} onClick={(e) => (e.stopPropagation(), turn(main, w.path))}>
          {name}
        </button>
        {op === "remove" && (w.bytes ?? 0) > 0 && (
          <span className="wt-size" title={t("Removing it frees {size}, everything inside included", { size: formatSize(w.bytes) })}>
            {formatSize(w.bytes)}
          </span>
        )}
      </div>
      <div className="wt-why">
        <span className={why.mark} aria-hidden="true" />
        <span>{why.text}</span>
      </div>
      {facts && (
        <div className="wt-facts" title={facts.tooltip}>
          {facts.when !== null && (
            <span className="wt-fact">
              <Icon name="commit" />
              {facts.when}
            </span>
          )}
          {facts.unpushed && <span className={facts.unpushed.high ? "wt-fact wt-hi" : "wt-fact"}>{facts.unpushed.text}</span>}
        </div>
      )}
      <div className="wt-foot">
        <span className="wt-ctx" title={foot}>
          {foot}
        </span>
        <button
          type="button"
          className={`wt-btn wt-btn-${verdict}`}
          disabled={action.kind === "clean" && off}
          onClick={(e) => {
            e.stopPropagation();
            if (action.kind === "clean") flow.openCleanupSheet("wt", [w.path]);
            else turn(main, w.path);
          }}
        >
          {action.label}
        </button>
      </div>
    </div>
  );
}

function Back({ w, main, state, naming, hidden }: { w: WorktreeEntry; main: MainStore; state: State; naming: NamingContext; hidden: boolean }) {
  const where = whereOf(w, naming);
  const acts = backActions(w);
  const flow = cleanupFlow(main.store, main.actions);
  return (
    <div className="wt-face wt-back" aria-hidden={hidden} inert={hidden}>
      <div className="wt-q">
        <b>{backQuestion(w)}</b>
        {w.link_state !== "missing_directory" && (
          <button type="button" className="wt-finder" title={t("Show in Finder")} aria-label={t("Show in Finder")} onClick={() => void main.actions.revealInFinder(w.path)}>
            <Icon name="finder" />
          </button>
        )}
      </div>
      <div className="wt-where">
        <span className="wt-repo" title={where.repo.tip}>
          <Icon name="book" />
          {where.repo.text}
        </span>
        {where.branch && (
          <span className="wt-branch" title={where.branch.tip}>
            <Icon name="branch" />
            {where.branch.text}
          </span>
        )}
      </div>
      <ul className="wt-reasons">
        {orderedReasons(w).map((r, i) => (
          <li key={i}>
            <span className={REASON_MARKS[r.effect] ?? "g g-info"} aria-hidden="true" />
            <span>
              {longReasonText(r, w.path, false).map((seg, k) => (seg.code ? <code key={k}>{seg.text}</code> : <span key={k}>{seg.text}</span>))}
            </span>
          </li>
        ))}
      </ul>
      <div className="wt-acts">
        <button type="button" className="wt-btn wt-soft" onClick={() => turn(main, w.path)}>
          {acts.turn}
        </button>
        {acts.clean && (
          <button type="button" className={`wt-btn wt-btn-${verdictOf(w)}`} disabled={cleaning(state)} onClick={() => flow.openCleanupSheet("wt", [w.path])}>
            {acts.clean}
          </button>
        )}
      </div>
    </div>
  );
}

function Card({ w, index, main, state, naming }: { w: WorktreeEntry; index: number; main: MainStore; state: State; naming: NamingContext }) {
  const flipped = state.flip[w.path] === true;
  const style = { animationDelay: `${40 * Math.min(index, 12)}ms` } as CSSProperties;
  const cls = ["wt-card", `wt-${verdictOf(w)}`, flipped && "flipped", state.wGone[w.path] && "gone"].filter(Boolean).join(" ");
  return (
    <li className={cls} data-path={w.path} data-op={operationOf(w)} style={style}>
      <div className="wt-inner">
        <Front w={w} main={main} state={state} naming={naming} hidden={flipped} />
        <Back w={w} main={main} state={state} naming={naming} hidden={!flipped} />
      </div>
    </li>
  );
}

function UpkeepLine({ row, main, state }: { row: UpkeepRow; main: MainStore; state: State }) {
  const flow = cleanupFlow(main.store, main.actions);
  const off = cleaning(state);
  if (row.kind === "gc") {
    const copied = state.copied === row.id;
    return (
      <li className="up-row" data-id={row.id}>
        <div className="up-main">
          <b className="up-name">{row.place}</b>
          <span className="up-line">{row.line}</span>
        </div>
        <span className="up-size">{formatSize(row.bytes)}</span>
        <button type="button" className="up-btn" onClick={() => void main.actions.copyToClipboard(row.command!, row.id)}>
          {copied ? t("Copied") : t("Copy command")}
        </button>
      </li>
    );
  }
  return (
    <li className="up-row" data-id={row.id}>
      <div className="up-main">
        <b className="up-name">
          {row.kind === "branch" && <Icon name="branch" />}
          {row.kind === "branch" ? row.label : row.place}
        </b>
        <span className="up-line">{row.line}</span>
      </div>
      {row.kind === "lfs" && <span className="up-size">{formatSize(row.bytes)}</span>}
      <button type="button" className="up-btn" disabled={off} onClick={() => flow.openCleanupSheet("tool", [row.id])}>
        {row.kind === "lfs" ? t("Prune…") : t("Delete…")}
      </button>
    </li>
  );
}

function Hero({ state }: { state: State }) {
  const sets = worktreeSets(state);
  const hero = worktreesHero(sets, state.tween);
  const target = hero.count ?? 0;
  const shown = useCountUp(target, hero.type === "number" ? hero.countKey : null, hero.type === "number" ? (hero.from ?? 0) : 0, countUpMs(target));
  const model = hero.type === "number" && hero.count !== undefined ? { ...hero, n: String(Math.round(shown)) } : hero;
  return <HeroFigure model={model} />;
}

export function WorktreesView({ main, state }: Props) {
  const sets = worktreeSets(state);
  const naming = namingOf(state.report);
  const upkeep = sets.filtered ? null : upkeepOf(state.report, state.removed, naming);
  const wf = sets.filtered ? "unpushed" : "all";
  return (
    <div className="worktrees">
      <Hero state={state} />
      {sets.unpushed.length > 0 && (
        <div className="wt-filter" role="group" aria-label={t("Which worktrees")}>
          <Segmented on={wf}>
            <button type="button" role="tab" aria-selected={wf === "all"} className={wf === "all" ? "on" : ""} onClick={() => setFilter(main, "all")}>
              {t("All")} <span className="seg-n">{sets.all.length}</span>
            </button>
            <button type="button" role="tab" aria-selected={wf === "unpushed"} className={wf === "unpushed" ? "on" : ""} onClick={() => setFilter(main, "unpushed")}>
              <Icon name="up" />
              {t("Unpushed")} <span className="seg-n">{sets.unpushed.length}</span>
            </button>
          </Segmented>
        </div>
      )}
      {sets.shown.length > 0 && (
        <ul className="wt-cards">
          {sets.shown.map((w, i) => (
            <Card key={w.path} w={w} index={i} main={main} state={state} naming={naming} />
          ))}
        </ul>
      )}
      {upkeep && (
        <section className="upkeep" aria-label={t("Repository upkeep")}>
          <div className="up-head">
            <h2>{t("Repository upkeep")}</h2>
            <span className="up-count">{upkeep.counts}</span>
          </div>
          <ul className="up-rows">
            {upkeep.rows.map((row) => (
              <UpkeepLine key={row.id} row={row} main={main} state={state} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
