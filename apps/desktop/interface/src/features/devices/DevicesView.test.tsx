import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import type { ScanReport } from "../../lib/records";
import { reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { emu, report, runtime, sim, tool } from "./fixtures";

disposeAfterEach();
afterEach(cleanup);

const GB = 1e9;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

function held(r: ScanReport): ScanReport {
  return reportOf(1, { tools: r.tools, devices: r.devices, device_items: r.device_items });
}

async function shown(r: ScanReport): Promise<Launched> {
  const app = await launch({ report: held(r), settings: settingsOf({ roots: ["/Users/u/code"] }), auto: { reveal: null, cancel: null } });
  render(<MainRoot makeStore={() => app} />);
  await flush();
  act(() => app.actions.switchTab("devices"));
  await flush();
  return app;
}

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, " ").trim() ?? null;
const row = (id: string) => document.querySelector<HTMLElement>(`.dv-row[data-id="${id}"]`)!;
const within = (el: HTMLElement, name: string) => [...el.querySelectorAll("button")].find((b) => b.textContent === name)!;
const menuItem = (name: string) => screen.getByRole("menuitem", { name }) as HTMLButtonElement;

describe("the Devices tab", () => {
  it("shows zero, no bar and no header when nothing was found", async () => {
    await shown(report([]));
    expect(text(".hero .sr-only")).toBe("0 B");
    expect(text(".hero-cap")).toBe("on simulators, emulators and their runtimes");
    expect(document.querySelector(".dv-bar")).toBeNull();
    expect(document.querySelector(".dv-head")).toBeNull();
    expect(text(".dv-empty")).toBe("No simulators or emulators found.");
    expect(text(".dock-caption")).toBe("Simulators are read from their folders, emulators while they run");
  });

  it("switches between devices and runtimes and changes the order", async () => {
    const app = await shown(report([sim("A", { bytes: GB, last_used_ms: null }), sim("B", { bytes: 2 * GB, last_used_ms: 5 })], [runtime("iOS-17", GB)]));
    const names = () => [...document.querySelectorAll(".dv-name")].map((e) => e.textContent);
    expect(names()).toEqual(["B", "A"]);
    fireEvent.click(screen.getByTitle("Change the order"));
    expect(names()).toEqual(["A", "B"]);
    expect(app.store.get().ds).toBe("old");
    act(() => app.store.set({ cmenu: { x: 0, y: 0, title: "x", items: [] } }));
    fireEvent.click(screen.getByRole("tab", { name: /Runtimes/ }));
    expect(app.store.get()).toMatchObject({ dv: "runtimes", cmenu: null });
    expect(names()).toEqual(["iOS-17"]);
    expect(text(".dv-runtimes .dv-ctx")).toBe("no simulator uses it · never used");
    expect(screen.queryByTitle("Change the order")).toBeNull();
  });

  it("opens the cleanup sheet of a simulator's delete, erase and the unavailable ones", async () => {
    const set = { ...tool("xcode:set:/Users/u/Library/Developer/XCTestDevices", 3 * GB), label: "Test simulators" };
    const tools = [tool("simulator:delete:A", GB), tool("simulator:erase:A", GB), tool("simulator:unavailable", GB), set];
    const app = await shown(report([sim("A"), sim("U", { state: "unavailable" })], [], tools));
    const sheet = () => {
      const s = app.store.get().sheet as { kind: string; ids: string[] } | null;
      act(() => app.store.set({ sheet: null }));
      return s && [s.kind, s.ids];
    };
    fireEvent.click(within(row("simulator:A"), "Delete…"));
    expect(sheet()).toEqual(["tool", ["simulator:delete:A"]]);
    fireEvent.click(screen.getByRole("button", { name: "More for A" }));
    fireEvent.click(menuItem("Erase content and settings…"));
    expect(sheet()).toEqual(["tool", ["simulator:erase:A"]]);
    fireEvent.contextMenu(row("simulator:U"), { clientX: 40, clientY: 50 });
    fireEvent.click(menuItem("Delete unavailable simulators…"));
    expect(sheet()).toEqual(["tool", ["simulator:unavailable"]]);
    fireEvent.click(document.querySelector<HTMLButtonElement>(".dock-btn")!);
    expect(sheet()).toEqual(["tool", ["simulator:unavailable"]]);
    const setRow = row(set.id);
    expect(text(`.dv-row[data-id="${set.id}"] .dv-line`)).toBe("Test simulators3.0 GBDelete…");
    fireEvent.click(within(setRow, "Delete…"));
    expect(sheet()).toEqual(["tool", [set.id]]);
  });

  it("hides a device cleaned in this session and fades one being cleaned", async () => {
    const app = await shown(report([sim("A"), sim("B")], [], [tool("simulator:delete:A", GB)]));
    act(() => app.store.set({ sweep: { ids: ["simulator:delete:A"] } }));
    expect(row("simulator:A").classList.contains("fading")).toBe(true);
    expect(row("simulator:B").classList.contains("fading")).toBe(false);
    act(() => app.store.set({ sweep: null, removed: { "simulator:delete:A": true } }));
    expect(document.querySelector('.dv-row[data-id="simulator:A"]')).toBeNull();
  });

  it("reveals a project from an app's chip, and a gone project's chip does nothing", async () => {
    const apps = [
      { id: "com.a", name: "A app", version: "1.2", debuggable: true, project: { name: "alpha", root: "/Users/u/code/alpha", exists: true } },
      { id: "com.b", project: { name: "beta", root: "/Users/u/code/beta", exists: false } },
      { id: "com.c", tool: "Expo Go" },
      { id: "com.d" },
    ];
    const app = await shown(report([sim("A", { apps })]));
    fireEvent.click(row("simulator:A").querySelector(".dv-main")!);
    const panel = row("simulator:A").querySelector<HTMLElement>(".dv-panel")!;
    expect([...panel.querySelectorAll(".dv-app")].map((e) => e.textContent)).toEqual([
      "A appcom.aalphav1.2 · debug build",
      "com.bbeta",
      "com.cExpo Go",
      "com.dnot from a scanned project",
    ]);
    const gone = within(panel, "beta");
    expect(gone.title).toBe("Its folder is gone");
    fireEvent.click(gone);
    await flush();
    expect(app.bridge.argsOf("reveal")).toEqual([]);
    fireEvent.click(within(panel, "alpha"));
    await flush();
    expect(app.bridge.argsOf("reveal")).toEqual([{ path: "/Users/u/code/alpha" }]);
  });

  it("reads a closed emulator's apps step by step and can stop", async () => {
    const path = "/Users/u/.android/avd/Pixel.avd";
    const app = await shown(report([emu("Pixel")], [], [], [path]));
    fireEvent.click(within(row("emulator:Pixel"), "Read apps"));
    await flush();
    expect(app.bridge.argsOf("read_emulator")).toEqual([{ name: "Pixel" }]);
    expect(text('.dv-row[data-id="emulator:Pixel"] .dv-reading')).toBe("Starting it…");
    act(() => app.bridge.emit("emulator-read", { name: "Pixel", step: "reading" }));
    expect(text('.dv-row[data-id="emulator:Pixel"] .dv-reading')).toBe("Reading apps…");
    fireEvent.click(row("emulator:Pixel").querySelector(".dv-main")!);
    fireEvent.click(within(row("emulator:Pixel"), "Stop"));
    await flush();
    expect(app.bridge.sent()).toContain("cancel");
    const after = held(report([emu("Pixel", { apps_read: { kind: "earlier", at_ms: Date.now(), started: true }, apps: [{ id: "com.x" }] })], [], [], [path]));
    await act(async () => app.bridge.next("read_emulator").resolve({ report: after, error: null }));
    await flush();
    expect(app.store.get().emu).toBeNull();
    expect(text('.dv-row[data-id="emulator:Pixel"] .dv-ctx')).toBe("Android 15 · 1 app");
    expect(text(".dv-app")).toBe("com.xnot from a scanned project");
    expect(within(row("emulator:Pixel"), "Delete…")).toBeTruthy();
  });

  it("lets nothing be read or deleted on a running emulator", async () => {
    const path = "/Users/u/.android/avd/Pixel.avd";
    await shown(report([emu("Pixel", { state: "running", apps_read: { kind: "live", at_ms: Date.now() } })], [], [], [path, `${path}/snapshots/default_boot`]));
    expect(text('.dv-row[data-id="emulator:Pixel"] .dv-status')).toBe("running");
    fireEvent.click(row("emulator:Pixel").querySelector(".dv-main")!);
    expect(row("emulator:Pixel").querySelector(".dv-read button")).toBeNull();
    expect(text(".dv-read-text")).toBe("read now, while it runs");
    fireEvent.click(screen.getByRole("button", { name: "More for Pixel" }));
    for (const name of ["Read apps again", "Delete Quick Boot state…", "Delete emulator…"]) expect(menuItem(name).disabled).toBe(true);
    expect(menuItem("Copy path").disabled).toBe(false);
  });
});
