// The page's entry. The security policy forbids inline scripts, so the theme is applied here,
// before the first render.
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainRoot } from "./app/MainRoot";
import { boot } from "./lib/boot";
import { MenubarRoot } from "./menubar/MenubarRoot";

const view = boot(location.search);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<StrictMode>{view === "menubar" ? <MenubarRoot /> : <MainRoot />}</StrictMode>);
}
