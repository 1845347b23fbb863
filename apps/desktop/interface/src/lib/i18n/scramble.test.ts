import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scrambleTexts } from "./scramble";

// jsdom lays nothing out: a text's box comes from its element's `data-box` ("off" outside the
// window, "none" without a size), else a small box inside the window.
function layout() {
  Range.prototype.getBoundingClientRect = function (this: Range) {
    const box = (this.startContainer.parentElement as HTMLElement | null)?.dataset.box;
    const at = box === "off" ? 5000 : 10;
    const size = box === "none" ? 0 : 10;
    return { x: at, y: at, left: at, top: at, right: at + size, bottom: at + size, width: size, height: size } as DOMRect;
  };
}

function reducedMotion(on: boolean) {
  window.matchMedia = ((q: string) => ({ matches: on && q.includes("reduce") })) as typeof window.matchMedia;
}

function page(html: string) {
  document.body.innerHTML = html;
}

function text(selector: string) {
  return document.querySelector(selector)!.textContent;
}

// Runs the animation frame that starts the animation, then `frames` of its 32 ms frames.
function advance(frames: number) {
  vi.advanceTimersToNextFrame();
  vi.advanceTimersByTime(frames * 32);
}

const FINAL = "Einstellungen speichern";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame"] });
  layout();
  reducedMotion(false);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the language-change animation", () => {
  it("scrambles letters only, settling over 14 frames on the final text", () => {
    page(`<h1 id="a">${FINAL}</h1>`);
    scrambleTexts(document.body, () => 0.99);
    expect(text("#a")).toBe(FINAL); // nothing before the next frame
    advance(1);
    const first = text("#a")!;
    expect(first).not.toBe(FINAL);
    expect(first).toHaveLength(FINAL.length);
    expect(first[FINAL.indexOf(" ")]).toBe(" ");
    advance(12);
    expect(text("#a")).not.toBe(FINAL);
    advance(1);
    expect(text("#a")).toBe(FINAL);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("lets the first letters settle before the last", () => {
    page(`<p id="a">${"b".repeat(40)}</p>`);
    // No jitter, and every random letter is the alphabet's first, "a".
    scrambleTexts(document.body, () => 0);
    advance(1);
    expect(text("#a")).toBe("a".repeat(40));
    advance(6);
    // In frame 7 of 14 a letter at i is still random while 0.15 + i / 40 × 0.75 > 0.5: from i = 19 on.
    expect(text("#a")).toBe("b".repeat(19) + "a".repeat(21));
  });

  it("leaves a text the view changed mid-way alone and settles it on the new text", () => {
    page(`<span id="a">${FINAL}</span><span id="b">Speicher</span>`);
    scrambleTexts(document.body, () => 0.5);
    advance(5);
    document.querySelector("#a")!.firstChild!.textContent = "Verlauf";
    advance(1);
    expect(text("#a")).toBe("Verlauf");
    advance(8);
    expect(text("#a")).toBe("Verlauf");
    expect(text("#b")).toBe("Speicher");
  });

  it.each([
    ["an input's text, code, key caps and paths", `<textarea>notes here</textarea><code>npm ci</code><kbd>Esc</kbd><span class="p">/home/al</span><b><i>deep</i></b>`, ["notes here", "npm ci", "Esc", "/home/al"]],
    ["texts outside the window or without a size", `<i data-box="off">far away</i><i data-box="none">no size</i>`, ["far away", "no size"]],
  ])("never touches %s", (_, html, kept) => {
    page(html);
    scrambleTexts(document.body, () => 0.99);
    advance(1);
    for (const k of kept) expect(document.body.textContent).toContain(k);
  });

  it.each([
    ["701 texts", () => page("<span>word</span>".repeat(701)), false],
    ["reduced motion", () => (page("<span>word</span>"), reducedMotion(true)), false],
    ["700 texts", () => page("<span>word</span>".repeat(700)), true],
  ])("with %s animates: %s", (_, setUp, animates) => {
    setUp();
    scrambleTexts(document.body, () => 0.99);
    advance(1);
    expect(document.body.textContent === "word".repeat(document.body.children.length)).toBe(!animates);
  });

  it("settles a running animation before the next begins, so no scrambled text becomes final", () => {
    page(`<h1 id="a">${FINAL}</h1>`);
    scrambleTexts(document.body, () => 0.99);
    advance(3);
    scrambleTexts(document.body, () => 0.99);
    expect(text("#a")).toBe(FINAL);
    advance(14);
    expect(text("#a")).toBe(FINAL);
  });
});
