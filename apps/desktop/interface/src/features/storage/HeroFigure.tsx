// The large figure above a view: a size (or another number) that can count up, or a title with a
// caption. A change of the variant replays its entrance.
import { useEffect, useRef, useState } from "react";
import { formatSize, sizeParts } from "../../lib/format";
import { Icon, RoundCheck } from "../../ui/Icon";
import type { HeroModel } from "./model";

export const COUNT_UP_MS = 1150;

// Where a count-up stands after `t` of its run (0 to 1): fast at first, settling at the end.
export function easeOutCubic(t: number): number {
  const clamped = Math.min(1, Math.max(0, t));
  return 1 - (1 - clamped) ** 3;
}

function reducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The value shown: when `key` is new, it runs from `from` to `target` over `ms`; otherwise (no key,
// reduced motion, the same key again) the target stands at once.
export function useCountUp(target: number, key: number | null | undefined, from: number, ms: number): number {
  const seen = useRef<number | null | undefined>(undefined);
  const [run, setRun] = useState<{ from: number; start: number } | null>(null);
  const [, setFrame] = useState(0);
  const fresh = key != null && key !== seen.current;
  useEffect(() => {
    if (!fresh) return;
    seen.current = key;
    if (reducedMotion() || typeof requestAnimationFrame !== "function") {
      setRun(null);
      return;
    }
    const start = performance.now();
    setRun({ from, start });
    let id = requestAnimationFrame(function step(now) {
      setFrame(now);
      if (now - start < ms) id = requestAnimationFrame(step);
      else setRun(null);
    });
    return () => cancelAnimationFrame(id);
    // The run starts only when the key changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (!run) return fresh && !reducedMotion() && typeof requestAnimationFrame === "function" ? from : target;
  const t = (performance.now() - run.start) / ms;
  return t >= 1 ? target : run.from + (target - run.from) * easeOutCubic(t);
}

function NumberFigure({ model, shown }: { model: Extract<HeroModel, { type: "number" }>; shown: number }) {
  const target = model.bytes ?? 0;
  const parts = model.bytes !== undefined ? sizeParts(Math.round(shown)) : { num: model.n ?? "", unit: model.u ?? "" };
  const exact = model.bytes !== undefined ? formatSize(target) : `${model.n ?? ""} ${model.u ?? ""}`.trim();
  return (
    <>
      <div className="hero-num">
        {model.icon === "ok" && <RoundCheck className="hero-ok" />}
        <span className="hero-value" aria-hidden="true">
          {parts.num}
          <span className="hero-unit">{parts.unit}</span>
        </span>
        <span className="sr-only">{exact}</span>
      </div>
      <div className={model.captionClass ? `hero-cap ${model.captionClass}` : "hero-cap"}>
        {model.icon === "spin" && <span className="spin" aria-hidden="true" />}
        {model.icon === "search" && <Icon name="search" />}
        {model.mark && <span className={model.mark} aria-hidden="true" />}
        {model.bold && (
          <>
            <b>{model.bold}</b>
            {" · "}
          </>
        )}
        <span>{model.caption}</span>
      </div>
    </>
  );
}

function TitleFigure({ model }: { model: Extract<HeroModel, { type: "title" }> }) {
  return (
    <>
      <div className="hero-head">
        {model.check && (
          <svg className="hero-check" viewBox="0 0 44 44" aria-hidden="true" focusable="false">
            <circle cx="22" cy="22" r="20" />
            <path d="M13 22.5l6 6L31 16" />
          </svg>
        )}
        <h1 className="hero-title">{model.title}</h1>
      </div>
      <div className="hero-cap">
        <span>{model.caption}</span>
        {model.link && (
          <>
            {" "}
            <button type="button" className="hero-link" onClick={model.link.action}>
              {model.link.label}
            </button>
          </>
        )}
      </div>
    </>
  );
}

export function HeroFigure({ model, duration = COUNT_UP_MS }: { model: HeroModel; duration?: number }) {
  // Kept across variants: going back to a figure whose key was seen does not count up again.
  const number = model.type === "number" ? model : null;
  const shown = useCountUp(number?.bytes ?? 0, number?.countKey, number?.from ?? 0, duration);
  return (
    <section className="hero" aria-live="polite" data-variant={model.variant}>
      <div key={model.variant} className="hero-swap">
        {model.type === "number" ? <NumberFigure model={model} shown={shown} /> : <TitleFigure model={model} />}
      </div>
    </section>
  );
}
