// The tooltip over the hovered bubble, 12 px above its top centre. None while a clean-up or a
// scan runs, for a removed item, or for a bubble of a pile that is away.
import { useMemo } from "react";
import { formatNumber, formatSize } from "../../lib/format";
import { t } from "../../lib/i18n";
import { CodeText } from "../CodeText";
import { VERDICT_TEXTS } from "../../lib/items";
import { pointBox, type Pile } from "../../lib/stage";
import { itemMark, type StageItem, type StageState, type StageView } from "./look";

function GroupTip({ pile }: { pile: Pile }) {
  const group = pile.group!;
  return (
    <>
      <div className="tip-head">
        <b>{t("{n} smaller items", { n: formatNumber(group.members.length) })}</b>
        <span>
          {t(VERDICT_TEXTS[pile.v].label)} · {formatSize(group.bytes)}
        </span>
      </div>
      <div className="tip-why">
        <span className={VERDICT_TEXTS[pile.v].mark} aria-hidden="true" />
        <span>{t("Folded into one bubble so the pile stays readable")}</span>
      </div>
      <div className="tip-hint">{t("Click to see them all")}</div>
    </>
  );
}

function ItemTip({ item, lookKey }: { item: StageItem; lookKey: string | null }) {
  return (
    <>
      <div className="tip-head">
        <b>{item.name}</b>
        <span>
          {item.ctx ? `${item.ctx} · ` : ""}
          {formatSize(item.bytes)}
        </span>
      </div>
      <div className="tip-why">
        <span className={itemMark(item)} aria-hidden="true" />
        <span>
          <CodeText text={item.why} />
        </span>
      </div>
      <div className="tip-hint">{lookKey ? t("{key} to look inside", { key: lookKey }) : t("Click to see why")}</div>
    </>
  );
}

// The hovered bubble's pile, and its item unless it is the pile's group bubble.
function hovered(view: StageView, state: StageState, byId: ReadonlyMap<string, StageItem>): { pile: Pile; item: StageItem | null } | null {
  const id = state.hover;
  if (id === null || state.sweep !== null || view.scanning || Object.hasOwn(state.removed, id)) return null;
  const at = view.geometry.place.get(id);
  const pile = at && view.geometry.piles.find((p) => p.v === at.v);
  if (!pile || pile.away) return null;
  if (pile.group?.id === id) return { pile, item: null };
  const item = byId.get(id);
  return item ? { pile, item } : null;
}

export function Tooltip({ view, state }: { view: StageView; state: StageState }) {
  // The items by id, made once per item list rather than searched on every hover.
  const byId = useMemo(() => {
    const map = new Map<string, StageItem>();
    for (const i of view.items) if (!map.has(i.id)) map.set(i.id, i);
    return map;
  }, [view.items]);
  const found = hovered(view, state, byId);
  if (!found || state.hover === null) return null;
  const at = view.geometry.place.get(state.hover)!;
  return (
    <div className="tip" role="tooltip" style={pointBox(at.X, at.Y - at.r)}>
      {found.item ? <ItemTip item={found.item} lookKey={view.lookKey} /> : <GroupTip pile={found.pile} />}
    </div>
  );
}
