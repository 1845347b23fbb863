import { act, render } from "@testing-library/react";
import { createElement } from "react";
import { describe, expect, it } from "vitest";
import { createStore } from "./store";
import { useStore } from "./use";

describe("useStore", () => {
  it("renders from the current object and again after each change, patch or function", () => {
    const store = createStore({ n: 1, label: "a" });
    let renders = 0;
    const View = () => {
      renders += 1;
      const s = useStore(store);
      return createElement("p", null, `${s.label}${s.n}`);
    };
    const { container } = render(createElement(View));
    expect(container.textContent).toBe("a1");
    act(() => store.set({ n: 2 }));
    act(() => store.set((s) => ({ label: s.label + "b" })));
    expect(container.textContent).toBe("ab2");
    expect(renders).toBe(3);
  });
});
