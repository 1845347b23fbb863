// What the page does before its first render, in this order: the style sheet's scope class, the
// remembered theme (so the page never flashes the wrong one), the system language, and which
// window this page is.
import { selectLanguage } from "./i18n";
import { applyTheme, storedTheme } from "./theme";

import { viewOf, type PageView } from "./pageView";

export { viewOf, type PageView };

export function boot(search: string): PageView {
  const root = document.documentElement;
  root.classList.add("d2");
  applyTheme(storedTheme());
  // The settings may name another language once they arrive.
  void selectLanguage("system");
  const view = viewOf(search);
  if (view === "menubar") root.classList.add("menubar");
  return view;
}
