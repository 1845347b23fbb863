// The window frame in Chromium against the test host, on a test-only build of the interface (the
// pseudo catalogue in place of German, the page's store reachable as `quorvelTestStore`): what
// Escape closes and in which order, when Look inside opens, and the tight top bar.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, call, launchBrowser, newContext, pageUrl, startHost } from "./rig.mjs";
import { pseudoText } from "../../scripts/pseudo.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const project = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

let browser;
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
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  if (build) rmSync(build, { recursive: true, force: true });
});
afterEach(async () => {
  await context?.close();
  context = undefined;
  await host?.stop();
  host = undefined;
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
  host = await startHost({ home });
  await onboard([join(home, "code")], settings);
  const report = await call(host, "start_scan", { readEmulators: false });
  change(report);
  const file = join(home, "report.json");
  writeFileSync(file, JSON.stringify(report));
  await host.stop();
  host = await startHost({ home, report: file });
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
  context = await newContext(browser, host, { build });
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

describe("Look inside", () => {
  it("opens only for an item of the list and asks for nothing else", limit, async () => {
    home = mkdtempSync(join(tmpdir(), "quorvel-inside-"));
    const modules = project_(home, "app", [1000]);
    await hostWithReport(home, (r) => (r.artifacts = [artifact(modules, 1000)]));
    const page = await openPage();
    const asked = [];
    page.on("request", (r) => {
      if (r.url().includes("/look_inside")) asked.push(r.postDataJSON()?.path);
    });
    await set(page, { ql: join(home, "code") });
    await page.waitForTimeout(300);
    assert.equal(await page.$(".ql"), null);
    assert.deepEqual(asked, []);
    await set(page, { ql: modules });
    await page.waitForSelector('.ql[role=dialog][aria-label="node_modules"]');
    await until(page, "the overlay's answer", () => !document.querySelector(".ql-wait"));
    assert.deepEqual(asked, [modules]);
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
    await page.waitForSelector(".tbar.tight");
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
