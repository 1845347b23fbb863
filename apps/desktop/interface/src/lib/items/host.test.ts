// @vitest-environment node
// The item model over a report the program really made: the test host scans a home written here.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { setHomeFolder } from "../format";
import { createMainStore, VERDICTS, type MainStore } from "../store";
import { startHost, type RunningHost } from "../store/testing/host";
import { hostProgram, joinPath as join, makeDir, runGit as git, skipWithout, writeText } from "../store/testing/process.mjs";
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

// Installed packages of the node project in `folder`.
function nodeModules(folder: string) {
  makeDir(join(folder, "node_modules", "left-pad"));
  writeText(join(folder, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(200));
}

// A git repository whose first commit ignores `ignored`.
function repository(folder: string, ignored: string) {
  makeDir(folder);
  writeText(join(folder, "package.json"), "{}");
  writeText(join(folder, ".gitignore"), ignored);
  git(folder, "init", "-q", "-b", "main");
  git(folder, "add", ".");
  git(folder, "commit", "-q", "-m", "first");
}

describe.skipIf(skipWithout(!program, "the test host"))("items of a real scan", () => {
  it("are named and placed from the program's report", async () => {
    const code = join(host.home, "code");
    const web = join(code, "web");
    repository(code, "node_modules\napp/\nweb/\n");
    repository(join(code, "app"), "node_modules\n");
    // An agent's worktree inside the repository's .claude folder.
    repository(web, "node_modules\n.claude\n");
    git(web, "worktree", "add", "-q", "-b", "feat", join(web, ".claude", "worktrees", "feat"));
    for (const project of [code, join(code, "app"), join(web, ".claude", "worktrees", "feat")]) nodeModules(project);

    const bridge = host.bridge();
    closeBridge = bridge.close;
    (globalThis as { window?: unknown }).window = { quorvelBridge: bridge };
    setHomeFolder(host.home);
    main = createMainStore({ defaultCleanSelection });
    await main.actions.startUp();
    await vi.waitFor(() => expect(main.store.get().settings).not.toBeNull(), WAIT);
    await vi.waitFor(() => expect(main.store.get().scan).toBeNull(), WAIT);
    expect(await main.actions.saveSettingsPatch({ roots: [code], onboarded: true })).toBe(true);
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
    // The dock's clean-up takes the ready folders, never a tool's item.
    const ready = items.filter((i) => i.verdict === "ready" && i.selKind !== "tool").map((i) => i.id);
    expect(ready).toHaveLength(3);
    expect(defaultCleanSelection(items, main.store.get()).sort()).toEqual(ready.sort());
  }, 240_000);
});
