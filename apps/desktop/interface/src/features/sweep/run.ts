// The clean-up played on the stage: listens to the run's progress, starts it, and writes each
// frame straight to the bubbles, the bits, the dock and the hero, so that nothing redraws.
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
// The dock's main button: the globe's button, or the plain one while a Trash clean-up runs.
const BUTTON = ".ctab, .dock-btn";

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
  const stage = doc.querySelector<HTMLElement>(".stage");
  const run = new SweepRun({
    ids: sweep.ids,
    geometry: host.geometry,
    bytesOf: host.bytesOf,
    bin: binPoint(doc),
    reduced,
    random: host.random,
    stopping: host.stopping,
  });
  const start = now();
  const at = () => now() - start;
  const verb = sweep.method === "delete" ? tr("Deleting permanently") : tr("Moving to Trash");

  const bubbleEls = new Map<string, HTMLElement>();
  for (const el of stage?.querySelectorAll<HTMLElement>("[data-id]") ?? []) bubbleEls.set(el.getAttribute("data-id")!, el);
  const pileEls = [...(stage?.querySelectorAll<HTMLElement>(":scope > [data-pile]") ?? [])];
  const bits = doc.createElement("div");
  bits.className = BITS_CLASS;
  bits.setAttribute("aria-hidden", "true");
  stage?.appendChild(bits);
  const bitEls: HTMLElement[] = [];
  for (const f of [...run.flyers, ...run.partial]) if (f.flight) bubbleEls.get(f.id)?.setAttribute("data-ph", "rest");

  let alive = true;
  let frameId: number | null = null;
  const unlisten: Unlisten[] = [];

  const dockEl = (sel: string) => doc.querySelector<HTMLElement>(`.dock :is(${sel})`);
  const hero = () => ({
    value: doc.querySelector<HTMLElement>(".hero .hero-value"),
    unit: doc.querySelector<HTMLElement>(".hero .hero-unit"),
    caption: doc.querySelector<HTMLElement>(".hero .hero-cap > span:not(.spin)"),
  });

  function draw(f: Frame) {
    const px = (stage?.getBoundingClientRect().width ?? STAGE_W) / STAGE_W || 1;
    for (const b of f.bubbles) {
      const el = bubbleEls.get(b.id);
      if (!el) continue;
      if (b.ph) el.setAttribute("data-ph", b.ph);
      const moves = b.dx !== 0 || b.dy !== 0;
      el.style.transform = moves || b.scale !== null ? `translate(${b.dx * px}px, ${b.dy * px}px) scale(${b.scale ?? 1})` : "";
      const inner = el.querySelector<HTMLElement>(".bub-in");
      if (inner && b.inner) {
        const { angle, sx, sy } = b.inner;
        inner.style.transform = sx === 1 && sy === 1 ? "" : `rotate(${angle}rad) scale(${sx}, ${sy}) rotate(${-angle}rad)`;
      }
    }
    f.bits.forEach((b, i) => {
      let el = bitEls[i];
      if (!b) {
        if (el) el.style.display = "none";
        return;
      }
      if (!el) {
        el = doc.createElement("i");
        el.className = "sweep-bit";
        bitEls[i] = el;
        bits.appendChild(el);
      }
      const d = 2 * b.r * px;
      el.style.display = "";
      el.style.width = el.style.height = `${d}px`;
      el.style.opacity = String(b.opacity);
      el.style.transform = `translate(${b.x * px - d / 2}px, ${b.y * px - d / 2}px) rotate(${b.angle}rad) scale(${b.stretch}, ${1 / b.stretch})`;
    });
    for (const el of pileEls) if (f.drained.includes(el.getAttribute("data-pile")!)) el.setAttribute("data-drain", "");
    const liq = dockEl(".globe-liq");
    if (liq) liq.style.transform = `translateY(${f.liquid}%)`;
    const button = dockEl(BUTTON);
    if (button) button.style.transform = `scale(${f.button})`;
    const glow = dockEl(".cta-glow");
    if (glow) glow.style.opacity = String(f.glow);
    host.counters.left = f.counters.left;
    host.counters.k = f.counters.k;
    host.counters.n = f.counters.n;
    if (f.sealedNow) host.sealed(f.sealedNow);
    else if (!f.bin.sealed) {
      const h = hero();
      const parts = sizeParts(Math.round(f.counters.left));
      if (h.value?.firstChild?.nodeType === 3) h.value.firstChild.nodeValue = parts.num;
      if (h.unit) h.unit.textContent = parts.unit;
      if (h.caption) h.caption.textContent = tr("{verb} · {k} of {n}", { verb, k: f.counters.k, n: f.counters.n });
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

  frameId = requestFrame(tick);
  void begin();

  return () => {
    stop();
    bits.remove();
    for (const el of bubbleEls.values()) {
      el.removeAttribute("data-ph");
      el.style.transform = "";
      const inner = el.querySelector<HTMLElement>(".bub-in");
      if (inner) inner.style.transform = "";
    }
    for (const el of pileEls) el.removeAttribute("data-drain");
    for (const el of doc.querySelectorAll<HTMLElement>(`.dock :is(${BUTTON})`)) el.style.transform = "";
    const glow = dockEl(".cta-glow");
    if (glow) glow.style.opacity = "";
  };
}
