import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatSize } from "../../lib/format";
import { layout } from "../../lib/stage";
import { initialState, VERDICTS, type Verdict } from "../../lib/store/state";
import type { StageActions, StageItem, StageState, StageView } from "./look";
import { Stage } from "./Stage";

afterEach(cleanup);

function item(id: string, verdict: Verdict, bytes = 2e9): StageItem {
  return { id, verdict, bytes, kind: "node_modules", name: id.split("/").pop()!, ctx: "app", why: "nothing uses it", reasons: [] };
}

const ITEMS = [item("/p/ready-a", "ready"), item("/p/ready-b", "ready", 1e9), item("/p/review", "review"), item("/p/blocked", "blocked")];

interface Setup {
  items?: StageItem[];
  state?: Partial<StageState>;
  view?: Partial<StageView>;
}

function viewOf(items: readonly StageItem[], state: StageState, over: Partial<StageView>): StageView {
  const never = over.never ?? false;
  const scanning = over.scanning ?? false;
  const live = items.filter((i) => !Object.hasOwn(state.removed, i.id));
  const focus = state.focus as Verdict | null;
  return {
    items,
    geometry: layout(live, { focus: scanning ? null : focus, never, scanning }),
    scanning,
    never,
    filtering: false,
    hits: new Set(),
    later: {},
    lookKey: null,
    ...over,
  };
}

function actionsOf(): StageActions {
  return { clickBubble: vi.fn(), openFocus: vi.fn(), setHover: vi.fn(), setHoverPile: vi.fn() };
}

function draw({ items = ITEMS, state = {}, view = {} }: Setup = {}) {
  const s: StageState = { ...initialState(), intro: false, ...state };
  const actions = actionsOf();
  const { container } = render(<Stage view={viewOf(items, s, view)} state={s} actions={actions} />);
  const bubble = (id: string) => [...container.querySelectorAll<HTMLElement>(".bub")].find((e) => e.dataset.id === id) ?? null;
  return { container, actions, bubble };
}

describe("the piles", () => {
  it("carry their verdict in data-pile, in verdict order", () => {
    const { container } = draw();
    const piles = [...container.querySelectorAll(".pile")];
    expect(piles.map((p) => p.getAttribute("data-pile"))).toEqual(VERDICTS);
    expect(piles.map((p) => p.className)).toEqual(["pile v-ready", "pile v-review", "pile v-blocked", "pile empty"]);
  });

  it("before any scan are empty outlines saying so, their items' bubbles hidden", () => {
    const { container, bubble } = draw({ view: { never: true } });
    for (const p of container.querySelectorAll(".pile")) expect(p.classList.contains("empty")).toBe(true);
    for (const label of container.querySelectorAll<HTMLButtonElement>(".plabel")) {
      expect(label.textContent).toContain("not scanned yet");
      expect(label.tabIndex).toBe(-1);
      expect(label.classList.contains("dim")).toBe(true);
    }
    for (const i of ITEMS) expect(bubble(i.id)!.classList.contains("hid")).toBe(true);
    expect(container.querySelector(".stage-ok")).toBeNull();
  });

  it("say what they hold, all clear for an empty ready pile with its check mark", () => {
    const items = [item("/p/r1", "review", 3e9), item("/p/r2", "review", 2e9)];
    const { container } = draw({ items, view: { later: { review: 1e9, blocked: 0 } } });
    const labels = [...container.querySelectorAll(".plabel")].map((l) => l.textContent);
    expect(labels).toEqual([
      "Readyall clear",
      `Review${formatSize(5e9)} · 2${formatSize(1e9)} ready later`,
      "Blockednone",
      "Unknownnone",
    ]);
    expect(container.querySelector(".stage-ok")).not.toBeNull();
  });

  it("while a scan runs show the bytes found so far, grown in at once", () => {
    const scan = { stage: null, progress: 0, first: true, quiet: false, found: { ready: { items: 1, bytes: 7e6 }, review: { items: 0, bytes: 0 }, blocked: { items: 0, bytes: 0 }, unknown: { items: 0, bytes: 0 } }, items: [] };
    const { container, bubble } = draw({ view: { scanning: true }, state: { scan } });
    expect(container.querySelector(".plabel")!.textContent).toBe(`Ready${formatSize(7e6)}`);
    expect(container.querySelector(".stage")!.classList.contains("intro")).toBe(true);
    expect(bubble("/p/ready-a")!.style.getPropertyValue("--d")).toBe("0ms");
  });

  it("focus on a click; hovering one makes it hot", () => {
    const { container, actions } = draw({ state: { hoverPile: "review" } });
    const review = container.querySelector('[data-pile="review"]') as HTMLElement;
    expect(review.classList.contains("hot")).toBe(true);
    fireEvent.click(review);
    expect(actions.openFocus).toHaveBeenCalledWith("review");
    fireEvent.pointerEnter(container.querySelector('[data-pile="blocked"]')!);
    expect(actions.setHoverPile).toHaveBeenCalledWith("blocked");
  });
});

describe("the bubbles", () => {
  it.each([
    ["a ready item switched off", "/p/ready-a", { sel: { "/p/ready-a": false } }, "off", true],
    ["a ready item left on", "/p/ready-a", { sel: { "/p/ready-a": true } }, "off", false],
    ["a review item included anyway", "/p/review", { inc: { "/p/review": true } }, "inc", true],
    ["a review item not included", "/p/review", { inc: {} }, "inc", false],
    ["a blocked item never off", "/p/blocked", { sel: { "/p/blocked": false } }, "off", false],
    ["a ready item never included", "/p/ready-a", { inc: { "/p/ready-a": true } }, "inc", false],
    ["the hovered item", "/p/review", { hover: "/p/review" }, "hl", true],
    ["an item of a pile away", "/p/ready-a", { focus: "review" }, "away", true],
  ] as const)("%s: %s has %s = %s", (_, id, state, cls, has) => {
    const { bubble } = draw({ state: state as Partial<StageState> });
    expect(bubble(id)!.classList.contains(cls)).toBe(has);
    expect(bubble(id)!.classList.contains("bub")).toBe(true);
  });

  it("while filtering highlight the hits and dim the rest, without a label", () => {
    const { bubble } = draw({ view: { filtering: true, hits: new Set(["/p/review"]) } });
    expect(bubble("/p/review")!.className).toContain("hl");
    expect(bubble("/p/ready-a")!.className).toContain("dim");
    expect(bubble("/p/ready-a")!.querySelector(".bub-label")).toBeNull();
  });

  it("label large ones with their kind and size", () => {
    const { bubble } = draw({ items: [item("/p/huge", "ready", 5e12), item("/p/tiny", "ready", 1e6)] });
    expect(bubble("/p/huge")!.querySelector(".bub-label")!.textContent).toBe(`node_modules${formatSize(5e12)}`);
    expect(bubble("/p/tiny")!.querySelector(".bub-label")).toBeNull();
  });

  it("fold a pile of 37 into 35 and one group bubble that focuses its pile", () => {
    // Equal sizes: the last two by id ("/g/8", "/g/9") fold.
    const items = Array.from({ length: 37 }, (_, i) => item(`/g/${i}`, "ready", 1e9));
    const { container, actions, bubble } = draw({ items });
    expect(bubble("/g/9")).toBeNull();
    expect(container.querySelectorAll(".bub:not(.grp)")).toHaveLength(35);
    const group = bubble("grp-ready")!;
    expect(group.className).toBe("bub grp v-ready");
    expect(group.querySelector(".bub-label")!.textContent).toBe(`+2 more${formatSize(2e9)}`);
    fireEvent.click(group);
    expect(actions.openFocus).toHaveBeenCalledWith("ready");
    fireEvent.click(bubble("/g/36")!);
    expect(actions.clickBubble).toHaveBeenCalledWith("/g/36", "ready");
  });

  it("start to grow in pile after pile, the larger first", () => {
    const { bubble } = draw();
    expect(bubble("/p/ready-a")!.style.getPropertyValue("--d")).toBe("120ms");
    expect(bubble("/p/ready-b")!.style.getPropertyValue("--d")).toBe("136ms");
    expect(bubble("/p/blocked")!.style.getPropertyValue("--d")).toBe("340ms");
  });

  it("bob from an offset hashed over the id's UTF-16 units, not its UTF-8 bytes", () => {
    const id = "/Users/zoë/项目/🙂/node_modules";
    const fnv = (units: Iterable<number>) => {
      let h = 0x811c9dc5;
      for (const u of units) h = Math.imul(h ^ u, 0x01000193) >>> 0;
      return h;
    };
    const utf16 = fnv(Array.from({ length: id.length }, (_, i) => id.charCodeAt(i)));
    const utf8 = fnv(new TextEncoder().encode(id));
    expect(utf16 % 5000).not.toBe(utf8 % 5000);
    const { bubble } = draw({ items: [item(id, "ready")] });
    expect(bubble(id)!.style.getPropertyValue("--bob")).toBe(`${-(utf16 % 5000)}ms`);
  });

  it("hide at the bin when removed; a removed item without a bubble of its own gets none", () => {
    // 40 ready items: the last five by id fold into the group bubble.
    const items = Array.from({ length: 40 }, (_, i) => item(`/g/${String(i).padStart(2, "0")}`, "ready", 1e9));
    const s: StageState = { ...initialState(), intro: false };
    const actions = actionsOf();
    const { rerender, container } = render(<Stage view={viewOf(items, s, {})} state={s} actions={actions} />);
    const bubble = (id: string) => container.querySelector<HTMLElement>(`.bub[data-id="${id}"]`);
    expect(bubble("/g/39")).toBeNull();
    const removed = Object.fromEntries(items.map((i) => [i.id, "trash"]));
    const after = { ...s, removed };
    rerender(<Stage view={viewOf(items, after, {})} state={after} actions={actions} />);
    expect(bubble("/g/00")!.classList.contains("hid")).toBe(true);
    expect(bubble("/g/39")).toBeNull();
    expect(container.querySelectorAll(".bub")).toHaveLength(35);
  });

  it("pop in when they appear after the first drawing, outside the intro", () => {
    const s: StageState = { ...initialState(), intro: false };
    const actions = actionsOf();
    const { rerender, container } = render(<Stage view={viewOf(ITEMS.slice(0, 2), s, {})} state={s} actions={actions} />);
    expect(container.querySelector(".pop")).toBeNull();
    rerender(<Stage view={viewOf(ITEMS, s, {})} state={s} actions={actions} />);
    expect([...container.querySelectorAll(".pop")].map((e) => e.getAttribute("data-id"))).toEqual(["/p/review", "/p/blocked"]);
  });
});

describe("the stage", () => {
  it("is moving for 1150 ms after a bubble moved", () => {
    vi.useFakeTimers();
    try {
      const s: StageState = { ...initialState(), intro: false };
      const actions = actionsOf();
      const { rerender, container } = render(<Stage view={viewOf(ITEMS, s, {})} state={s} actions={actions} />);
      const stage = () => container.querySelector(".stage")!;
      expect(stage().classList.contains("moving")).toBe(false);
      rerender(<Stage view={viewOf(ITEMS.slice(1), s, {})} state={s} actions={actions} />);
      expect(stage().classList.contains("moving")).toBe(true);
      act(() => vi.advanceTimersByTime(1149));
      expect(stage().classList.contains("moving")).toBe(true);
      act(() => vi.advanceTimersByTime(1));
      expect(stage().classList.contains("moving")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("is marked while focused and sweeping", () => {
    const { container } = draw({ state: { focus: "ready", sweep: { ids: [] } } });
    expect(container.querySelector(".stage")!.className).toBe("stage focus sweeping");
  });
});

describe("the tooltip", () => {
  const tip = (setup: Setup) => draw(setup).container.querySelector(".tip");

  it("names the hovered item, its context, size, first reason and how to see more", () => {
    const reasoned = { ...item("/p/review", "review"), reasons: [{ effect: "block" as const }], why: "open in an editor" };
    const t = tip({ items: [reasoned], state: { hover: "/p/review" }, view: { lookKey: "Space" } })!;
    expect(t.textContent).toBe(`reviewapp · ${formatSize(2e9)}open in an editorSpace to look inside`);
    expect(t.querySelector(".g.g-blocked")).not.toBeNull();
    const plain = tip({ state: { hover: "/p/ready-a" } })!;
    expect(plain.querySelector(".g.g-ready")).not.toBeNull();
    expect(plain.textContent).toContain("Click to see why");
  });

  it("explains a group bubble", () => {
    const items = Array.from({ length: 38 }, (_, i) => item(`/g/${i}`, "blocked", (i + 1) * 1e9));
    expect(tip({ items, state: { hover: "grp-blocked" } })!.textContent).toBe(
      `3 smaller itemsBlocked · ${formatSize(6e9)}Folded into one bubble so the pile stays readableClick to see them all`,
    );
  });

  it.each([
    ["a pile that is away", { hover: "/p/review", focus: "ready" }, {}],
    ["a removed item", { hover: "/p/review", removed: { "/p/review": {} } }, {}],
    ["a clean-up", { hover: "/p/review", sweep: { ids: [] } }, {}],
    ["a scan", { hover: "/p/review" }, { scanning: true }],
  ])("is not shown for %s", (_, state, view) => {
    expect(tip({ state: state as Partial<StageState>, view })).toBeNull();
  });
});
