// The theme: which of light and dark the page shows, kept on the root element (`data-theme`) and
// in local storage so the next load starts in it before any command has answered.
import type { Appearance } from "./records";

export type Theme = "light" | "dark";

export const THEME_KEY = "quorvel.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

// The theme to load with: a stored "dark" gives dark, any other stored value light; with nothing
// stored, or storage unreadable, the system's preference decides.
export function storedTheme(): Theme {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(THEME_KEY);
  } catch {
    stored = null;
  }
  if (stored === null) return systemPrefersDark() ? "dark" : "light";
  return stored === "dark" ? "dark" : "light";
}

export function effectiveTheme(appearance: Appearance, systemDark: boolean): Theme {
  if (appearance === "dark") return "dark";
  return appearance === "system" && systemDark ? "dark" : "light";
}

// Shows `theme` and remembers it; a storage failure is ignored (the next load then follows the
// system).
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
  try {
    localStorage.setItem(THEME_KEY, theme);
  } catch {
    // ignored: see above
  }
}

// Applies the theme `appearance` gives and, while it is "system", again whenever the system's
// preference changes. Returns the function that stops following.
export function followAppearance(appearance: Appearance): () => void {
  applyTheme(effectiveTheme(appearance, systemPrefersDark()));
  if (appearance !== "system" || typeof matchMedia !== "function") return () => {};
  let query: MediaQueryList;
  try {
    query = matchMedia(DARK_QUERY);
  } catch {
    return () => {};
  }
  const changed = () => applyTheme(effectiveTheme("system", query.matches));
  query.addEventListener("change", changed);
  return () => query.removeEventListener("change", changed);
}
