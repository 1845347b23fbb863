import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Dock } from "./Dock";
import { Icon } from "./Icon";
import { ICON_NAMES } from "./icons";
import { ProgressRing } from "./ProgressRing";
import { measureThumb } from "./Segmented";

describe("icons", () => {
  it.each(ICON_NAMES)("%s draws a hidden 16 × 16 line icon", (name) => {
    const { container } = render(<Icon name={name} className="x" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("ic x");
    expect(svg.getAttribute("viewBox")).toBe("0 0 16 16");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.querySelector("path")!.getAttribute("d")).toMatch(/^M/);
  });
});

describe("the dock", () => {
  const act = () => {};
  it.each([
    [{ label: "Clean", icon: "brush", action: act }, "shine", "brush"],
    [{ label: "Clean", icon: "brush", action: act, soft: true }, "soft", "brush"],
    [{ label: "Clean", icon: "brush", action: act, off: true }, "off", "brush"],
    [{ label: "Wait", icon: "spin", action: act, busy: true }, "busy", "spin"],
    [{ label: "Done", icon: "done", action: act }, "shine", "check"],
    [{ label: "Add", icon: "folder", action: act }, "shine", "folderAdd"],
  ] as const)("%o is drawn %s with its icon", (button, cls, icon) => {
    const { container } = render(<Dock model={{ button: { ...button } }} />);
    const b = container.querySelector(".dock-btn")!;
    expect(b.classList.contains(cls)).toBe(true);
    if (cls !== "shine") expect(b.classList.contains("shine")).toBe(false);
    if (icon === "spin") expect(b.querySelector(".spin")).not.toBeNull();
    else expect(b.querySelector("path")!.getAttribute("d")).toBe(render(<Icon name={icon} />).container.querySelector("path")!.getAttribute("d"));
  });

  it("becomes the globe during a clean-up, without a shine", () => {
    const { container } = render(<Dock model={{ button: { label: "Cleaning", icon: "brush", action: act, globe: "del" } }} />);
    expect(container.querySelector(".globe.globe-del")).not.toBeNull();
    expect(container.querySelector(".shine")).toBeNull();
  });

  it("draws a caption alone, with its mark and links", () => {
    const { container } = render(
      <Dock model={{ caption: { text: "3 ready", mark: "g-ready", links: [{ label: "Review", action: act }] } }} />,
    );
    expect(container.querySelector(".dock")!.classList.contains("alone")).toBe(true);
    expect(container.querySelector(".g.g-ready")).not.toBeNull();
    expect(container.querySelector(".dock-link")!.textContent).toBe("Review");
  });
});

describe("the segmented thumb", () => {
  it("sits under the child marked on, or nowhere", () => {
    const { container } = render(
      <div>
        <button>a</button>
        <button className="on">b</button>
      </div>,
    );
    const box = container.firstElementChild as HTMLElement;
    const on = box.querySelector(".on") as HTMLElement;
    Object.defineProperty(on, "offsetLeft", { value: 40 });
    Object.defineProperty(on, "offsetWidth", { value: 60 });
    expect(measureThumb(box)).toEqual({ left: 40, width: 60 });
    on.classList.remove("on");
    expect(measureThumb(box)).toBeNull();
  });
});

describe("the progress ring", () => {
  it.each([
    [0, 82],
    [0.35, 53.3],
    [0.8, 16.4],
    [1, 0],
  ])("at %f leaves %f of the 82-long dash undrawn", (fraction, offset) => {
    const { container } = render(<ProgressRing fraction={fraction} />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["28", "28"]);
    const arc = svg.querySelector("circle")!;
    expect(arc.getAttribute("r")).toBe("13");
    expect(arc.getAttribute("stroke-dasharray")).toBe("82");
    expect(Number(arc.getAttribute("stroke-dashoffset"))).toBeCloseTo(offset, 6);
  });
});
