// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ActionOutcome } from "../../lib/records";
import { layout, type SizedItem } from "../../lib/stage";
import { createStore, createTimers, initialState, type State } from "../../lib/store";
import { outcomeOf } from "../../lib/store/testing/fixtures";
import { installScripted, settle, type Scripted } from "../../lib/store/testing/scripted";
import { useStoreExcept } from "../../lib/store/use";
import { storageModel } from "../storage/model";
import { finishSweep, REDRAW_MS, TRASH_OFFER_MS } from "./finish";
import { BITS_CLASS, runSweep, type SweepRecord } from "./run";

const MB = 1e6;
const items: SizedItem[] = ["/h/a/node_modules", "/h/b/node_modules", "/h/c/.cache"].map((id, i) => ({ id, verdict: "ready", bytes: (3 - i) * 50 * MB }));
const ids = items.map((i) => i.id);
const bytes = new Map(items.map((i) => [i.id, i.bytes]));

// The hero and the stage as the Storage view draws them.
const STORAGE_VIEW = `
    <section class="hero" data-variant="sweep"><div class="hero-num"><span class="hero-value">0<span class="hero-unit">B</span></span></div>
      <div class="hero-cap"><span class="spin"></span><span></span></div></section>
    <div class="stage"><div class="pile" data-pile="ready"></div>
      ${ids.map((id) => `<div class="bub" data-id="${id}"><div class="bub-in"></div></div>`).join("")}</div>`;

// The Storage view in the content area (another view's `content` instead), and the dock.
function page(content = STORAGE_VIEW): Document {
  document.body.innerHTML = `<main class="content">${content}</main>
    <footer class="dock"><div class="globe"><span class="cta-glow"></span><span class="ctab"><span class="globe-liq"></span></span></div></footer>`;
  return document;
}

let scripted: Scripted | null = null;
afterEach(() => {
  scripted?.remove();
  scripted = null;
  document.body.innerHTML = "";
});

// A run on a hand-cranked clock: `step(ms)` advances the time and plays the waiting frame.
function start(sweep: Partial<SweepRecord> = {}, content?: string) {
  scripted = installScripted();
  const doc = page(content);
  let now = 0;
  let waiting: (() => void) | null = null;
  const finished: { outcomes: ActionOutcome[]; method: string }[] = [];
  const counters = { left: 0, k: 0, n: 0 };
  const sealed: unknown[] = [];
  const record: SweepRecord = { ids, method: "trash", planId: 9, t0: 0, bytes: 300 * MB, ...sweep };
  const stop = runSweep({
    sweep: record,
    geometry: layout(items, { focus: null, never: false, scanning: false }),
    bytesOf: (id) => bytes.get(id) ?? 0,
    counters,
    stopping: () => false,
    sealed: (s) => sealed.push(s),
    finish: (outcomes, method) => finished.push({ outcomes, method }),
    doc,
    reduced: false,
    random: () => 0.5,
    now: () => now,
    requestFrame: (run) => ((waiting = run), 1),
    cancelFrame: () => (waiting = null),
  });
  const step = (ms: number) => {
    now += ms;
    const run = waiting;
    waiting = null;
    run?.();
  };
  const playUntilDone = () => {
    for (let i = 0; i < 2000 && finished.length === 0; i++) step(16);
  };
  return { doc, scripted: scripted!, finished, counters, sealed, stop, step, playUntilDone, at: () => now };
}

describe("running a clean-up on the stage", () => {
  it("calls execute_plan only once both events are listened to, and marks the flyers resting", async () => {
    const run = start();
    expect(run.doc.querySelectorAll('.bub[data-ph="rest"]')).toHaveLength(3);
    expect(run.doc.querySelector(`.stage > .${BITS_CLASS}`)).not.toBeNull();
    await settle();
    expect(run.scripted.argsOf("execute_plan")).toEqual([{ planId: 9 }]);
    expect(run.scripted.listeners("cleanup-progress")).toBe(1);
    expect(run.scripted.listeners("cleanup-item-done")).toBe(1);
    run.stop();
  });

  it("turns a failed call after two reported items into two real statuses and aborts for the rest", async () => {
    const run = start();
    await settle();
    run.scripted.emit("cleanup-progress", { index: 0, total: 3, path: ids[0] });
    run.step(16);
    expect(run.doc.querySelector(`[data-id="${ids[0]}"]`)!.getAttribute("data-ph")).toBe("work");
    run.scripted.emit("cleanup-item-done", { index: 0, path: ids[0], status: "succeeded", operation_id: 1 });
    run.scripted.emit("cleanup-item-done", { index: 1, path: ids[1], status: "failed", operation_id: 2 });
    run.step(16);
    run.scripted.next("execute_plan").reject("The clean-up lock is held.");
    await settle();
    run.playUntilDone();
    expect(run.finished).toHaveLength(1);
    const { outcomes, method } = run.finished[0];
    expect(method).toBe("trash");
    expect(outcomes.map((o) => [o.target, o.status, o.message])).toEqual([
      [ids[0], "succeeded", ""],
      [ids[1], "failed", ""],
      [ids[2], "aborted", "The clean-up lock is held."],
    ]);
    expect(run.sealed).toEqual([{ bytes: 150 * MB, n: 1 }]);
    expect(run.counters).toEqual({ left: 0, k: 1, n: 1 });
    // Once finished it listens no more.
    expect(run.scripted.listeners("cleanup-item-done")).toBe(0);
  });

  it("writes the hero, the dock and the bits straight to the page while it runs", async () => {
    const run = start({ method: "delete" });
    await settle();
    run.scripted.emit("cleanup-progress", { index: 0, total: 3, path: ids[0] });
    run.scripted.emit("cleanup-item-done", { index: 0, path: ids[0], status: "succeeded", operation_id: 1 });
    for (let i = 0; i < 20; i++) run.step(16);
    expect(run.doc.querySelector(".hero-cap > span:not(.spin)")!.textContent).toMatch(/^Deleting permanently · \d of 3$/);
    expect(run.doc.querySelector<HTMLElement>(".globe-liq")!.style.transform).toMatch(/^translateY\(/);
    expect(run.doc.querySelector<HTMLElement>(".ctab")!.style.transform).toMatch(/^scale\(/);
    run.scripted.next("execute_plan").resolve(ids.map((target) => ({ target, status: "succeeded" })));
    await settle();
    run.playUntilDone();
    expect(run.finished).toHaveLength(1);
    expect(run.counters).toEqual({ left: 0, k: 3, n: 3 });
  });

  it("writes nothing in a frame in which nothing changed", async () => {
    const run = start();
    await settle();
    run.scripted.emit("cleanup-item-done", { index: 0, path: ids[2], status: "failed", operation_id: 1 });
    // Past the failed bubble's return; the others wait at rest for their items, none worked on.
    for (let i = 0; i < 120; i++) run.step(16);
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(run.doc.body, { subtree: true, attributes: true, childList: true, characterData: true });
    for (let i = 0; i < 5; i++) run.step(16);
    await settle();
    watch.disconnect();
    expect(changes.map((c) => `${(c.target as Element).className ?? c.target.nodeName} ${c.attributeName ?? c.type}`)).toEqual([]);
    run.stop();
  });

  it("tears down: no frame, no listener, no bits and no marks left", async () => {
    const run = start();
    await settle();
    run.scripted.emit("cleanup-progress", { index: 0, total: 3, path: ids[0] });
    for (let i = 0; i < 10; i++) run.step(16);
    run.stop();
    expect(run.scripted.listeners("cleanup-progress")).toBe(0);
    expect(run.scripted.listeners("cleanup-item-done")).toBe(0);
    expect(run.doc.querySelector(`.${BITS_CLASS}`)).toBeNull();
    expect(run.doc.querySelectorAll("[data-ph], [data-drain]")).toHaveLength(0);
    expect([...run.doc.querySelectorAll<HTMLElement>(".bub, .bub-in, .ctab")].map((el) => el.style.transform + el.style.transition)).toEqual(["", "", "", "", "", "", ""]);
    // A late reply changes nothing.
    run.scripted.next("execute_plan").resolve([]);
    await settle();
    run.step(16);
    expect(run.finished).toHaveLength(0);
  });

  it("runs on while another view is in front, and plays on the stage drawn again", async () => {
    const run = start();
    await settle();
    const content = run.doc.querySelector(".content")!;
    const drawAgain = () => (content.innerHTML = STORAGE_VIEW);
    const worked = (el: Element | null) => el?.getAttribute("data-ph") ?? null;
    run.scripted.emit("cleanup-progress", { index: 0, total: 3, path: ids[0] });
    run.step(16);
    // Another view: no stage, and a hero of its own, which tells its own figures.
    const other = `<section class="hero" data-variant="wt-none-ready"><div class="hero-cap"><span>2 can be tidied up</span></div></section>`;
    content.innerHTML = other;
    run.scripted.emit("cleanup-item-done", { index: 0, path: ids[0], status: "succeeded", operation_id: 1 });
    for (let i = 0; i < 20; i++) run.step(16);
    expect(run.counters.n).toBe(3);
    expect(content.innerHTML).toBe(other);
    // The Storage view back: the run takes up its new stage.
    drawAgain();
    run.step(16);
    expect(run.doc.querySelector(`.stage > .${BITS_CLASS}`)).not.toBeNull();
    expect(ids.map((id) => worked(run.doc.querySelector(`[data-id="${id}"]`)))).not.toContain(null);
    expect(run.doc.querySelector(".hero-cap > span:not(.spin)")!.textContent).toMatch(/^Moving to Trash · \d of 3$/);
    // And goes again: the outcomes come in and the run ends while no stage is shown.
    content.innerHTML = "";
    run.scripted.next("execute_plan").resolve(ids.map((target) => ({ target, status: "succeeded" })));
    await settle();
    run.playUntilDone();
    expect(run.finished).toHaveLength(1);
    expect(run.finished[0].outcomes.map((o) => o.status)).toEqual(["succeeded", "succeeded", "succeeded"]);
    expect(run.scripted.argsOf("execute_plan")).toEqual([{ planId: 9 }]);
    run.stop();
  });

  it("starts with no stage shown, and finishes", async () => {
    const run = start({}, `<section class="wt"></section>`);
    await settle();
    expect(run.scripted.argsOf("execute_plan")).toEqual([{ planId: 9 }]);
    run.scripted.next("execute_plan").resolve(ids.map((target) => ({ target, status: "succeeded" })));
    await settle();
    run.playUntilDone();
    expect(run.finished).toHaveLength(1);
    expect(run.counters).toEqual({ left: 0, k: 3, n: 3 });
  });

  it("puts a landed bubble in its hidden place without transitions, and gives them back a frame later", async () => {
    const run = start();
    await settle();
    run.scripted.emit("cleanup-item-done", { index: 0, path: ids[0], status: "succeeded", operation_id: 1 });
    run.scripted.emit("cleanup-item-done", { index: 1, path: ids[1], status: "failed", operation_id: 2 });
    run.scripted.next("execute_plan").reject("The clean-up lock is held.");
    await settle();
    run.playUntilDone();
    const transitions = () => ids.map((id) => run.doc.querySelector<HTMLElement>(`[data-id="${id}"]`)!.style.transition);
    run.stop();
    // Only the bubble that flew and landed; the one that came back keeps its transitions.
    expect(transitions()).toEqual(["none", "", ""]);
    run.step(16);
    expect(transitions()).toEqual(["", "", ""]);
  });
});

describe("finishing a clean-up", () => {
  const outcome = (target: string, status: string, extra: Partial<ActionOutcome> = {}) =>
    outcomeOf(target, status as ActionOutcome["status"], "", extra);

  function host(patch: Partial<State> = {}) {
    const store = createStore<State>({ ...initialState(), ...patch });
    const calls: string[] = [];
    return { store, timers: createTimers(), actions: { afterCleanup: () => calls.push("after"), offerTrashEmptying: async (ids: readonly number[]) => void calls.push(`offer ${ids.join(",")}`) }, calls };
  }

  it.each([
    ["trash", true],
    ["delete", false],
  ] as const)("stores what went (%s) and offers to empty the Trash only after a Trash clean-up", (method, offers) => {
    vi.useFakeTimers();
    try {
      const h = host({ inc: { [ids[1]]: true, [ids[2]]: true }, sweep: { planId: 1 }, settings: { cleaned_before: false } as State["settings"] });
      const trashed = method === "trash" ? { trashed_to: "/h/.local/share/Trash/files/a", operation_id: 41 } : { operation_id: 41 };
      finishSweep(
        h,
        [outcome(ids[0], "succeeded", { freed_bytes: 1, ...trashed }), outcome(ids[1], "succeeded", { freed_bytes: 7, operation_id: 42 }), outcome(ids[2], "failed", { message: "in use" })],
        method,
        (id) => (id === ids[0] ? 150 * MB : undefined),
      );
      const s = h.store.get();
      expect(s.sweep).toBeNull();
      expect(s.removed).toEqual({ [ids[0]]: method, [ids[1]]: method });
      expect(s.inc).toEqual({ [ids[2]]: true });
      expect(s.settings?.cleaned_before).toBe(true);
      expect(s.done).toMatchObject({ ids: [ids[0], ids[1]], bytes: 150 * MB + 7, method, opIds: method === "trash" ? [41] : [], failed: [{ path: ids[2] }] });
      // The result sheet's rows: a folder's size as planned, not what its move freed.
      expect((s.done?.entries as { bytes: number | null }[]).map((e) => e.bytes)).toEqual([150 * MB, 7, 0]);
      expect(h.calls).toEqual(["after"]);
      vi.advanceTimersByTime(TRASH_OFFER_MS);
      expect(h.calls).toEqual(offers ? ["after", "offer 41"] : ["after"]);
      expect(REDRAW_MS).toBeLessThan(TRASH_OFFER_MS);
    } finally {
      vi.useRealTimers();
    }
  });

  // The window kept the clean-up's globe for good after a clean-up that cleaned nothing: the
  // redraw that ends its afterglow changed no field, and the window skips such a change.
  it("ends the orb's afterglow in a window that draws only on a change, with nothing else changing", () => {
    vi.useFakeTimers();
    try {
      const h = host();
      const Orb = () => {
        const s = useStoreExcept(h.store, ["hover", "hoverPile"]);
        return createElement("p", null, storageModel(s, []).orb ? "globe" : "none");
      };
      const { container } = render(createElement(Orb));
      act(() => finishSweep(h, [outcome(ids[0], "failed", { message: "nothing was changed: No space left on device (os error 28)" })], "trash", () => undefined));
      expect(container.textContent).toBe("globe");
      act(() => vi.advanceTimersByTime(REDRAW_MS));
      expect(container.textContent).toBe("none");
      expect(h.store.get().done).toMatchObject({ ids: [], failed: [{ path: ids[0], why: "no room left on the disk" }] });
    } finally {
      cleanup();
      vi.useRealTimers();
    }
  });

  it("notes nothing and offers nothing when nothing went", () => {
    vi.useFakeTimers();
    try {
      const h = host({ settings: { cleaned_before: false } as State["settings"] });
      finishSweep(h, [outcome(ids[0], "aborted", { message: "Stopped." })], "trash", () => undefined);
      expect(h.store.get().settings?.cleaned_before).toBe(false);
      expect(h.store.get().done).toMatchObject({ ids: [], bytes: 0, opIds: [] });
      vi.advanceTimersByTime(TRASH_OFFER_MS);
      expect(h.calls).toEqual(["after"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
