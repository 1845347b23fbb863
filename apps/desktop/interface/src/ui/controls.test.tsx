import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BusyButton } from "./BusyButton";
import { ARMED_MS, ConfirmButton } from "./ConfirmButton";
import { DelayedClose } from "./DelayedClose";
import { shortcutSuffix } from "./shortcut";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Shown({ value }: { value: string | null }) {
  return (
    <DelayedClose value={value} ms={240}>
      {(v, out) => <p className={out ? "out" : ""}>{v}</p>}
    </DelayedClose>
  );
}

describe("the delayed close", () => {
  it("keeps the old value, marked out, for its time, then draws nothing", () => {
    const { container, rerender } = render(<Shown value="a" />);
    expect(container.querySelector("p")!.className).toBe("");
    rerender(<Shown value={null} />);
    expect(container.querySelector("p.out")!.textContent).toBe("a");
    act(() => vi.advanceTimersByTime(239));
    expect(container.querySelector("p.out")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector("p")).toBeNull();
  });

  it("a new value cuts the leaving short, and its own close waits its full time", () => {
    const { container, rerender } = render(<Shown value="a" />);
    rerender(<Shown value={null} />);
    act(() => vi.advanceTimersByTime(200));
    rerender(<Shown value="b" />);
    expect(container.querySelector("p")!.outerHTML).toBe('<p class="">b</p>');
    rerender(<Shown value={null} />);
    act(() => vi.advanceTimersByTime(200));
    expect(container.querySelector("p.out")!.textContent).toBe("b");
    act(() => vi.advanceTimersByTime(40));
    expect(container.querySelector("p")).toBeNull();
  });
});

// A promise the test resolves by hand.
function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe("the busy button", () => {
  it("is disabled, busy and spinning while its promise runs; clicks meanwhile do nothing", async () => {
    const d = deferred();
    const action = vi.fn(() => d.promise);
    const { getByRole } = render(<BusyButton action={action}>Go</BusyButton>);
    const b = getByRole("button");
    fireEvent.click(b);
    expect(b.getAttribute("aria-busy")).toBe("true");
    expect((b as HTMLButtonElement).disabled).toBe(true);
    expect(b.querySelector(".spin")).not.toBeNull();
    fireEvent.click(b);
    expect(action).toHaveBeenCalledTimes(1);
    await act(async () => d.resolve());
    expect(b.getAttribute("aria-busy")).toBeNull();
    expect((b as HTMLButtonElement).disabled).toBe(false);
  });

  it("stops being busy when the action fails", async () => {
    const { getByRole } = render(<BusyButton action={() => Promise.reject(new Error("no"))}>Go</BusyButton>);
    await act(async () => fireEvent.click(getByRole("button")));
    expect((getByRole("button") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the two-step confirm button", () => {
  const draw = (action: () => unknown) => render(<ConfirmButton label="Delete" confirm="Delete for good" action={action} />);

  it("arms on the first click and disarms by itself after 4 s without running", () => {
    const action = vi.fn();
    const { getByRole } = draw(action);
    fireEvent.click(getByRole("button"));
    expect(getByRole("button").textContent).toBe("Delete for good");
    expect(getByRole("button").classList.contains("danger")).toBe(true);
    act(() => vi.advanceTimersByTime(ARMED_MS));
    expect(getByRole("button").textContent).toBe("Delete");
    expect(getByRole("button").classList.contains("danger")).toBe(false);
    expect(action).not.toHaveBeenCalled();
  });

  it("runs once on a second click within the time, busy until done, then disarms", async () => {
    const d = deferred();
    const action = vi.fn(() => d.promise);
    const { getByRole } = draw(action);
    fireEvent.click(getByRole("button"));
    act(() => vi.advanceTimersByTime(ARMED_MS - 1));
    fireEvent.click(getByRole("button"));
    fireEvent.click(getByRole("button"));
    expect(action).toHaveBeenCalledTimes(1);
    // A long action keeps the button armed and busy past the 4 s.
    act(() => vi.advanceTimersByTime(ARMED_MS));
    expect(getByRole("button").getAttribute("aria-busy")).toBe("true");
    await act(async () => d.resolve());
    expect(getByRole("button").textContent).toBe("Delete");
  });
});

describe("the shortcut suffix", () => {
  it.each([
    ["⌘F", " (⌘F)"],
    ["", ""],
    [null, ""],
  ])("%j gives %j", (combo, text) => {
    expect(shortcutSuffix(combo)).toBe(text);
  });
});
