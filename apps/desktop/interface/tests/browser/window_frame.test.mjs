// The window frame in Chromium against the test host, on a test-only build of the interface (the
// pseudo catalogue in place of German, the page's store reachable as `quorvelTestStore`): what
// Escape closes and in which order, what the shortcuts do while a sheet or popover is open, when
// Look inside opens and what it lists after a real scan, "Running now" over real processes, and
// the tight top bar.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, call, pageUrl, recordCommands, startAgent, startLeftBehind, useCases } from "./rig.mjs";
import { pseudoText } from "../../scripts/pseudo.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const project = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

const cases = useCases({ stop: true });
let build;
let host;
let context;
let home;

before(async () => {
  build = mkdtempSync(join(tmpdir(), "quorvel-pseudo-"));
  execFileSync(join(project, "node_modules/.bin/vite"), ["build", "--mode", "pseudo", "--outDir", build, "--emptyOutDir", "--logLevel", "error"], {
    cwd: project,
    stdio: "inherit",
  });
});
after(() => {
  if (build) rmSync(build, { recursive: true, force: true });
});
afterEach(() => {
  if (home) rmSync(home, { recursive: true, force: true });
  home = undefined;
});

// A project with a node_modules holding `sizes.length` files of those sizes, named f00, f01, …
function project_(home, name, sizes) {
  const app = join(home, "code", name);
  const modules = join(app, "node_modules");
  mkdirSync(modules, { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  sizes.forEach((size, i) => writeFileSync(join(modules, `f${String(i).padStart(2, "0")}`), Buffer.alloc(size, 1)));
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  return modules;
}

// A host on `home` holding, until its first scan, a report made from a real scan of the home and
// then changed by `change`.
async function hostWithReport(home, change, settings = {}) {
  host = await cases.startHost({ home });
  await onboard([join(home, "code")], settings);
  const report = await call(host, "start_scan", { readEmulators: false });
  change(report);
  const file = join(home, "report.json");
  writeFileSync(file, JSON.stringify(report));
  await host.stop();
  host = await cases.startHost({ home, report: file });
}

// An item row of a report for `path`.
const artifact = (path, bytes) => ({
  path,
  kind: "node_modules",
  agent: null,
  bytes,
  last_modified_ms: null,
  last_ctime_ms: null,
  assessment: { target: path, operation: "clean_artifact", risk: "safe", reasons: [], evidence_at_ms: 0 },
});

async function onboard(roots, patch = {}) {
  const settings = await call(host, "get_settings");
  return call(host, "save_settings", { settings: { ...settings, roots, onboarded: true, ...patch } });
}

// The page with a report taken and no scan running.
async function openPage(viewport = { width: 1280, height: 800 }) {
  context = await cases.newContext(host, { build });
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(pageUrl(host));
  await until(page, "a report with no scan running", () => {
    const s = window.quorvelTestStore?.store.get();
    return !!s && s.report !== null && s.scan === null;
  });
  return page;
}

// Polls `check` in the page every 100 ms (the page's security policy keeps the driver's own
// polling out) until it holds.
async function until(page, what, check) {
  for (const end = Date.now() + CASE_LIMIT_MS / 2; Date.now() < end; ) {
    if (await page.evaluate(check)) return;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.fail(`never came: ${what}`);
}

const state = (page) =>
  page.evaluate(() => {
    const s = window.quorvelTestStore.store.get();
    return { menu: s.cmenu !== null, ql: s.ql, pop: s.pop, sheet: s.sheet?.kind ?? null, page: s.page };
  });

const set = (page, patch) => page.evaluate((p) => window.quorvelTestStore.store.set(p), patch);

describe("Escape", () => {
  it("closes a context menu over a sheet first, then the sheet, then the other layers in order; never during composition", limit, async () => {
    home = mkdtempSync(join(tmpdir(), "quorvel-escape-"));
    const modules = project_(home, "app", [1000]);
    await hostWithReport(home, (r) => (r.artifacts = [artifact(modules, 1000)]));
    const page = await openPage();

    await page.click('.tbar button[aria-label^="Settings"]');
    await page.waitForSelector('.sheet[role=dialog][aria-label="Settings"]');
    await page.evaluate(() =>
      window.quorvelTestStore.actions.openContextMenu({ x: 40, y: 40, title: "Item", items: [{ label: "Show in Finder", act: () => {} }], keyboard: true }),
    );
    await page.waitForSelector('.cmenu[role=menu][aria-label="Item"]');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Show in Finder");

    await page.keyboard.press("Escape");
    assert.deepEqual(await state(page), { menu: false, ql: null, pop: null, sheet: "settings", page: null });
    await page.waitForSelector(".cmenu", { state: "detached" });
    assert.ok(await page.$('.sheet[role=dialog][aria-label="Settings"]'), "the sheet stays after the first Escape");
    await page.keyboard.press("Escape");
    assert.equal((await state(page)).sheet, null);
    await page.waitForSelector(".sheet", { state: "detached" });

    // Look inside, the popover and the Analytics page, all open: one Escape each, in that order.
    await page.click('.tbar button[aria-label="Analytics"]');
    await set(page, { ql: modules, pop: "history" });
    await page.waitForSelector(`.ql[role=dialog]`);
    const composing = () => page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true, bubbles: true })));
    await composing();
    assert.deepEqual(await state(page), { menu: false, ql: modules, pop: "history", sheet: null, page: "analytics" });
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Escape");
      seen.push(await state(page));
    }
    assert.deepEqual(seen, [
      { menu: false, ql: null, pop: "history", sheet: null, page: "analytics" },
      { menu: false, ql: null, pop: null, sheet: null, page: "analytics" },
      { menu: false, ql: null, pop: null, sheet: null, page: null },
    ]);
  });
});

describe("the focus after a sheet opened from a popover", () => {
  // The popover's own button is gone by the time the sheet closes: the focus goes to what opened
  // the popover, by a click, by the keyboard, or with nothing focused to the popover's top bar button.
  it("goes back to what opened the popover, else to the popover's button in the top bar", limit, async () => {
    home = mkdtempSync(join(tmpdir(), "quorvel-focus-"));
    const modules = project_(home, "app", [1000]);
    await hostWithReport(home, (r) => (r.artifacts = [artifact(modules, 1000)]));
    const page = await openPage();
    const historyButton = '.tbar button[aria-label="History"]';
    const focusedIsHistoryButton = () => page.evaluate((sel) => document.activeElement === document.querySelector(sel), historyButton);
    const opens = {
      click: () => page.click(historyButton),
      keyboard: async () => {
        await page.focus(historyButton);
        await page.keyboard.press("Enter");
      },
      "nothing focused": async () => {
        await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
        await set(page, { pop: "history" });
      },
    };
    const seen = {};
    for (const [how, open] of Object.entries(opens)) {
      await open();
      await page.locator(".pop-history[role=dialog] .hist-pop-foot .btn").click();
      await page.waitForSelector('.sheet[role=dialog][aria-modal=true]');
      await page.waitForSelector(".pop", { state: "detached" });
      await page.keyboard.press("Escape");
      await page.waitForSelector(".sheet-wrap", { state: "detached" });
      await until(page, "the focus settled", () => document.activeElement !== null);
      seen[how] = await focusedIsHistoryButton();
    }
    assert.deepEqual(seen, { click: true, keyboard: true, "nothing focused": true });
  });
});

describe("the shortcuts while a sheet or popover is open", () => {
  // Every global shortcut but Escape, by its default keys; the settings family's own two last.
  const GLOBAL = ["Control+Digit2", "Control+Digit4", "Control+KeyR", "Control+KeyF", "Control+Backspace", "Control+Enter", "Control+Comma", "Control+Slash"];
  const SETTINGS_OWN = ["Control+Comma", "Control+Slash"];

  // What the shortcuts could change: the view, the layers, the find bar, a scan.
  const looks = (page) =>
    page.evaluate(() => {
      const s = window.quorvelTestStore.store.get();
      return { view: document.querySelector("[data-view]")?.getAttribute("data-view"), tab: s.tab, sheet: s.sheet?.kind ?? null, pop: s.pop, ql: s.ql, menu: s.cmenu !== null, find: s.find, scan: s.scan !== null };
    });
  const act = (page, fn, arg) => page.evaluate(fn, arg);

  it("only the layer's own keys act, for each kind of sheet and popover; once it is closed they all act again", limit, async () => {
    home = mkdtempSync(join(tmpdir(), "quorvel-layers-"));
    const modules = project_(home, "app", [1000]);
    await hostWithReport(home, (r) => (r.artifacts = [artifact(modules, 1000)]));
    const page = await openPage();
    const called = recordCommands(page);
    // A blocked item that becomes ready by itself in three hours, for the ready-later popover.
    const waiting = join(home, "code", "app", "dist");
    await act(
      page,
      ({ path, at }) => {
        const s = window.quorvelTestStore.store.get();
        const reason = { code: "recently_modified", effect: "block", detail: "changed minutes ago", unlock: { kind: "time_passes", at_ms: at } };
        const entry = { ...s.report.artifacts[0], path, bytes: 2000, assessment: { ...s.report.artifacts[0].assessment, target: path, risk: "blocked", reasons: [reason] } };
        window.quorvelTestStore.store.set({ report: { ...s.report, artifacts: [...s.report.artifacts, entry] } });
      },
      { path: waiting, at: Date.now() + 3 * 3_600_000 },
    );

    const layers = [
      ["the clean-up sheet", () => page.click(".dock .dock-btn"), '.sheet[role=dialog][aria-label="Clean"] .cl'],
      ["the settings sheet", () => page.click('.tbar button[aria-label^="Settings"]'), '.sheet[role=dialog][aria-label="Settings"]', SETTINGS_OWN],
      ["the keyboard shortcuts sheet", () => act(page, () => window.quorvelTestStore.actions.openSheet({ kind: "keys", from: "settings" })), "[data-section=keys]", SETTINGS_OWN],
      ["the history sheet", () => act(page, () => window.quorvelTestStore.actions.openSheet({ kind: "history", hq: "", hf: "all" })), '.sheet[role=dialog][aria-label="History"]'],
      ["the search sheet, its field focused", () => act(page, () => window.quorvelTestStore.actions.openSheet({ kind: "search", q: "", req: 0, hits: [], done: null, running: false })), ".sheet[role=dialog] input:focus"],
      ["the disk sheet", () => act(page, () => window.quorvelTestStore.actions.openSheet({ kind: "disk" })), '.sheet[role=dialog][aria-label="Where the space went"]'],
      ["the history popover", () => page.click('.tbar button[aria-label="History"]'), ".pop-history[role=dialog]"],
      ["Running now", () => act(page, () => window.quorvelTestStore.actions.togglePopover("running")), ".pop-running[role=dialog]"],
      ["Look inside", () => act(page, (p) => window.quorvelTestStore.actions.openLookInside(p), modules), ".ql[role=dialog]", ["Control+Enter"]],
      ["the context menu", () => act(page, () => window.quorvelTestStore.actions.openContextMenu({ x: 40, y: 40, title: "Item", items: [{ label: "Show in Finder", act: () => {} }], keyboard: true })), ".cmenu[role=menu]"],
      [
        "the ready-later popover",
        async () => {
          await act(page, () => window.quorvelTestStore.actions.openFocus("blocked"));
          await page.click(".later-pill");
        },
        ".later-pop[role=dialog]",
      ],
    ];
    const scans = () => called.filter((c) => c === "start_scan").length;
    for (const [name, open, shown, own = []] of layers) {
      await open();
      await page.waitForSelector(shown);
      const before = await looks(page);
      for (const keys of GLOBAL.filter((k) => !own.includes(k))) {
        await page.keyboard.press(keys);
        assert.deepEqual(await looks(page), before, `${name}: ${keys} changed something`);
        assert.ok(await page.$(shown), `${name}: ${keys} closed it`);
      }
      assert.equal(scans(), 0, `${name}: a scan started`);
      // Escape closes it, and then the pile the ready-later popover stands in.
      await page.keyboard.press("Escape");
      await page.waitForSelector(shown, { state: "detached" });
      await act(page, () => window.quorvelTestStore.actions.closeFocus());
      await page.waitForSelector(".sheet-wrap, .pop-wrap, .cmenu, .ql-wrap, .flist", { state: "detached" });
    }

    // Look inside's own keys: Show in the file manager, and Space, which closes it.
    await act(page, (p) => window.quorvelTestStore.actions.openLookInside(p), modules);
    await page.waitForSelector(".ql[role=dialog]");
    const revealed = page.waitForRequest((r) => r.url().endsWith("/reveal"));
    await page.keyboard.press("Control+Enter");
    assert.deepEqual((await revealed).postDataJSON(), { path: modules });
    await page.keyboard.press("Space");
    assert.equal((await looks(page)).ql, null);
    // The settings family's: Ctrl+/ leads from General to the shortcuts, Ctrl+, back.
    await page.click('.tbar button[aria-label^="Settings"]');
    await page.waitForSelector('.sheet[role=dialog][aria-label="Settings"]');
    await page.keyboard.press("Control+Slash");
    assert.equal((await looks(page)).sheet, "keys");
    await page.keyboard.press("Control+Comma");
    assert.equal((await looks(page)).sheet, "settings");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".sheet-wrap", { state: "detached" });

    // With nothing open the shortcuts act again.
    await page.keyboard.press("Control+Digit2");
    assert.equal((await looks(page)).tab, "worktrees");
    await page.keyboard.press("Control+Digit1");
    await page.keyboard.press("Control+KeyR");
    await until(page, "a scan from Ctrl+R", () => window.quorvelTestStore.store.get().scan !== null);
  });
});

describe("after a real scan", () => {
  // A home with two ignored node_modules (one of 13 files of distinct sizes), a repository with an
  // agent worktree where a Node server was left behind, and a stand-in Codex working in the
  // repository; scanned by the host before the page opens.
  const real = {};
  before(async () => {
    real.home = mkdtempSync(join(tmpdir(), "quorvel-real-"));
    const code = join(real.home, "code");
    const modules = (name, sizes) => {
      const app = join(code, name);
      mkdirSync(join(app, "node_modules"), { recursive: true });
      writeFileSync(join(app, "package.json"), "{}");
      writeFileSync(join(app, ".gitignore"), "node_modules\n");
      sizes.forEach((size, i) => writeFileSync(join(app, "node_modules", `f${String(i).padStart(2, "0")}`), Buffer.alloc(size, 1)));
      execFileSync("git", ["init", "-q", app]);
      return join(app, "node_modules");
    };
    real.big = modules("web", Array.from({ length: 13 }, (_, i) => (i + 1) * 8192));
    real.small = modules("api", [4096, 8192]);
    const repo = join(code, "app");
    mkdirSync(repo, { recursive: true });
    execFileSync("git", ["init", "-q", "-b", "main", repo]);
    writeFileSync(join(repo, ".gitignore"), ".claude/\n");
    execFileSync("git", ["-C", repo, "add", "."]);
    execFileSync("git", ["-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
    const busy = join(repo, ".claude/worktrees/busy");
    execFileSync("git", ["-C", repo, "worktree", "add", "-q", "-b", "agent/busy", busy]);
    real.server = await startLeftBehind(busy);
    real.notes = join(code, "notes");
    mkdirSync(real.notes);
    real.agent = startAgent(join(real.home, "bin"), "codex", real.notes);
    host = await cases.startHost({ home: real.home });
    await onboard([code]);
    await call(host, "start_scan", { readEmulators: false });
  });
  after(async () => {
    real.agent?.stop();
    real.server?.stop();
    await host?.stop();
    host = undefined;
    rmSync(real.home, { recursive: true, force: true });
  });
  it("Look inside opens only for an item of the list; it lists 12 of 13 entries, largest first, with \"and 1 more\"", limit, async () => {
    const page = await openPage();
    const asked = [];
    page.on("request", (r) => {
      if (r.url().includes("/look_inside")) asked.push(r.postDataJSON()?.path);
    });
    await set(page, { ql: join(real.home, "code") });
    await page.waitForTimeout(300);
    assert.equal(await page.$(".ql"), null);
    assert.deepEqual(asked, []);
    await set(page, { ql: real.big });
    await page.waitForSelector('.ql[role=dialog][aria-label="node_modules"] .ql-row');
    assert.deepEqual(asked, [real.big]);
    const names = await page.$$eval(".ql-row .ql-name", (e) => e.map((n) => n.textContent));
    assert.deepEqual(names, Array.from({ length: 12 }, (_, i) => `f${String(12 - i).padStart(2, "0")}`));
    assert.equal(await page.textContent(".ql-more"), "and 1 more");
  });

  it("Look inside never shows a late answer for the path it showed before", limit, async () => {
    context = await cases.newContext(host, { build });
    // Every answer waits until the test lets it through, one path at a time.
    const gates = new Map();
    const gate = (path) => {
      if (!gates.has(path)) {
        let open;
        const opened = new Promise((ok) => (open = ok));
        let asked;
        const seen = new Promise((ok) => (asked = ok));
        gates.set(path, { open, opened, asked, seen });
      }
      return gates.get(path);
    };
    await context.route(
      (url) => url.pathname.endsWith("/ipc/main/look_inside"),
      async (route) => {
        const g = gate(route.request().postDataJSON().path);
        g.asked();
        await g.opened;
        await route.continue();
      },
    );
    const page = await context.newPage();
    await page.goto(pageUrl(host));
    await until(page, "a report with no scan running", () => {
      const s = window.quorvelTestStore?.store.get();
      return !!s && s.report !== null && s.scan === null;
    });
    await set(page, { ql: real.big });
    await gate(real.big).seen;
    await set(page, { ql: real.small });
    await gate(real.small).seen;
    const late = page.waitForResponse((r) => r.url().endsWith("/look_inside") && r.request().postDataJSON().path === real.big);
    gate(real.big).open();
    await late;
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    assert.equal(await page.$$eval(".ql-row", (e) => e.length), 0, "the answer for the earlier path is not shown");
    assert.ok(await page.$(".ql .ql-wait"), "the overlay still waits for its own answer");
    gate(real.small).open();
    await page.waitForSelector(".ql-row");
    assert.deepEqual(await page.$$eval(".ql-row .ql-name", (e) => e.map((n) => n.textContent)), ["f01", "f00"]);
  });

  it("Look inside opens for the next bubble asked for while the last one is still closing", limit, async () => {
    // The pointer moves and the key comes as a hand would give them, without waiting for anything
    // to settle: the closing overlay must not stand in the way.
    const page = await openPage();
    const centre = async (path) => {
      const box = await page.locator(`.stage .bub[data-id="${path}"]`).boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    const [ax, ay] = await centre(real.big);
    const [bx, by] = await centre(real.small);
    await page.mouse.move(ax, ay);
    await until(page, "the first bubble hovered", () => window.quorvelTestStore.store.get().hover !== null);
    await page.keyboard.press("Space");
    await page.waitForSelector(".ql-wrap:not(.out) .ql-row");
    await page.keyboard.press("Escape");
    await page.mouse.move(bx, by, { steps: 4 });
    await page.keyboard.press("Space");
    const shown = await page.evaluate(() => window.quorvelTestStore.store.get().ql);
    assert.equal(shown, real.small, "the second bubble's Look inside was asked for");
    await page.waitForSelector(".ql-wrap:not(.out) .ql-row");
    assert.deepEqual(await page.$$eval(".ql-wrap:not(.out) .ql-row .ql-name", (e) => e.map((n) => n.textContent)), ["f01", "f00"]);
  });

  it('"Running now" shows the stand-in agent as a session and the left-behind server with its port and "Stop"', limit, async () => {
    const page = await openPage();
    await page.click(".runpill");
    await page.waitForSelector('.pop-running[role=dialog][aria-label="Running now"] .prow');
    const rows = await page.$$eval(".pop-running .prow", (all) =>
      all.map((r) => ({
        orphan: r.classList.contains("orphan"),
        initials: r.querySelector(".initials").textContent,
        name: r.querySelector(".pname").textContent.trim(),
        sub: r.querySelector(".psub").textContent,
        stop: r.querySelector(".pstop")?.getAttribute("aria-label") ?? null,
      })),
    );
    const sessions = rows.filter((r) => !r.orphan);
    const left = rows.filter((r) => r.orphan);
    // Any Codex running on this machine is a session too: only the one in the notes folder is ours.
    const ours = sessions.filter((r) => r.name === "notes");
    assert.equal(ours.length, 1, JSON.stringify(sessions));
    assert.equal(ours[0].initials, "CX");
    assert.match(ours[0].sub, /^Codex · 0 processes · \d+ min$/);
    assert.deepEqual(left, [{ orphan: true, initials: "NO", name: `node ${real.server.pid}`, sub: `:${real.server.port} · app · busy · What started it has quit`, stop: "Stop node" }]);
  });
});

describe("the tight top bar", () => {
  it("at 920 × 600 in pseudo text the tabs shrink and the pill shows only its number, its full text as its name", limit, async () => {
    // A report with two running sessions in the project, from a real scan.
    home = mkdtempSync(join(tmpdir(), "quorvel-tight-"));
    project_(home, "app", [1000]);
    const cwd = join(home, "code", "app");
    const live = (pid) => ({ session: { agent: "claude_code", pid, session_id: null, cwd, started_at_ms: null, alive: true }, processes: 1, resident_bytes: 1e8 });
    await hostWithReport(home, (r) => (r.running_sessions = [live(1), live(2)]), { language: "de" });

    const page = await openPage({ width: 920, height: 600 });
    const full = pseudoText("{n} running").replace("{n}", "2");
    // The report comes before the page's texts are in the pseudo language: the case waits for the
    // pill's name it checks, not for the bar's first tight frame.
    await page.locator(`.tbar.tight .runpill[aria-label="${full}"]`).waitFor();
    const pill = await page.$eval(".runpill", (b) => ({ text: b.querySelector(".pill-text").textContent, name: b.getAttribute("aria-label"), title: b.getAttribute("title") }));
    assert.deepEqual(pill, { text: "2", name: full, title: `${full} · ${pseudoText("Agents running now")}` });
    const tabs = await page.$$eval(".tabs .tab", (e) => e.map((t) => t.getBoundingClientRect().width));
    assert.ok(tabs.some((w) => w < 104), `the tabs shrink: ${tabs}`);

    await page.setViewportSize({ width: 1600, height: 900 });
    await page.waitForSelector(".tbar:not(.tight)");
    assert.equal(await page.textContent(".runpill .pill-text"), full);
    await context.close();
    context = undefined;
    await host.stop();
    host = undefined;
    rmSync(home, { recursive: true, force: true });
  });
});
