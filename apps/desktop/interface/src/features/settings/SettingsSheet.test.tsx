import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Settings } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { SettingsSheet } from "./SettingsSheet";

disposeAfterEach();
afterEach(cleanup);

function Shown({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return state.sheet ? <SettingsSheet main={main} state={state} sheet={state.sheet} /> : null;
}

const echo = (a: Record<string, unknown>) => a.settings;
const forbidding = { managed: { allow_permanent_delete: false, allow_command_line_clean: null, allow_agent_requests: null }, settings_error: null };

async function open(kind: string, settings: Partial<Settings> = {}, auto: Record<string, unknown> = {}) {
  const app = await launch({ settings: settingsOf(settings), auto: { save_settings: echo, check_update: { enabled: false, current: "1.0.0", available: null, notes: null, error: null }, ...auto } });
  act(() => (kind === "settings" ? app.actions.openSheet({ kind: "settings" }) : app.actions.openSettingsPane(kind)));
  render(<Shown main={app} />);
  await act(settle);
  return app;
}

const saved = (app: Launched) => app.bridge.argsOf("save_settings").map((a) => a.settings as Settings);

async function click(el: HTMLElement) {
  fireEvent.click(el);
  await act(settle);
}

describe("the shell", () => {
  it("navigates between the sections and Done closes the sheet", async () => {
    const app = await open("settings");
    expect(screen.getByRole("button", { name: "General" }).getAttribute("aria-current")).toBe("page");
    await click(screen.getByRole("button", { name: "Folders" }));
    expect(app.store.get().sheet).toMatchObject({ kind: "folders", ftab: "scan", fq: "", from: "settings" });
    await click(screen.getByRole("button", { name: "Automatic upkeep" }));
    expect(app.store.get().sheet?.kind).toBe("rules");
    await click(screen.getByRole("button", { name: "Keyboard shortcuts" }));
    expect(app.store.get().sheet?.kind).toBe("keys");
    expect(screen.getByText("No account · no telemetry")).toBeTruthy();
    await click(screen.getByRole("button", { name: "Done" }));
    expect(app.store.get().sheet).toBeNull();
  });
});

describe("the language page", () => {
  it("searches, says when nothing matches, and switches only after the save", async () => {
    const app = await open("settings", {}, { save_settings: undefined });
    await click(screen.getByRole("button", { name: /Language/ }));
    expect(app.store.get().sheet).toMatchObject({ kind: "lang", from: "settings", dir: "in" });
    const search = screen.getByRole("searchbox");
    fireEvent.change(search, { target: { value: "klingon" } });
    expect(screen.getByText("No language matches that")).toBeTruthy();
    fireEvent.change(search, { target: { value: "" } });
    await click(screen.getByText("Same as the system").closest("button")!);
    app.bridge.next("save_settings").reject("could not write settings.json");
    await act(settle);
    expect(app.store.get().settings?.language).toBe("en");
    expect(app.store.get().toast).toMatchObject({ text: "The change wasn’t saved.", more: "could not write settings.json" });
    await click(document.querySelector<HTMLElement>(".back-link")!);
    expect(app.store.get().sheet).toMatchObject({ kind: "settings", dir: "back" });
  });
});

describe("the folder lists", () => {
  it("the only scan folder can't be removed; every protected folder can", async () => {
    const app = await open("folders", { protections: ["/p/one"] });
    expect((screen.getByRole("button", { name: "Remove ~/code" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("tab", { name: "Scan these 1" })).toBeTruthy();
    await click(screen.getByRole("tab", { name: "Never touch 1" }));
    expect(app.store.get().sheet?.ftab).toBe("prot");
    await click(screen.getByRole("button", { name: "Remove /p/one" }));
    expect(saved(app).at(-1)?.protections).toEqual([]);
    expect(screen.getByText("Nothing protected yet. Add folders Quorvel should never show or clean.")).toBeTruthy();
  });

  it("filters the shown list and says when nothing matches", async () => {
    await open("folders", { roots: ["/Users/u/code", "/Users/u/work"] });
    const filter = screen.getByPlaceholderText("Filter 2 folders");
    fireEvent.change(filter, { target: { value: "~/WO" } });
    expect(screen.queryByText("code")).toBeNull();
    expect(screen.getByText("work")).toBeTruthy();
    fireEvent.change(filter, { target: { value: "nothing" } });
    expect(screen.getByText("No folder matches that")).toBeTruthy();
  });

  it("kept names: a suggestion chip adds, a case twin sends no save, a path is refused", async () => {
    const app = await open("folders", { protected_names: ["Target"] });
    await click(screen.getByRole("tab", { name: "Never touch 1" }));
    expect(screen.queryByRole("button", { name: "target" })).toBeNull();
    await click(screen.getByRole("button", { name: "node_modules" }));
    expect(saved(app).at(-1)?.protected_names).toEqual(["Target", "node_modules"]);
    const field = screen.getByRole("textbox", { name: "Add a folder name to keep" });
    const before = saved(app).length;
    fireEvent.change(field, { target: { value: " TARGET/ " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    expect(saved(app)).toHaveLength(before);
    expect((field as HTMLInputElement).value).toBe("");
    fireEvent.change(field, { target: { value: "a/b" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    expect(app.store.get().toast?.text).toBe("Use a single folder name, like node_modules");
    expect((field as HTMLInputElement).value).toBe("a/b");
  });

  it("an information button folds its explanation open and shut", async () => {
    await open("folders");
    const button = screen.getByRole("button", { name: "What are developer caches?" });
    await click(button);
    expect(screen.getByText(/shared downloads of npm/)).toBeTruthy();
    await click(button);
    expect(screen.queryByText(/shared downloads of npm/)).toBeNull();
  });
});

describe("automatic upkeep", () => {
  it("weekly shows the day menu, daily hides it and keeps the day; the time saves as minutes", async () => {
    const app = await open("auto", { background: { ...settingsOf().background, scan_day: 3 } });
    expect(screen.queryByRole("combobox", { name: "Day" })).toBeNull();
    await click(screen.getByRole("radio", { name: "Weekly" }));
    const day = screen.getByRole("combobox", { name: "Day" }) as HTMLSelectElement;
    expect(day.options[0].text).toBe("Monday");
    expect(day.value).toBe("3");
    await click(screen.getByRole("radio", { name: "Daily" }));
    expect(screen.queryByRole("combobox", { name: "Day" })).toBeNull();
    expect(saved(app).at(-1)?.background).toMatchObject({ auto_scan: "daily", scan_day: 3 });
    fireEvent.change(screen.getByLabelText("Time"), { target: { value: "13:35" } });
    await act(settle);
    expect(saved(app).at(-1)?.background.scan_at).toBe(815);
    await click(within(screen.getByRole("radiogroup", { name: "Scan by itself" })).getByRole("radio", { name: "Off" }));
    expect(screen.queryByLabelText("Time")).toBeNull();
  });

  it("the amounts step 5 → 10 → 1 and the low-space one from 20 to 5", async () => {
    const app = await open("auto", { background: { ...settingsOf().background, low_disk_gb: 20 } });
    await click(screen.getByRole("button", { name: "5 GB" }));
    expect(saved(app).at(-1)?.background.notify_gb).toBe(10);
    await click(screen.getByRole("button", { name: "10 GB" }));
    expect(saved(app).at(-1)?.background.notify_gb).toBe(1);
    await click(screen.getByRole("button", { name: "20 GB" }));
    expect(saved(app).at(-1)?.background.low_disk_gb).toBe(5);
  });

  it("with permanent deletion forbidden the Trash can be Off but not 7 or 30 days", async () => {
    const app = await open("auto", { background: { ...settingsOf().background, trash_after_days: 7 } }, { policy: forbidding });
    const trash = screen.getByRole("radiogroup", { name: "Empty from the Trash after" });
    const [off, seven, thirty] = Array.from(trash.querySelectorAll<HTMLButtonElement>("[role=radio]"));
    expect([off.disabled, seven.disabled, thirty.disabled]).toEqual([false, true, true]);
    await click(off);
    expect(saved(app).at(-1)?.background).toMatchObject({ trash_after_days: null, trash_offer_shown: true });
  });

  it("a refused switch springs back", async () => {
    const app = await open("auto", {}, { save_settings: undefined });
    const remind = screen.getByRole("switch", { name: "Remind me" });
    await click(remind);
    expect(remind.getAttribute("aria-checked")).toBe("true");
    app.bridge.next("save_settings").reject("could not write settings.json");
    await act(settle);
    expect(remind.getAttribute("aria-checked")).toBe("false");
  });
});
