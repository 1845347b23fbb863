import { afterEach, describe, expect, it } from "vitest";
import { binPoint } from "./bin";

afterEach(() => {
  document.body.innerHTML = "";
});

function at(el: Element, left: number, top: number, width: number, height: number) {
  el.getBoundingClientRect = () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) });
}

function page(button: string) {
  document.body.innerHTML = `<div class="stage"></div><footer class="dock">${button}</footer>`;
  at(document.querySelector(".stage")!, 100, 50, 500, 220);
  at(document.querySelector(".dock")!, 0, 300, 800, 60);
}

describe("the bin point", () => {
  it("is the dock button's centre in stage units", () => {
    page(`<button class="dock-btn"></button>`);
    at(document.querySelector(".dock-btn")!, 330, 300, 40, 40);
    expect(binPoint()).toEqual({ x: 500, y: 540 });
  });

  it("is the globe's centre during a clean-up", () => {
    page(`<div class="globe"></div>`);
    at(document.querySelector(".globe")!, 130, 310, 40, 40);
    expect(binPoint()).toEqual({ x: 100, y: 560 });
  });

  it("is the dock's centre when it has no main button", () => {
    page("");
    expect(binPoint()).toEqual({ x: 600, y: 560 });
  });

  it("is (500, 486) without a stage, a dock, or a stage with a size", () => {
    expect(binPoint()).toEqual({ x: 500, y: 486 });
    page("");
    at(document.querySelector(".stage")!, 0, 0, 0, 0);
    expect(binPoint()).toEqual({ x: 500, y: 486 });
    document.querySelector(".dock")!.remove();
    expect(binPoint()).toEqual({ x: 500, y: 486 });
  });
});
