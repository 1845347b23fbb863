import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Settings } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { handleKey } from "../frame/keys";
import { SettingsSheet } from "../settings/SettingsSheet";
import { shortcutsExtension } from "./keymap";

disposeAfterEach();
afterEach(cleanup);

function Shown({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return state.sheet ? <SettingsSheet main={main} state={state} sheet={state.sheet} /> : null;
}

async function open(keymap: Record<string, string> = {}) {
  const app = await launch({
    settings: settingsOf({ onboarded: true, roots: ["/home/u"], keymap }),
    auto: { save_settings: (a: Record<string, unknown>) => a.settings },
    extensions: [shortcutsExtension],
  });
  act(() => app.actions.openSettingsPane("keys"));
  render(<Shown main={app} />);
  await act(settle);
  return app;
}

const row = (action: string) => document.querySelector(`[data-action="${action}"]`) as HTMLElement;
const keysOf = (action: string) => [...row(action).querySelectorAll("kbd")].map((k) => k.textContent);
const saved = (app: Launched) => app.bridge.argsOf("save_settings").map((a) => (a.settings as Settings).keymap);

function press(app: Launched, init: KeyboardEventInit) {
  act(() => handleKey(app, new KeyboardEvent("keydown", { cancelable: true, ...init })));
}

describe("the keyboard shortcuts section", () => {
  it("draws the groups, the fixed rows with their caps and the platform's key names", async () => {
    await open();
    expect(screen.getByText("Click a shortcut, then press the keys you want.")).toBeTruthy();
    for (const title of ["General", "Storage", "Sections"]) expect(screen.getByRole("region", { name: title })).toBeTruthy();
    expect(keysOf("settings")).toEqual(["Ctrl", ","]);
    expect(within(row("settings")).getByText("Fixed")).toBeTruthy();
    expect(within(row("settings")).queryByRole("button")).toBeNull();
    expect(keysOf("ql")).toEqual(["Space"]);
    expect(screen.queryAllByRole("button", { name: "Back to the default" })).toEqual([]);
    expect((screen.getByRole("button", { name: "Restore defaults" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("records a conflict, takes it over with Use it here, and resets the row", async () => {
    const app = await open();
    fireEvent.click(screen.getByRole("button", { name: "Change the shortcut for Look inside · Space" }));
    expect(within(row("ql")).getByText("Type a shortcut")).toBeTruthy();
    press(app, { code: "KeyR", key: "r" });
    expect(within(row("ql")).getByText("Add Ctrl, Alt or Super to that key")).toBeTruthy();
    press(app, { code: "KeyF", key: "f", ctrlKey: true });
    expect(within(row("ql")).getByRole("alert").textContent).toContain("⌘F is used by Find");
    fireEvent.click(screen.getByRole("button", { name: "Use it here" }));
    await act(settle);
    expect(keysOf("ql")).toEqual(["Ctrl", "F"]);
    expect(within(row("find")).getByText("Not set")).toBeTruthy();
    expect(saved(app).at(-1)).toEqual({ ql: "⌘F", find: "" });
    expect(row("ql").className).toContain("flash");
    fireEvent.click(within(row("ql")).getByRole("button", { name: "Back to the default" }));
    await act(settle);
    expect(keysOf("ql")).toEqual(["Space"]);
    expect(saved(app).at(-1)).toEqual({ find: "" });
    fireEvent.click(screen.getByRole("button", { name: "Restore defaults" }));
    await act(settle);
    expect(keysOf("find")).toEqual(["Ctrl", "F"]);
    expect((screen.getByRole("button", { name: "Restore defaults" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("ignores a saved move of a fixed shortcut", async () => {
    await open({ settings: "⌘P", scan: "⌥R" });
    expect(keysOf("settings")).toEqual(["Ctrl", ","]);
    expect(keysOf("scan")).toEqual(["⌥", "R"]);
    expect((screen.getByRole("button", { name: "Restore defaults" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
