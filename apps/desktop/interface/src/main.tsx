// The page's entry. The security policy forbids inline scripts, so the theme is applied here,
// before the first render.
// First of all, before the rest of the script runs: the main window asks for the last report.
import "./askFirst";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainRoot } from "./app/MainRoot";
import { makePageStore } from "./app/pageStore";
import { boot } from "./lib/boot";
import type { MainStore } from "./lib/store";
import { MenubarRoot } from "./menubar/MenubarRoot";

const view = boot(location.search);

const root = document.getElementById("root");
if (root) {
  // Only the test-only build mode "pseudo" hands the page's store to the browser tests; in every
  // other build the condition is false when built and the branch is dropped.
  let makeStore: (() => MainStore) | undefined;
  if (import.meta.env.MODE === "pseudo") {
    let main: MainStore | undefined;
    makeStore = () => {
      main ??= makePageStore();
      (window as unknown as { quorvelTestStore: MainStore }).quorvelTestStore = main;
      return main;
    };
  }
  createRoot(root).render(<StrictMode>{view === "menubar" ? <MenubarRoot /> : <MainRoot makeStore={makeStore} />}</StrictMode>);
}
