// The welcome screen: demonstration bubbles that start scattered and gather into the four piles,
// the promise in a few words, and "Get started".
import { useEffect, useMemo, useState, type MouseEvent } from "react";
import { t, type Key } from "../../lib/i18n";
import { VERDICT_TEXTS } from "../../lib/items";
import { startWindowDrag } from "../../lib/ipc";
import { layout, STAGE_H, STAGE_W } from "../../lib/stage";
import { Icon } from "../../ui/Icon";
import type { IconName } from "../../ui/icons";
import { chaos, DEMO_BUBBLES, fadeInDelay, gatherDelay, GATHER_AFTER_MS, REGATHER_AFTER_MS } from "./model";

const CHIPS: readonly [IconName, Key][] = [
  ["eye", "Scanning only reads"],
  ["shield", "No account, no telemetry"],
  ["pulse", "Leaves running sessions alone"],
];

const pct = (v: number, of: number) => `${(100 * v) / of}%`;

// Scattered first, gathered 900 ms after the screen shows; a click scatters them again and gathers
// them 700 ms later.
function useGathered(): [boolean, () => void] {
  const [gathered, setGathered] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const id = setTimeout(() => setGathered(true), round === 0 ? GATHER_AFTER_MS : REGATHER_AFTER_MS);
    return () => clearTimeout(id);
  }, [round]);
  return [gathered, () => (setGathered(false), setRound((r) => r + 1))];
}

function DemoStage() {
  const geometry = useMemo(() => layout(DEMO_BUBBLES, { focus: null, never: false, scanning: false }), []);
  const [gathered, playAgain] = useGathered();
  const byId = new Map(DEMO_BUBBLES.map((b) => [b.id, b]));
  return (
    <div className="onb-stage" aria-hidden="true" title={t("Play again")} onClick={playAgain} data-gathered={gathered || undefined}>
      {[...geometry.place].map(([id, at], n) => {
        const demo = byId.get(id) ?? { id, verdict: at.v, index: n };
        const start = chaos(id);
        const x = gathered ? at.X : start.x;
        const y = gathered ? at.Y : start.y;
        return (
          <span
            key={id}
            className={`onb-bubble v-${at.v}`}
            data-id={id}
            style={{
              left: pct(x - at.r, STAGE_W),
              top: pct(y - at.r, STAGE_H),
              width: pct(2 * at.r, STAGE_W),
              height: pct(2 * at.r, STAGE_H),
              transitionDelay: gathered ? `${gatherDelay(demo)}ms` : "0ms",
              animationDelay: `${fadeInDelay(demo.index)}ms, -${start.wobbleMs}ms`,
            }}
          />
        );
      })}
      {geometry.piles.map((p) => (
        <span
          key={p.v}
          className="onb-pile"
          data-pile={p.v}
          style={{ left: pct(p.cx, STAGE_W), top: pct(p.cy + p.R + 12, STAGE_H), transitionDelay: `${120 * geometry.piles.indexOf(p)}ms` }}
        >
          <span className={VERDICT_TEXTS[p.v].mark} />
          {t(VERDICT_TEXTS[p.v].label)}
        </span>
      ))}
    </div>
  );
}

// Moves the window when the press falls on the welcome area itself, not on a control in it.
function dragWindow(e: MouseEvent<HTMLElement>) {
  if (e.button === 0 && !(e.target as HTMLElement).closest("button, a, input")) startWindowDrag();
}

export function Welcome({ onStart }: { onStart: () => void }) {
  return (
    <section className="onb-welcome" data-drag-region onMouseDown={dragWindow}>
      <DemoStage />
      <h1>{t("Bring order to agent chaos")}</h1>
      <p className="onb-lead">{t("Quorvel finds what your coding agents leave behind and sorts every piece by evidence. Nothing changes until you confirm.")}</p>
      <ul className="onb-chips">
        {CHIPS.map(([icon, text]) => (
          <li key={text}>
            <Icon name={icon} />
            {t(text)}
          </li>
        ))}
      </ul>
      <button type="button" className="btn primary onb-start" onClick={onStart}>
        {t("Get started")}
      </button>
    </section>
  );
}
