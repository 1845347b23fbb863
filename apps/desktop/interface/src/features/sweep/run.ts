// The clean-up played on the stage: listens to the run's progress, starts it, and writes each
// frame straight to the bubbles, the bits, the dock and the hero, so that nothing redraws. The run
// goes on whichever view is in front: the Storage view's stage and hero are drawn on while they
// are shown, and taken up again when that view comes back.
import { api } from "../../lib/commands";
import { sizeParts } from "../../lib/format/size";
import { t as tr } from "../../lib/i18n";
import { listen, type Unlisten } from "../../lib/ipc";
import type { ActionOutcome } from "../../lib/records";
import { binPoint, STAGE_W, type Layout } from "../../lib/stage";
import { SweepRun, syntheticOutcomes, type Frame } from "./model";

export interface SweepRecord {
  ids: string[];
  method: "trash" | "delete";
  planId: number;
  t0: number;
  bytes: number;
  stopping?: boolean;
  sealed?: { bytes: number; n: number } | null;
}

export interface SweepHost {
  sweep: SweepRecord;
  geometry: Pick<Layout, "piles" | "place">;
  bytesOf(id: string): number;
  // The hero's shared counters, updated every frame.
  counters: { left: number; k: number; n: number };
  stopping(): boolean;
  // The first sealed frame.
  sealed(sealed: { bytes: number; n: number }): void;
  finish(outcomes: ActionOutcome[], method: "trash" | "delete"): void;
  doc?: Document;
  reduced?: boolean;
  random?: () => number;
  // The animation clock (defaults: the window's frames and performance.now).
  now?: () => number;
  requestFrame?: (run: () => void) => number;
  cancelFrame?: (id: number) => void;
}

export const BITS_CLASS = "sweep-bits";
// A bit's box in pixels; its transform gives it its size.
const BIT_PX = 10;
// A number as written to a style: four decimals, so that a change no one could see writes nothing.
const round = (v: number) => String(Math.round(v * 1e4) / 1e4);
// The dock's main button: the globe's button, or the plain one while a Trash clean-up runs.
const BUTTON = ".ctab, .dock-btn";
// The Storage view's hero while it shows the run; the other views' heroes tell their own figures.
const HERO = '.hero[data-variant="sweep"]';

function prefersReduced(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Starts the run of `host.sweep`; the returned function tears it down.
export function runSweep(host: SweepHost): () => void {
  const doc = host.doc ?? document;
  const now = host.now ?? (() => performance.now());
  const requestFrame = host.requestFrame ?? ((run) => requestAnimationFrame(() => run()));
  const cancelFrame = host.cancelFrame ?? ((id) => cancelAnimationFrame(id));
  const reduced = host.reduced ?? prefersReduced();
  const { sweep } = host;
  // Made by `setUp`, before any frame or event can reach it.
  let run!: SweepRun;
  let start = 0;
  const at = () => now() - start;
  const verb = sweep.method === "delete" ? tr("Deleting permanently") : tr("Moving to Trash");

  // The stage drawn on, with its bubbles and piles; none while another view is in front.
  let stage: HTMLElement | null = null;
  const bubbleEls = new Map<string, HTMLElement>();
  let pileEls: HTMLElement[] = [];
  const bits = doc.createElement("div");
  bits.className = BITS_CLASS;
  bits.setAttribute("aria-hidden", "true");
  const bitEls: HTMLElement[] = [];

  let alive = true;
  let frameId: number | null = null;
  const unlisten: Unlisten[] = [];

  // What each frame last wrote, so that a frame writes only what changed: a write, even of the
  // same value, makes the browser look at the element's style again.
  const written = { transform: new Map<HTMLElement, string>(), opacity: new Map<HTMLElement, string>() };
  const write = (el: HTMLElement | null | undefined, key: "transform" | "opacity", value: string) => {
    if (!el || written[key].get(el) === value) return;
    written[key].set(el, value);
    el.style[key] = value;
  };
  const phases = new Map<HTMLElement, string>();
  const inners = new Map<HTMLElement, HTMLElement | null>();
  const innerOf = (el: HTMLElement) => {
    let inner = inners.get(el);
    if (inner === undefined || (inner && !inner.isConnected)) {
      inner = el.querySelector<HTMLElement>(".bub-in");
      inners.set(el, inner);
    }
    return inner;
  };
  const drainedPiles = new Set<string>();
  // The stage's width in pixels per stage unit, read again only when the stage is resized.
  let px = 1;
  const measure = () => {
    px = (stage?.getBoundingClientRect().width ?? STAGE_W) / STAGE_W || 1;
  };
  // Takes up the stage in the page when it is not the one drawn on: the Storage view came back,
  // or went. A stage drawn again has new bubbles; what the run already did to it (drained piles)
  // is marked on them again, and each frame writes their poses afresh.
  function bind() {
    if (stage?.isConnected) return;
    const next = doc.querySelector<HTMLElement>(".stage");
    if (next === stage) return;
    if (stage) resized?.unobserve(stage);
    stage = next;
    bubbleEls.clear();
    pileEls = [];
    if (!stage) {
      bits.remove();
      return;
    }
    for (const el of stage.querySelectorAll<HTMLElement>("[data-id]")) bubbleEls.set(el.getAttribute("data-id")!, el);
    pileEls = [...stage.querySelectorAll<HTMLElement>(":scope > [data-pile]")];
    for (const el of pileEls) if (drainedPiles.has(el.getAttribute("data-pile")!)) el.setAttribute("data-drain", "");
    stage.appendChild(bits);
    resized?.observe(stage);
  }
  // The run proper: the flyers and their plan toward the bin point, the first frame and the
  // clean-up itself.
  function setUp() {
    run = new SweepRun({
      ids: sweep.ids,
      geometry: host.geometry,
      bytesOf: host.bytesOf,
      bin: binPoint(doc),
      reduced,
      random: host.random,
      stopping: host.stopping,
    });
    start = now();
    measure();
    for (const f of [...run.flyers, ...run.partial]) if (f.flight) bubbleEls.get(f.id)?.setAttribute("data-ph", "rest");
    frameId = requestFrame(tick);
    void begin();
  }
  // The run is set up at the stage's first resize report, which comes once the browser has laid
  // the page out: reading the stage and the dock then costs nothing, where reading them now,
  // right after React changed the page, would have the page laid out inside this script. Without
  // an observer, or without a stage, it is set up at once. A stage taken up later is measured at
  // its own first report.
  let setUpDone = false;
  const resized =
    typeof ResizeObserver === "function"
      ? new ResizeObserver(() => {
          if (!alive) return;
          if (setUpDone) return measure();
          setUpDone = true;
          setUp();
        })
      : null;

  // The dock's and the hero's elements, looked up again only once React has replaced them.
  const found = new Map<string, HTMLElement | null>();
  const find = (sel: string) => {
    let el = found.get(sel);
    if (!el || !el.isConnected) {
      el = doc.querySelector<HTMLElement>(sel);
      found.set(sel, el);
    }
    return el;
  };
  const dockEl = (sel: string) => find(`.dock :is(${sel})`);

  function draw(f: Frame) {
    bind();
    for (const b of f.bubbles) {
      const el = bubbleEls.get(b.id);
      if (!el) continue;
      if (b.ph && phases.get(el) !== b.ph) {
        phases.set(el, b.ph);
        el.setAttribute("data-ph", b.ph);
      }
      const moves = b.dx !== 0 || b.dy !== 0;
      write(el, "transform", moves || b.scale !== null ? `translate(${round(b.dx * px)}px, ${round(b.dy * px)}px) scale(${round(b.scale ?? 1)})` : "");
      if (b.inner) {
        const { angle, sx, sy } = b.inner;
        const a = round(angle);
        write(innerOf(el), "transform", sx === 1 && sy === 1 ? "" : `rotate(${a}rad) scale(${round(sx)}, ${round(sy)}) rotate(${-a}rad)`);
      }
    }
    f.bits.forEach((b, i) => {
      let el = bitEls[i];
      if (!b) {
        if (el && el.style.display !== "none") el.style.display = "none";
        return;
      }
      if (!el) {
        el = doc.createElement("i");
        el.className = "sweep-bit";
        el.style.width = el.style.height = `${BIT_PX}px`;
        bitEls[i] = el;
        bits.appendChild(el);
      }
      // A bit keeps its box (BIT_PX wide) and is sized by its transform alone: a new width every
      // frame would have the browser lay the bits out again.
      const k = (2 * b.r * px) / BIT_PX;
      if (el.style.display) el.style.display = "";
      el.style.opacity = round(b.opacity);
      el.style.transform = `translate(${round(b.x * px - BIT_PX / 2)}px, ${round(b.y * px - BIT_PX / 2)}px) rotate(${round(b.angle)}rad) scale(${round(b.stretch * k)}, ${round(k / b.stretch)})`;
    });
    for (const v of f.drained) {
      if (drainedPiles.has(v)) continue;
      drainedPiles.add(v);
      for (const el of pileEls) if (el.getAttribute("data-pile") === v) el.setAttribute("data-drain", "");
    }
    write(dockEl(".globe-liq"), "transform", `translateY(${round(f.liquid)}%)`);
    const button = dockEl(BUTTON);
    // The button's own transition would start afresh at every frame's scale.
    if (button && button.style.transition !== "none") button.style.transition = "none";
    write(button, "transform", `scale(${round(f.button)})`);
    write(dockEl(".cta-glow"), "opacity", round(f.glow));
    host.counters.left = f.counters.left;
    host.counters.k = f.counters.k;
    host.counters.n = f.counters.n;
    if (f.sealedNow) host.sealed(f.sealedNow);
    else if (!f.bin.sealed) {
      const parts = sizeParts(Math.round(f.counters.left));
      const caption = tr("{verb} · {k} of {n}", { verb, k: f.counters.k, n: f.counters.n });
      const value = find(`${HERO} .hero-value`);
      const unit = find(`${HERO} .hero-unit`);
      const cap = find(`${HERO} .hero-cap > span:not(.spin)`);
      const text = value?.firstChild?.nodeType === 3 ? value.firstChild : null;
      if (text && text.nodeValue !== parts.num) text.nodeValue = parts.num;
      if (unit && unit.textContent !== parts.unit) unit.textContent = parts.unit;
      if (cap && cap.textContent !== caption) cap.textContent = caption;
    }
  }

  function tick() {
    frameId = null;
    if (!alive) return;
    const f = run.frame(at());
    draw(f);
    if (f.ended) {
      stop();
      host.finish((run.outcomes ?? []) as ActionOutcome[], sweep.method);
      return;
    }
    frameId = requestFrame(tick);
  }

  function stop() {
    alive = false;
    if (frameId !== null) cancelFrame(frameId);
    frameId = null;
    for (const u of unlisten.splice(0)) u();
    resized?.disconnect();
  }

  async function begin() {
    const both = await Promise.all([
      listen("cleanup-progress", (p) => alive && run.progress(p.path, at())),
      listen("cleanup-item-done", (p) => alive && run.itemDone(p.path, p.status, at())),
    ]);
    unlisten.push(...both);
    if (!alive) {
      for (const u of unlisten.splice(0)) u();
      return;
    }
    const r = await api.executePlan(sweep.planId);
    if (!alive) return;
    const outcomes = r.ok ? (r.value as ActionOutcome[]) : syntheticOutcomes(sweep.ids, (id) => run.statusOf(id), r.error);
    run.settle(outcomes, at());
  }

  bind();
  if (!resized || !stage) {
    setUpDone = true;
    setUp();
  }

  return () => {
    stop();
    bits.remove();
    // A bubble that landed sits at the bin too small to see: it takes its hidden place at once
    // rather than through the transitions of its place, size, scale and opacity, which no one
    // would see and which would each send their events. Its transitions come back a frame later.
    const landed = [...bubbleEls.values()].filter((el) => phases.get(el) === "in");
    for (const el of landed) el.style.transition = "none";
    if (landed.length > 0) {
      requestFrame(() => {
        for (const el of landed) el.style.transition = "";
      });
    }
    for (const el of bubbleEls.values()) {
      el.removeAttribute("data-ph");
      el.style.transform = "";
      const inner = el.querySelector<HTMLElement>(".bub-in");
      if (inner) inner.style.transform = "";
    }
    for (const el of pileEls) el.removeAttribute("data-drain");
    for (const el of doc.querySelectorAll<HTMLElement>(`.dock :is(${BUTTON})`)) {
      el.style.transform = "";
      el.style.transition = "";
    }
    const glow = dockEl(".cta-glow");
    if (glow) glow.style.opacity = "";
  };
}
