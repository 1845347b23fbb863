import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { boot, viewOf } from "./boot";
import { effectiveTheme, followAppearance, storedTheme, THEME_KEY } from "./theme";

// jsdom has no colour preference: this one says dark or light and can change.
function systemPrefers(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return {
    change(next: boolean) {
      dark = next;
      for (const fn of Array.from(listeners)) fn();
    },
    listeners,
  };
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.className = "";
  root.removeAttribute("data-theme");
});

afterEach(() => {
  // @ts-expect-error jsdom's own has none
  delete window.matchMedia;
});

describe("which window the page is", () => {
  it.each([
    ["?view=menubar", "menubar"],
    ["?x=1&view=menubar", "menubar"],
    ["", "main"],
    ["?view=main", "main"],
    ["?view=Menubar", "main"],
    ["?view=menubar2", "main"],
    ["?view=", "main"],
  ])("%s is the %s window", (search, view) => {
    expect(viewOf(search)).toBe(view);
  });

  it("marks the root before rendering: scope class, theme, panel class", () => {
    systemPrefers(false);
    expect(boot("?view=menubar")).toBe("menubar");
    expect(root.classList.contains("d2")).toBe(true);
    expect(root.classList.contains("menubar")).toBe(true);
    expect(root.getAttribute("data-theme")).toBe("light");
  });

  it("leaves the main window without the panel class", () => {
    systemPrefers(true);
    expect(boot("")).toBe("main");
    expect(root.classList.contains("menubar")).toBe(false);
    expect(root.getAttribute("data-theme")).toBe("dark");
  });
});

describe("the theme at load", () => {
  it.each([
    // stored, system dark, loads
    [null, true, "dark"],
    [null, false, "light"],
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["purple", true, "light"],
    ["", true, "light"],
  ] as const)("stored %s with a dark system %s loads %s", (stored, dark, theme) => {
    systemPrefers(dark);
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(storedTheme()).toBe(theme);
  });

  it("follows the system when storage can't be read", () => {
    systemPrefers(true);
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("denied");
    };
    try {
      expect(storedTheme()).toBe("dark");
    } finally {
      Storage.prototype.getItem = original;
    }
  });
});

describe("the theme from the setting", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("%s with a dark system %s is %s", (appearance, dark, theme) => {
    expect(effectiveTheme(appearance, dark)).toBe(theme);
  });

  it("follows the system's changes only while the setting is system, and remembers each", () => {
    const system = systemPrefers(false);
    const stop = followAppearance("system");
    expect(root.getAttribute("data-theme")).toBe("light");
    system.change(true);
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("dark");
    stop();
    expect(system.listeners.size).toBe(0);

    followAppearance("light");
    system.change(true);
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(system.listeners.size).toBe(0);
  });

  it("still shows the theme when storage can't be written", () => {
    systemPrefers(false);
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("full");
    };
    try {
      followAppearance("dark");
      expect(root.getAttribute("data-theme")).toBe("dark");
    } finally {
      Storage.prototype.setItem = original;
    }
  });
});
