// @vitest-environment node
// The store against the program's real command layer: the test host on a temporary home.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { displayPath } from "../format/paths";
import type { Settings } from "../records";
import { createMainStore, type MainStore } from "./index";
import { startHost, type RunningHost } from "./testing/host";
import { hostProgram, joinPath as join, makeDir, readText, skipWithout, writeText } from "./testing/process.mjs";

const program = hostProgram();
// A busy machine may take its time; nothing here is a measure of speed.
const WAIT = { timeout: 60_000, interval: 50 };
let host: RunningHost;
const pages: { main: MainStore; close(): void }[] = [];

beforeAll(async () => {
  if (program) host = await startHost({ program });
}, 60_000);

afterAll(async () => {
  await host?.stop();
});

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await vi.waitFor(() => expect(page.main.store.get().scan).toBeNull(), WAIT);
    page.main.dispose();
    page.close();
  }
});

// A page of the main window: its own bridge and store, started up.
async function openPage(): Promise<MainStore> {
  const bridge = host.bridge();
  (globalThis as { window?: unknown }).window = { quorvelBridge: bridge };
  const main = createMainStore();
  pages.push({ main, close: bridge.close });
  await main.actions.startUp();
  return main;
}

function onDisk(): Settings {
  return JSON.parse(readText(join(host.data, "settings.json")));
}

function sentSince(mark: number, name: string) {
  return host.sent.slice(mark).filter((c) => c.name === name);
}

// The texts of every toast shown from now on, one per toast.
function toasts(main: MainStore): string[] {
  const seen: string[] = [];
  let last = 0;
  main.store.subscribe(() => {
    const toast = main.store.get().toast;
    if (toast && toast.id !== last) {
      last = toast.id;
      seen.push(toast.text);
    }
  });
  return seen;
}

describe.skipIf(skipWithout(!program, "the test host"))("the store over the test host", () => {
  it("after onboarding and a scan, a new page takes the held report without a toast and starts no scan", async () => {
    const project = join(host.home, "code", "app");
    makeDir(join(project, "node_modules", "left-pad"));
    writeText(join(project, "package.json"), "{}");
    writeText(join(project, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(100));

    const first = await openPage();
    expect(first.store.get().onb).toBe(true);
    expect(await first.actions.saveSettingsPatch({ roots: [join(host.home, "code")], onboarded: true })).toBe(true);
    void first.actions.runScan();
    await vi.waitFor(() => expect(first.store.get().report).not.toBeNull(), WAIT);
    expect(first.store.get().scanError).toBeNull();
    const generated = first.store.get().report!.generated_at_ms;

    const mark = host.sent.length;
    const second = await openPage();
    const shown = toasts(second);
    await vi.waitFor(() => expect(second.store.get().about).not.toBeNull(), WAIT);
    expect(second.store.get().onb).toBe(false);
    expect(second.store.get().report?.generated_at_ms).toBe(generated);
    expect(second.store.get().scan).toBeNull();
    expect(sentSince(mark, "start_scan")).toEqual([]);
    expect(shown).toEqual([]);
  }, 180_000);

  it.each([
    ["one save adding a missing folder", [true], 1],
    ["a quick pair whose first adds a missing folder", [true, false], 2],
    ["a good save, then one adding a missing folder", [false, true], 1],
  ])("%s ends with the store equal to settings.json", async (_name, addsMissing, failures) => {
    const main = await openPage();
    await vi.waitFor(() => expect(main.store.get().settings).not.toBeNull(), WAIT);
    const shown = toasts(main);
    const missing = join(host.home, "not-there");
    const saves = addsMissing.map((missingFolder, i) =>
      missingFolder
        ? main.actions.saveSettingsPatch({ roots: [missing, ...main.store.get().settings!.roots] })
        : main.actions.saveSettingsPatch({ rules_paused: i % 2 === 0, dev_caches: i % 2 !== 0 }),
    );
    await Promise.all(saves);
    expect(main.store.get().settings).toEqual(onDisk());
    expect(main.store.get().settings!.roots).not.toContain(missing);
    expect(shown).toEqual(Array(failures).fill(`The change wasn’t saved: folder not found: ${displayPath(missing)}`));
  }, 180_000);

  it("a new '/p/' and '/p' send one save holding '/p' once; adding it again sends none", async () => {
    const main = await openPage();
    await vi.waitFor(() => expect(main.store.get().settings).not.toBeNull(), WAIT);
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    const p = join(host.home, "p");
    makeDir(p);
    const mark = host.sent.length;
    expect(await main.actions.addFolders("scan", [p + "/", p])).toBe(true);
    const saved = sentSince(mark, "save_settings").map((c) => (c.args.settings as Settings).roots);
    expect(saved).toHaveLength(1);
    expect(saved[0].filter((r) => r === p)).toHaveLength(1);
    expect(onDisk().roots[0]).toBe(p);
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    expect(await main.actions.addFolders("scan", [p])).toBe(false);
    expect(sentSince(mark, "save_settings")).toHaveLength(1);
  }, 180_000);
});
