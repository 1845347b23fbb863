import type { Item } from "../lib/items";

// The parts drawn around the main window's content. Each stands empty here until its view fills it.
export function TopBar() {
  return <header className="topbar" data-part="topbar" />;
}

export function Popover() {
  return null;
}

export function SheetFrame() {
  return null;
}

export function LookInside() {
  return null;
}

export function Toast() {
  return null;
}

export function ContextMenu() {
  return null;
}

// The content of one view choice; the views fill these in.
export function Content({ view, items }: { view: string; items: readonly Item[] }) {
  return (
    <main className="content" data-view={view}>
      <ul className="items" hidden>
        {items.map((item) => (
          <li key={item.selKind + item.id}>{item.id}</li>
        ))}
      </ul>
    </main>
  );
}
