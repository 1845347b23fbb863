// The window's scripts in Chromium against the test host: the Storage view draws its report with
// the page's entry script alone, while every other view and sheet comes in its own script, which
// the page fetches once idle and which a view or sheet opened before it arrived waits for in its
// empty frame.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { age, CASE_LIMIT_MS, gitProject, onboard, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;

const cases = useCases();

describe("the window's scripts", () => {
  it("draw the Storage view from the entry alone and every other part once its script arrives", limit, async () => {
    const host = await cases.startHost();
    const code = join(host.home, "code");
    const dir = gitProject(code, "alpha", { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(500) });
    age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
    await onboard(host, [code]);

    // Every script but the two the page names (its first question and its entry) is held until
    // released.
    const context = await cases.newContext(host);
    const scripts = [];
    const held = [];
    let holding = true;
    const named = (path) => /^\/assets\/(index|askFirst)-[\w-]+\.js$/.test(path);
    await context.route(
      (url) => url.origin === host.origin && url.pathname.startsWith("/assets/") && url.pathname.endsWith(".js"),
      async (route) => {
        const path = new URL(route.request().url()).pathname;
        scripts.push(path);
        if (named(path) || !holding) await route.fallback();
        else held.push(route);
      },
    );
    // The start-up's questions, each asked once: the first question's script asks them before the
    // entry has run, and the start-up takes its answers.
    const asked = [];
    context.on("request", (r) => {
      const m = /\/ipc\/main\/(\w+)$/.exec(new URL(r.url()).pathname);
      if (m) asked.push(m[1]);
    });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(pageUrl(host));

    // The page scans by itself and draws the result with nothing but its entry.
    await page.waitForSelector('.hero[data-variant="cart"]');
    await page.waitForSelector(".stage .bub[data-id]");
    assert.match(scripts[0], /^\/assets\/askFirst-[\w-]+\.js$/);
    assert.match(scripts[1], /^\/assets\/index-[\w-]+\.js$/);
    for (const command of ["get_settings", "last_report", "recovery_notices", "system_language"]) {
      assert.equal(asked.filter((c) => c === command).length, 1, `${command} asked once: ${asked.join(" ")}`);
    }
    assert.ok(asked.indexOf("last_report") < asked.indexOf("discard_all_previews"), asked.join(" "));
    // Once idle it asks for the rest: every view's and sheet's script, none of them yet served.
    for (const name of ["WorktreesView", "SessionsView", "DevicesView", "AnalyticsPage", "SettingsSheet", "CleanupSheet", "HistoryViews"]) {
      await waitUntil(() => scripts.some((p) => p.includes(`/${name}-`)), `${name} asked for: ${scripts.join(" ")}`);
    }

    // A view opened before its script arrived stands in its empty frame, the top bar and dock
    // around it; a sheet opens its dialog, empty.
    await page.locator(".tabs button[role=tab]").nth(1).click();
    await page.waitForSelector('.content[data-view=worktrees] .view-wait[aria-busy="true"]', { state: "attached" });
    assert.ok(await page.locator("[data-part=topbar]").isVisible());
    await page.locator("[data-part=topbar]").getByRole("button", { name: /^Settings/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator("button").count(), 0);

    // Served, both draw in full.
    holding = false;
    for (const route of held.splice(0)) await route.fallback();
    await page.locator(".settings-nav").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForSelector(".content[data-view=worktrees] .worktrees");
    assert.equal(await page.locator(".view-wait").count(), 0);
    assert.deepEqual(errors, []);
  });
});

async function waitUntil(check, what) {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}
