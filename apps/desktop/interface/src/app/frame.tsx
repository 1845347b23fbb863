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
