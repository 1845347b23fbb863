// @vitest-environment node
// The item model over a report the program really made: the test host scans a home written here.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { setHomeFolder } from "../format";
import { unprotected } from "../protect";
import { createMainStore, VERDICTS, type MainStore } from "../store";
import { startHost, type RunningHost } from "../store/testing/host";
import { hostProgram, joinPath as join, makeDir, runGit as git, writeText } from "../store/testing/process.mjs";
import { buildItems, defaultCleanSelection, namingContext, placeLabel } from "./index";

const program = hostProgram();
const WAIT = { timeout: 120_000, interval: 50 };
let host: RunningHost;
let main: MainStore;
let closeBridge = () => {};

beforeAll(async () => {
  if (program) host = await startHost({ program });
}, 60_000);

afterAll(async () => {
  if (main) {
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    main.dispose();
  }
  closeBridge();
  await host?.stop();
  setHomeFolder(null);
});

// A node project with its installed packages.
function nodeProject(folder: string) {
  makeDir(join(folder, "node_modules", "left-pad"));
  writeText(join(folder, "package.json"), "{}");
  writeText(join(folder, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(200));
}

describe.skipIf(!program)("items of a real scan", () => {
  it("are named and placed from the program's report, and protections leave the main window's list only", async () => {
    const code = join(host.home, "code");
    nodeProject(code);
    nodeProject(join(code, "app"));
    // A repository with an agent's worktree inside its .claude folder.
    const web = join(code, "web");
    makeDir(web);
    writeText(join(web, "package.json"), "{}");
    writeText(join(web, ".gitignore"), "node_modules\n.claude\n");
    git(web, "init", "-q", "-b", "main");
    git(web, "add", ".");
    git(web, "commit", "-q", "-m", "first");
    git(web, "worktree", "add", "-q", "-b", "feat", join(web, ".claude", "worktrees", "feat"));
    nodeProject(join(web, ".claude", "worktrees", "feat"));

    const bridge = host.bridge();
    closeBridge = bridge.close;
    (globalThis as { window?: unknown }).window = { quorvelBridge: bridge };
    setHomeFolder(host.home);
    main = createMainStore({ defaultCleanSelection });
    await main.actions.startUp();
    await vi.waitFor(() => expect(main.store.get().settings).not.toBeNull(), WAIT);
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    expect(await main.actions.saveSettingsPatch({ roots: [code], onboarded: true, protections: [join(code, "app")] })).toBe(true);
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    await main.actions.runScan();
    const report = main.store.get().report!;
    expect(main.store.get().scanError).toBeNull();

    const items = buildItems(report);
    const named = Object.fromEntries(items.map((i) => [i.id, [i.selKind, i.name, i.ctx]]));
    expect(named[join(code, "node_modules")]).toEqual(["artifact", "node_modules", "code"]);
    expect(named[join(code, "app", "node_modules")]).toEqual(["artifact", "node_modules", "app"]);
    expect(named[join(web, ".claude", "worktrees", "feat", "node_modules")]).toEqual(["artifact", "node_modules", "web · feat worktree"]);
    for (const item of items) {
      expect(VERDICTS).toContain(item.verdict);
      // Whatever the program found to say, the first reason's short text says it.
      expect(item.why === "").toBe(item.reasons.length === 0);
    }
    expect(placeLabel(join(web, ".claude", "worktrees", "feat"), namingContext(report))).toBe("web · feat");

    const shown = unprotected(items, main.store.get().settings!.protections);
    expect(shown.map((i) => i.id)).not.toContain(join(code, "app", "node_modules"));
    expect(shown).toHaveLength(items.length - 1);
    // What the dock's clean-up takes is only ever what the main window shows.
    const taken = defaultCleanSelection(shown, main.store.get());
    expect(taken.every((id) => shown.some((i) => i.id === id))).toBe(true);
  }, 240_000);
});
