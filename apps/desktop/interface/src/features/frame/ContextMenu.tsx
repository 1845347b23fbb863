// The context menu: a transparent layer that closes it on any click, and the menu at its place,
// named by its title. Opened from the keyboard, its first enabled item takes the focus, which goes
// back where it was when the menu closes.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { MainStore, State } from "../../lib/store";
import { CLOSE_MS, useDelayedClose } from "../../ui/DelayedClose";
import { Icon } from "../../ui/Icon";
import { OVER_MODAL } from "../../ui/modal";
import type { IconName } from "../../ui/icons";

export type MenuEntry =
  | { sep: true }
  | { sep?: false; label: string; icon?: IconName; danger?: boolean; disabled?: boolean; act: () => void };

// The record other views hand to `openContextMenu`.
export interface MenuRecord {
  x: number;
  y: number;
  title: string;
  items: MenuEntry[];
  // Opened from the keyboard: the first enabled item takes the focus.
  keyboard?: boolean;
  [field: string]: unknown;
}

export function ContextMenu({ main, state }: { main: MainStore; state: State }) {
  const shown = useDelayedClose(state.cmenu as MenuRecord | null, CLOSE_MS.menu);
  const menu = useRef<HTMLDivElement>(null);
  const back = useRef<HTMLElement | null>(null);
  const live = state.cmenu as MenuRecord | null;

  useLayoutEffect(() => {
    if (!live?.keyboard) return;
    if (back.current === null) back.current = document.activeElement as HTMLElement | null;
    menu.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus({ preventScroll: true });
  }, [live]);
  useEffect(() => {
    if (live !== null || back.current === null) return;
    const el = back.current;
    back.current = null;
    if (el.isConnected) el.focus({ preventScroll: true });
  }, [live]);

  if (shown.value === null) return null;
  const m = shown.value;
  const close = () => main.actions.closeContextMenu();
  return (
    <>
      {!shown.out && (
        <div
          {...OVER_MODAL}
          className="cm-layer"
          onClick={close}
          onContextMenu={(e) => {
            e.preventDefault();
            close();
          }}
        />
      )}
      <div {...OVER_MODAL} ref={menu} className={shown.out ? "cmenu out" : "cmenu"} role="menu" aria-label={m.title} style={{ left: m.x, top: m.y }}>
        {(m.items ?? []).map((entry, i) =>
          entry.sep ? (
            <div key={i} className="cm-sep" role="separator" />
          ) : (
            <button
              key={i}
              type="button"
              role="menuitem"
              className={entry.danger ? "cm-item danger" : "cm-item"}
              disabled={entry.disabled}
              onClick={() => {
                close();
                entry.act();
              }}
            >
              {entry.icon && <Icon name={entry.icon} />}
              <span>{entry.label}</span>
            </button>
          ),
        )}
      </div>
    </>
  );
}
