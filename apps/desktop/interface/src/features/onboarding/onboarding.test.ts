import { describe, expect, it, onTestFinished, vi } from "vitest";
import { setSystemForTest } from "../../lib/i18n/system";
import { setHomeFolder } from "../../lib/format/paths";
import type { Settings } from "../../lib/records";
import { settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { CONTINUE_MS, onboarding } from "./flow";
import { addPicked, chaos, DEMO_BUBBLES, gatherDelay, guardedFolder, guardedName, pickNote } from "./model";

disposeAfterEach();
setHomeFolder("/Users/u");

describe("adding picked folders", () => {
  it.each([
    ["appends in the order given", ["/a"], ["/c", "/b"], ["/a", "/c", "/b"]],
    ["the same folder dropped twice is listed once", [], ["/Users/u/p", "/Users/u/p"], ["/Users/u/p"]],
    ["a trailing slash names the folder already picked", ["/Users/u/p"], ["/Users/u/p/", "/Users/u/p//"], ["/Users/u/p"]],
    ["empty paths and the bare slash are left out", [], ["", "/", "/x"], ["/x"]],
  ])("%s", (_, pick, paths, expected) => {
    expect(addPicked(pick, paths)).toEqual(expected);
  });
});

describe("a picked folder's note", () => {
  const suggest = [
    { path: "/Users/u/code", repositories: 3, projects: 9 },
    { path: "/Users/u/one", repositories: 1, projects: 0 },
    { path: "/Users/u/js", repositories: 0, projects: 2 },
    { path: "/Users/u/bare", repositories: 0, projects: 0 },
  ];
  it.each([
    ["/Users/u/code", "3 repositories"],
    ["/Users/u/one", "1 repository"],
    ["/Users/u/js", "2 projects"],
    ["/Users/u/bare", "0 projects"],
    ["/Users/u/else", "folder"],
  ])("%s: %s", (path, note) => {
    expect(pickNote(path, suggest)).toBe(note);
  });
  it("without suggestions every path is a folder", () => {
    expect(pickNote("/Users/u/code", null)).toBe("folder");
  });
});

describe("folders the system guards", () => {
  it.each([
    [["/Users/u/Projects"], null, "Desktop folder"],
    [["/Users/u/Documents/code", "/Users/u/Desktop"], "Documents", "Documents folder"],
    [["/Users/u/Downloads"], "Downloads", "Downloads folder"],
    [["/Users/u/Desktop/x/y"], "Desktop", "Desktop folder"],
    [["/Users/u/Documentsx", "/Users/u/code/Documents"], null, "Desktop folder"],
    [["/Volumes/Documents"], null, "Desktop folder"],
  ])("%j → %s", (pick, folder, name) => {
    expect(guardedFolder(pick)).toBe(folder);
    expect(guardedName(guardedFolder(pick))).toBe(name);
  });
});

describe("the demonstration bubbles", () => {
  it.each([
    ["ready-0", "ready", 0],
    ["review-10", "review", 146],
    ["blocked-3", "blocked", 318],
    ["grp-unknown", "unknown", 360],
  ] as const)("%s sets off %s ms into the gathering", (id, verdict, ms) => {
    expect(gatherDelay({ id, verdict })).toBe(ms);
  });

  it("sixty bubbles, their ids the verdict and the index within it, scattered inside the stage", () => {
    expect(DEMO_BUBBLES).toHaveLength(60);
    expect(DEMO_BUBBLES.filter((b) => b.verdict === "blocked").map((b) => [b.id, b.bytes])).toEqual([
      ["blocked-0", 9_400_000_000],
      ["blocked-1", 4_300_000_000],
      ["blocked-2", 58_000_000],
      ["blocked-3", 32_000_000],
    ]);
    for (const b of DEMO_BUBBLES) {
      const { x, y, wobbleMs } = chaos(b.id);
      expect(x).toBeGreaterThanOrEqual(70);
      expect(x).toBeLessThan(930);
      expect(y).toBeGreaterThanOrEqual(50);
      expect(y).toBeLessThan(390);
      expect(wobbleMs).toBeLessThan(5000);
    }
    // The hash is unsigned: a negative remainder would put a bubble left of the stage.
    expect(DEMO_BUBBLES.some((b) => chaos(b.id).x > 500)).toBe(true);
  });
});

// A first-run store: onboarding shown, nothing picked yet.
async function firstRun(auto: Record<string, unknown> = {}) {
  const app = await launch({ settings: settingsOf({ roots: [], onboarded: false }), auto });
  return { app, flow: onboarding(app) };
}

const suggestions = [{ path: "/Users/u/code", repositories: 2, projects: 2 }];

describe("the first run", () => {
  it("Get started opens an empty picker and asks for suggestions only once", async () => {
    const { app, flow } = await firstRun({ suggest_roots: suggestions });
    expect(app.store.get().onb).toBe(true);
    await flow.getStarted();
    expect(app.store.get()).toMatchObject({ onb: false, pick: [], pickDrag: false, suggest: suggestions });
    await flow.getStarted();
    expect(app.bridge.sent().filter((n) => n === "suggest_roots")).toHaveLength(1);
  });

  it("failed suggestions leave an empty list and a working picker", async () => {
    const { app, flow } = await firstRun({
      suggest_roots: () => {
        throw new Error("no home");
      },
    });
    await flow.getStarted();
    expect(app.store.get().suggest).toEqual([]);
    flow.add(["/Users/u/p"]);
    expect(app.store.get().pick).toEqual(["/Users/u/p"]);
  });

  it("a cancelled dialog adds nothing; a chip adds its path and a second click removes it", async () => {
    const { app, flow } = await firstRun({ suggest_roots: suggestions });
    await flow.getStarted();
    await flow.choose();
    expect(app.store.get().pick).toEqual([]);
    flow.toggle("/Users/u/code");
    expect(app.store.get().pick).toEqual(["/Users/u/code"]);
    flow.toggle("/Users/u/code");
    expect(app.store.get().pick).toEqual([]);
  });

  it("Scan with a folder outside the guarded ones finishes at once: roots in pick order, the Storage tab, the first scan", async () => {
    const { app, flow } = await firstRun({ suggest_roots: [], save_settings: (a: Record<string, unknown>) => a.settings });
    app.store.set({ tab: "sessions", report: null, intro: false });
    await flow.getStarted();
    flow.add(["/Users/u/b", "/Users/u/a"]);
    flow.scan();
    await settle();
    const sent = app.bridge.argsOf("save_settings")[0].settings as Settings;
    expect(sent.roots).toEqual(["/Users/u/b", "/Users/u/a"]);
    expect(sent.onboarded).toBe(true);
    expect(app.store.get()).toMatchObject({ onb: false, pick: null, tab: "storage", report: null, intro: true, sheet: null });
    expect(app.bridge.sent()).toContain("start_scan");
  });

  it("a guarded folder opens the permission sheet; Not now keeps the picker, Continue finishes 260 ms later", async () => {
    const linux = setSystemForTest("macos");
    onTestFinished(() => void setSystemForTest(linux));
    const { app, flow } = await firstRun({ suggest_roots: [], save_settings: (a: Record<string, unknown>) => a.settings });
    await flow.getStarted();
    flow.add(["/Users/u/Documents/code", "/Users/u/Desktop"]);
    flow.scan();
    expect(app.store.get().sheet?.kind).toBe("perm");
    flow.notNow();
    expect(app.store.get()).toMatchObject({ sheet: null, pick: ["/Users/u/Documents/code", "/Users/u/Desktop"] });
    flow.scan();
    expect(app.store.get().sheet?.kind).toBe("perm");
    flow.proceed();
    expect(app.store.get().sheet).toBeNull();
    await vi.advanceTimersByTimeAsync(CONTINUE_MS - 10);
    expect(app.bridge.sent()).not.toContain("save_settings");
    await vi.advanceTimersByTimeAsync(10);
    await settle();
    expect(app.bridge.sent()).toContain("save_settings");
    expect(app.store.get().pick).toBeNull();
  });

  it("where no system guards those folders, a pick inside them scans at once with no permission sheet", async () => {
    const { app, flow } = await firstRun({ suggest_roots: [], save_settings: (a: Record<string, unknown>) => a.settings });
    await flow.getStarted();
    flow.add(["/Users/u/Documents/code"]);
    flow.scan();
    await settle();
    expect(app.store.get().sheet).toBeNull();
    expect(app.bridge.sent()).toContain("save_settings");
  });

  it("a refused save shows the program's text and leaves the picker as it was", async () => {
    const { app, flow } = await firstRun({ suggest_roots: [] });
    await flow.getStarted();
    flow.add(["/Users/u/gone"]);
    const done = flow.finish();
    await settle();
    app.bridge.next("save_settings").reject("folder not found: /Users/u/gone");
    expect(await done).toBe(false);
    expect(app.store.get()).toMatchObject({ onb: false, pick: ["/Users/u/gone"], toast: { text: "The change wasn’t saved: folder not found: ~/gone", more: "folder not found: ~/gone" } });
    expect(app.store.get().settings?.onboarded).toBe(false);
    expect(app.bridge.sent()).not.toContain("start_scan");
  });
});
