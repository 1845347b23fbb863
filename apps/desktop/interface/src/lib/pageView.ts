// Which window a page is, from its address alone.
export type PageView = "main" | "menubar";

// "menubar" for the menu-bar panel's address (`?view=menubar`); any other value, or none, is the
// main window.
export function viewOf(search: string): PageView {
  return new URLSearchParams(search).get("view") === "menubar" ? "menubar" : "main";
}
