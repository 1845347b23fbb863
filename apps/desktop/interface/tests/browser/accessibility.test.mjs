// Every view and sheet of the window, and the menu-bar panel, checked with axe-core in Chromium
// against the test host on a generated developer home: no serious or critical violation, and
// every control the keyboard reaches has an accessible name. The page is the test-only build (its
// store reachable as `quorvelTestStore`), so that sheets with no button on the way can be opened.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, pageUrl, useCases } from "./rig.mjs";
import { devhomeProgram, generateHome } from "../../src/lib/store/testing/process.mjs";

const project = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
// The whole walk through the window is one case.
const limit = { timeout: 4 * CASE_LIMIT_MS };

const cases = useCases();
let build;
let devhome;
let host;

before(async () => {
  const program = devhomeProgram();
  assert.ok(program, "no gen_devhome: build it or set QUORVEL_GEN_DEVHOME");
  devhome = await generateHome(program, { scale: 0.01 });
  build = mkdtempSync(join(tmpdir(), "quorvel-a11y-"));
  execFileSync(join(project, "node_modules/.bin/vite"), ["build", "--mode", "pseudo", "--outDir", build, "--emptyOutDir", "--logLevel", "error"], {
    cwd: project,
    stdio: "inherit",
  });
  host = await cases.startHost({ home: devhome.home });
});
after(() => {
  if (build) rmSync(build, { recursive: true, force: true });
  devhome?.remove();
});

async function until(page, what, check, arg) {
  for (const end = Date.now() + CASE_LIMIT_MS / 2; Date.now() < end; ) {
    if (await page.evaluate(check, arg)) return;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  assert.fail(`never came: ${what}`);
}

// The serious and critical violations on the page, and the controls the keyboard reaches that
// have no accessible name, each as a line naming the element.
async function problems(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  // Let entrance animations end so colours are measured as they stay.
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
  return page.evaluate(async () => {
    const out = [];
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    for (const v of result.violations) {
      if (v.impact !== "serious" && v.impact !== "critical") continue;
      for (const n of v.nodes) out.push(`${v.id} (${v.impact}): ${n.target.join(" ")} — ${n.failureSummary.replace(/\s+/g, " ")}`);
    }
    window.axe.setup(document);
    try {
      const tabbable = [...document.querySelectorAll("button, a[href], input, select, textarea, summary, [tabindex]")].filter(
        (el) =>
          el.tabIndex >= 0 &&
          !el.disabled &&
          !el.closest("[inert], [aria-hidden=true]") &&
          el.getClientRects().length > 0 &&
          getComputedStyle(el).visibility !== "hidden",
      );
      for (const el of tabbable) {
        const name = window.axe.commons.text.accessibleText(el).trim();
        if (!name) out.push(`no accessible name: ${el.outerHTML.slice(0, 160)}`);
      }
    } finally {
      window.axe.teardown();
    }
    return out;
  });
}

const store = (page, fn, arg) => page.evaluate(fn, arg);
const sheetKind = (page) => store(page, () => window.quorvelTestStore.store.get().sheet?.kind ?? null);

// Walks Tab once round the open layer `selector` and back a few stops with Shift+Tab; gives a line
// for each stop outside it (the page behind, the browser's own chrome), naming where focus went.
async function tabStopsOutside(page, selector) {
  const stops = await page.evaluate((sel) => {
    const box = document.querySelector(sel);
    return box ? box.querySelectorAll("button, a[href], input, select, textarea, [tabindex]:not([tabindex='-1'])").length : 0;
  }, selector);
  const out = [];
  const look = async (key, i) => {
    await page.keyboard.press(key);
    const where = await page.evaluate((sel) => {
      const box = document.querySelector(sel);
      const at = document.activeElement;
      if (box && at && box.contains(at)) return null;
      return at ? `${at.tagName.toLowerCase()}.${[...at.classList].join(".")} “${(at.getAttribute("aria-label") ?? at.textContent ?? "").trim().slice(0, 40)}”` : "nothing";
    }, selector);
    if (where !== null) out.push(`${key} ${i + 1}: ${where}`);
  };
  for (let i = 0; i < stops + 2; i++) await look("Tab", i);
  for (let i = 0; i < 3; i++) await look("Shift+Tab", i);
  return out;
}

// The window after its first scan, in one theme: every view, the clean-up sheet opened from the
// dock by the keyboard, every other sheet and both popovers. `check` takes the page and a name.
async function walkWindow(page, check, walk) {
  for (const tab of ["storage", "worktrees", "sessions", "devices"]) {
    await store(page, (t) => window.quorvelTestStore.actions.switchTab(t), tab);
    await until(page, `the ${tab} view`, (t) => document.querySelector("[data-view]")?.getAttribute("data-view") === t, tab);
    await check(page, `view ${tab}`);
  }
  await store(page, () => window.quorvelTestStore.actions.toggleAnalytics());
  await until(page, "the analytics page", () => document.querySelector("[data-view]")?.getAttribute("data-view") === "analytics");
  await check(page, "view analytics");
  await store(page, () => window.quorvelTestStore.actions.toggleAnalytics());
  await store(page, () => window.quorvelTestStore.actions.switchTab("storage"));

  // A pile's list, whose rows carry the re-creation tags.
  await page.locator(".plabel").first().click();
  await page.locator(".flist .fr").first().waitFor();
  await check(page, "pile list");
  await page.keyboard.press("Escape");
  await until(page, "no pile list", () => document.querySelector(".flist") === null);

  // The clean-up sheet as the dock's button opens it from the keyboard, with its checked preview;
  // Escape gives the focus back to that button.
  await page.locator(".dock .dock-btn").focus();
  await page.keyboard.press("Enter");
  await page.locator(".cl[data-phase=confirm]").waitFor();
  await check(page, "sheet clean (confirm)");
  await walk(page, "sheet clean (confirm)", ".sheet[role=dialog]");
  await page.keyboard.press("Escape");
  await until(page, "no sheet", () => document.querySelector(".sheet-wrap") === null);
  const back = await page.evaluate(() => document.activeElement?.classList.contains("dock-btn") ?? false);
  if (!back) await check(page, "focus after the clean-up sheet", ["the focus did not go back to the dock's button"]);

  const sheets = [
    { kind: "settings" },
    { kind: "lang", from: "settings" },
    { kind: "folders", from: "settings" },
    { kind: "rules", from: "settings" },
    { kind: "agents", from: "settings" },
    { kind: "integrations", from: "settings" },
    { kind: "keys", from: "settings" },
    { kind: "history", hq: "", hf: "all" },
    { kind: "result", entries: [] },
    { kind: "search", q: "", req: 0, hits: [], done: null, running: false },
    { kind: "disk" },
    ...["tidy", "wt", "purge", "archive", "stop", "tool", "emu"].map((kind) => ({
      kind, ids: [], phase: "check", method: "trash", more: null, preview: null, base: null, error: null, ack: [],
    })),
  ];
  for (const sheet of sheets) {
    await store(page, (s) => window.quorvelTestStore.actions.openSheet(s), sheet);
    await until(page, `the ${sheet.kind} sheet`, () => document.querySelector(".sheet[role=dialog][aria-modal=true]") !== null);
    assert.equal(await sheetKind(page), sheet.kind);
    await check(page, `sheet ${sheet.kind}`);
    await walk(page, `sheet ${sheet.kind}`, ".sheet[role=dialog]");
    await store(page, () => window.quorvelTestStore.actions.closeSheet());
    await until(page, "no sheet", () => document.querySelector(".sheet-wrap") === null);
  }

  for (const pop of ["running", "history"]) {
    await store(page, (p) => window.quorvelTestStore.actions.togglePopover(p), pop);
    await page.locator(`.pop-${pop}[role=dialog]`).waitFor();
    await check(page, `popover ${pop}`);
    await walk(page, `popover ${pop}`, `.pop-${pop}[role=dialog]`);
    await store(page, () => window.quorvelTestStore.actions.closePopover());
    await until(page, "no popover", () => document.querySelector(".pop") === null);
  }
}

describe("accessibility of every view and sheet", () => {
  it("has no serious or critical violation in either theme, names every control the keyboard reaches, and Tab stays in each sheet", limit, async () => {
    const found = {};
    let theme = "light";
    const check = async (page, where, given) => {
      const list = given ?? (await problems(page));
      if (list.length > 0) found[`${theme}: ${where}`] = list;
    };
    const walk = async (page, where, selector) => check(page, `${where}, Tab`, await tabStopsOutside(page, selector));

    const context = await cases.newContext(host, { build });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(pageUrl(host));

    // The first run: welcome, then the picker, which scans the suggested folder.
    await page.locator(".onb-start").waitFor();
    await check(page, "welcome");
    await page.locator(".onb-start").click();
    await page.locator(".pick-found .chip").first().waitFor();
    await check(page, "picker");
    await store(page, () => window.quorvelTestStore.actions.openSheet({ kind: "perm" }));
    await check(page, "sheet perm");
    await walk(page, "sheet perm", ".sheet[role=dialog]");
    await store(page, () => window.quorvelTestStore.actions.closeSheet());
    await page.locator(".pick-found .chip").first().click();
    await page.locator(".dock .dock-btn").click();
    await until(page, "the first scan's report", () => {
      const s = window.quorvelTestStore.store.get();
      return s.report !== null && s.scan === null;
    });
    await walkWindow(page, check, walk);

    // The menu-bar panel.
    const panel = await context.newPage();
    await panel.goto(pageUrl(host, "menubar"));
    await panel.locator("[data-part=panel]").waitFor();
    await check(panel, "menu-bar panel");
    await context.close();

    // The same window in the dark theme the system asks for.
    theme = "dark";
    const dark = await cases.newContext(host, { build, colorScheme: "dark" });
    const night = await dark.newPage();
    await night.setViewportSize({ width: 1280, height: 800 });
    await night.goto(pageUrl(host));
    await until(night, "the report in the dark theme", () => {
      const s = window.quorvelTestStore?.store.get();
      return !!s && s.report !== null && s.scan === null && document.documentElement.getAttribute("data-theme") === "dark";
    });
    await walkWindow(night, check, walk);
    const darkPanel = await dark.newPage();
    await darkPanel.goto(pageUrl(host, "menubar"));
    await darkPanel.locator("[data-part=panel]").waitFor();
    await check(darkPanel, "menu-bar panel");

    assert.deepEqual(found, {});
  });
});
