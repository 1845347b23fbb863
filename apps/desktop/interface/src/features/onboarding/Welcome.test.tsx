import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Welcome } from "./Welcome";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const stage = () => document.querySelector<HTMLElement>(".onb-stage")!;
const gathered = () => stage().hasAttribute("data-gathered");
const readyZero = () => document.querySelector<HTMLElement>('[data-id="ready-0"]')!.style.left;

describe("the welcome screen", () => {
  it("gathers 900 ms after it shows; a click scatters the bubbles and gathers them 700 ms later", () => {
    render(<Welcome onStart={() => {}} />);
    const scattered = readyZero();
    expect(gathered()).toBe(false);
    act(() => vi.advanceTimersByTime(899));
    expect(gathered()).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(gathered()).toBe(true);
    expect(readyZero()).not.toBe(scattered);
    fireEvent.click(stage());
    expect(gathered()).toBe(false);
    expect(readyZero()).toBe(scattered);
    act(() => vi.advanceTimersByTime(699));
    expect(gathered()).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(gathered()).toBe(true);
  });

  it("is hidden from assistive technology but for its texts and Get started", () => {
    const onStart = vi.fn();
    render(<Welcome onStart={onStart} />);
    expect(stage().getAttribute("aria-hidden")).toBe("true");
    expect(screen.getByRole("heading", { name: "Bring order to agent chaos" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(onStart).toHaveBeenCalledOnce();
  });
});
