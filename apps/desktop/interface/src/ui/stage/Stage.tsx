// The bubble stage: one pile per verdict, one bubble per item, the piles' labels and the tooltip
// of the hovered bubble; the focused pile's list (`children`) stands inside it.
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { formatNumber, formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import { VERDICT_TEXTS } from "../../lib/items";
import { binPoint, bobDelay, circleBox, pointBox, type Pile, type Placement, type Point } from "../../lib/stage";
import { VERDICTS } from "../../lib/store/state";
import { Icon } from "../Icon";
import {
  bubbleClasses,
  entranceDelay,
  groupBobOffset,
  groupClasses,
  groupDelay,
  pileClasses,
  pileText,
  stageClasses,
  type StageActions,
  type StageItem,
  type StageState,
  type StageView,
} from "./look";
import { Tooltip } from "./Tooltip";

const POP_MS = 900;
const MOVING_MS = 1150;
// A hidden bubble waits at the bin point, this small.
const HIDDEN_RADIUS = 1.5;
// The events of the bubbles' and piles' CSS transitions and animations: four per element and
// property for a transition, hundreds at once when the piles pack again, and one per bob of every
// bubble. Nothing handles them, so they end at the stage's box rather than each being looked over
// by React's listener at the root.
const MOTION_EVENTS = [
  "transitionrun",
  "transitionstart",
  "transitionend",
  "transitioncancel",
  "animationstart",
  "animationiteration",
  "animationend",
  "animationcancel",
];

interface Props {
  view: StageView;
  state: StageState;
  actions: StageActions;
  children?: ReactNode;
}

// Custom properties: `--d` the entrance delay, `--bob` how long ago the bob started.
function timing(delay: number, bob: number): CSSProperties {
  return { "--d": `${delay}ms`, "--bob": `${bob}ms` } as CSSProperties;
}

// When each drawn bubble was first seen; bubbles of the first drawing, and those drawn while a
// scan runs or before any scan, count as seen long ago. Ids no longer drawn are forgotten.
function useFirstSeen(ids: readonly string[], longAgo: boolean, now: number): ReadonlyMap<string, number> {
  const seen = useRef<Map<string, number> | null>(null);
  const lastIds = useRef<readonly string[] | null>(null);
  if (seen.current !== null && lastIds.current === ids) return seen.current;
  const first = seen.current === null;
  const map = seen.current ?? new Map<string, number>();
  const drawn = new Set(ids);
  for (const id of map.keys()) if (!drawn.has(id)) map.delete(id);
  for (const id of ids) if (!map.has(id)) map.set(id, first || longAgo ? -Infinity : now);
  seen.current = map;
  lastIds.current = ids;
  return map;
}

// True for 1150 ms after a bubble's rounded place or size (tenths of its radius) changed.
function useMoving(place: ReadonlyMap<string, Placement>): boolean {
  const shape = useMemo(() => [...place].map(([id, p]) => `${id}:${Math.round(p.X)}:${Math.round(p.Y)}:${Math.round(p.r * 10)}`).join("|"), [place]);
  const last = useRef<string | null>(null);
  const [moving, setMoving] = useState(false);
  useEffect(() => {
    const changed = last.current !== null && last.current !== shape;
    last.current = shape;
    if (!changed) return;
    setMoving(true);
    const timer = setTimeout(() => setMoving(false), MOVING_MS);
    return () => clearTimeout(timer);
  }, [shape]);
  return moving;
}

// Where each item's bubble is drawn: its placement, or hidden at the bin point when nothing was
// scanned, or when it was removed and its bubble was drawn before (so that it stays hidden there
// rather than going); items folded into a group, or removed without a bubble of their own, are not
// drawn: a clean-up of ten thousand items would otherwise make ten thousand hidden bubbles.
function drawnItems(
  items: readonly StageItem[],
  place: ReadonlyMap<string, Placement>,
  never: boolean,
  removed: StageState["removed"],
  before: ReadonlySet<string>,
) {
  const out: { item: StageItem; at: Placement | null }[] = [];
  for (const item of items) {
    const at = place.get(item.id) ?? null;
    if (never) out.push({ item, at: null });
    else if (Object.hasOwn(removed, item.id)) {
      if (before.has(item.id)) out.push({ item, at: null });
    } else if (at) out.push({ item, at });
  }
  return out;
}

// Drawn again only when one of its props changes: a hover redraws the two bubbles it moves
// between, not every bubble of the stage. A hidden bubble (`at` null) waits at `bin`.
const Bubble = memo(function Bubble({ item, at, binX, binY, className, delay, actions, label }: {
  item: StageItem;
  at: Placement | null;
  binX: number;
  binY: number;
  className: string;
  delay: number;
  actions: StageActions;
  label: boolean;
}) {
  const box = at ? circleBox(at.X, at.Y, at.r) : circleBox(binX, binY, HIDDEN_RADIUS);
  return (
    <div
      className={className}
      data-id={item.id}
      style={{ ...box, ...timing(delay, bobDelay(item.id)) }}
      onClick={() => actions.clickBubble(item.id, item.verdict)}
      onPointerEnter={() => actions.setHover(item.id)}
      onPointerLeave={() => actions.setHover(null)}
    >
      <div className="bub-in" />
      {label && (
        <div className="bub-label">
          <b>{item.kind}</b>
          <span>{formatSize(item.bytes)}</span>
        </div>
      )}
    </div>
  );
});

function GroupBubble({ pile, at, view, state, actions }: { pile: Pile; at: Placement; view: StageView; state: StageState; actions: StageActions }) {
  const group = pile.group!;
  const dim = view.filtering && !group.members.some((m) => view.hits.has(m));
  const label = at.r >= 22 && !pile.away && !dim;
  return (
    <div
      className={groupClasses(pile, view, state)}
      data-id={group.id}
      style={{ ...circleBox(at.X, at.Y, at.r), ...timing(groupDelay(pile.v), groupBobOffset(pile.v)) }}
      onClick={() => actions.openFocus(pile.v)}
      onPointerEnter={() => actions.setHover(group.id)}
      onPointerLeave={() => actions.setHover(null)}
    >
      <div className="bub-in" />
      {label && (
        <div className="bub-label">
          <b>{t("+{n} more", { n: formatNumber(group.members.length) })}</b>
          <span>{formatSize(group.bytes)}</span>
        </div>
      )}
    </div>
  );
}

function PileLabel({ pile, view, state, actions }: { pile: Pile; view: StageView; state: StageState; actions: StageActions }) {
  const focused = state.focus !== null;
  const later = pile.v === "blocked" || pile.v === "review" ? (view.later[pile.v] ?? 0) : 0;
  const dim = pile.n === 0 || view.never;
  const cls = ["plabel", dim && "dim", focused && "hide"].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={cls}
      aria-disabled={dim || undefined}
      style={pointBox(pile.cx, pile.cy + pile.R + 12)}
      tabIndex={focused || view.scanning || view.never ? -1 : undefined}
      onClick={() => actions.openFocus(pile.v)}
    >
      <span className="plabel-head">
        <span className={VERDICT_TEXTS[pile.v].mark} aria-hidden="true" />
        <b>{t(VERDICT_TEXTS[pile.v].label)}</b>
        <span>{pileText(pile, view, state)}</span>
      </span>
      {later > 0 && <span className="plabel-later">{t("{size} ready later", { size: formatSize(later) })}</span>}
    </button>
  );
}

export function Stage({ view, state, actions, children }: Props) {
  const { geometry } = view;
  const now = Date.now();
  // Only the bubbles drawn, worked out again when the items or their places change: the item
  // list can be ten thousand long while the piles draw at most 36 bubbles each.
  const lastDrawn = useRef<ReadonlySet<string>>(new Set());
  const drawn = useMemo(
    () => drawnItems(view.items, geometry.place, view.never, state.removed, lastDrawn.current),
    [view.items, geometry.place, view.never, state.removed],
  );
  const drawnIds = useMemo(() => drawn.map((d) => d.item.id), [drawn]);
  useEffect(() => {
    lastDrawn.current = new Set(drawnIds);
  }, [drawnIds]);
  const groups = geometry.piles.filter((p) => p.group && geometry.place.has(p.group.id));
  const seen = useFirstSeen(drawnIds, view.scanning || view.never, now);
  const moving = useMoving(geometry.place);
  // The bin point as last read once the page was laid out (when the stage or the dock changed
  // size); read here, right after a change to the page, it would have the page laid out inside
  // React's work. Read from the page only when a hidden bubble needs it and none was read yet.
  const binAt = useRef<Point | null>(null);
  const bin: Point = drawn.some((d) => d.at === null) ? (binAt.current ?? binPoint()) : { x: 0, y: 0 };
  const pileOf = new Map(geometry.piles.map((p) => [p.v, p]));
  const ready = pileOf.get("ready")!;
  const showOk = ready.n === 0 && !view.never && !view.scanning && state.focus === null;
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const end = (e: Event) => e.stopPropagation();
    for (const type of MOTION_EVENTS) el.addEventListener(type, end);
    // A resize report comes once the page is laid out, when the bin point costs nothing to read.
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => (binAt.current = binPoint(el.ownerDocument))) : null;
    resized?.observe(el);
    const dock = el.ownerDocument.querySelector(".dock");
    if (dock) resized?.observe(dock);
    return () => {
      for (const type of MOTION_EVENTS) el.removeEventListener(type, end);
      resized?.disconnect();
    };
  }, []);

  return (
    <div className="stage-box" ref={box}>
      <div className={stageClasses(view, state, moving)}>
        {geometry.piles.map((p) => (
          <div
            key={p.v}
            className={pileClasses(p, view, state)}
            data-pile={p.v}
            style={circleBox(p.cx, p.cy, p.R)}
            onClick={() => actions.openFocus(p.v)}
            onPointerEnter={() => actions.setHoverPile(p.v)}
            onPointerLeave={() => actions.setHoverPile(null)}
          />
        ))}
        {showOk && (
          <div className="stage-ok" style={pointBox(ready.cx, ready.cy)} aria-hidden="true">
            <Icon name="check" />
          </div>
        )}
        {drawn.map(({ item, at }) => {
          const pile = pileOf.get(item.verdict)!;
          const away = pile.away;
          const popping = !state.intro && now - (seen.get(item.id) ?? -Infinity) < POP_MS;
          const cls = bubbleClasses(item, { hidden: at === null, popping, away, hovered: state.hover === item.id }, view, state);
          const dim = view.filtering && !view.hits.has(item.id);
          const label = at !== null && at.r >= 38 && !away && !dim;
          const delay = entranceDelay(item.verdict, Math.max(0, pile.shown.indexOf(item.id)), view.scanning);
          return <Bubble key={item.id} item={item} at={at} binX={bin.x} binY={bin.y} className={cls} delay={delay} actions={actions} label={label} />;
        })}
        {groups.map((p) => (
          <GroupBubble key={p.group!.id} pile={p} at={geometry.place.get(p.group!.id)!} view={view} state={state} actions={actions} />
        ))}
        {VERDICTS.map((v) => (
          <PileLabel key={v} pile={pileOf.get(v)!} view={view} state={state} actions={actions} />
        ))}
        <Tooltip view={view} state={state} />
        {children}
      </div>
    </div>
  );
}
