// The Storage tab in Chromium against the test host, on a real scan of a temporary home: two
// projects with old node_modules, a build folder a stand-in process keeps open, and what a
// removed desktop agent left behind.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { age, CASE_LIMIT_MS, call, gitProject, onboard, pageUrl, recordCommands, standinProgram, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;

const cases = useCases();
let host;
let keeper;

afterEach(() => {
  keeper?.kill("SIGKILL");
  keeper = undefined;
});

// The home described above, with the scan folder chosen; gives the paths the scan should find.
async function devHome() {
  const program = standinProgram();
  assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  const code = join(host.home, "code");
  const old = new Date(Date.now() - 200 * DAY);
  const modules = [];
  for (const name of ["alpha", "beta"]) {
    const dir = gitProject(code, name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(500), "node_modules/left-pad/package.json": "{}" });
    age(join(dir, "node_modules"), old);
    modules.push(join(dir, "node_modules"));
  }
  const gamma = gitProject(code, "gamma", { "build/out.o": "x".repeat(40_000) });
  age(join(gamma, "build"), old);
  keeper = spawn(program, [], { cwd: join(gamma, "build"), env: { STANDIN_SLEEP_MS: "600000" }, stdio: "ignore" });
  const leftover = join(host.home, ".config", "Claude");
  mkdirSync(leftover, { recursive: true });
  writeFileSync(join(leftover, "claude_desktop_config.json"), "{}");
  await onboard(host, [code]);
  return { modules, build: join(gamma, "build"), leftover };
}

const text = (page, selector) => page.locator(selector).first().innerText();
const row = (id) => `.fr[data-id="${id}"]`;

describe("the Storage tab after a real scan", () => {
  it("agrees with the report, explains what it holds back, and looks inside only what it may", limit, async () => {
    host = await cases.startHost();
    const paths = await devHome();
    const context = await cases.newContext(host);
    const page = await context.newPage();
    const called = recordCommands(page);
    await page.goto(pageUrl(host));
    await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });

    const report = await call(host, "last_report");
    const verdict = (path) => ["artifacts", "scratch", "caches", "leftovers"].flatMap((l) => report[l] ?? []).find((i) => i.path === path)?.assessment.risk;
    assert.deepEqual([...paths.modules.map(verdict), verdict(paths.build), verdict(paths.leftover)], ["safe", "safe", "blocked", "review"]);

    // The piles, the hero and the cart tell the same story as the report.
    const ready = report.totals.safe;
    const size = await text(page, ".hero .sr-only");
    assert.equal(size, `${Math.round(ready.bytes / 1000)} KB`);
    assert.equal(await text(page, ".hero-cap"), `ready to clean · ${ready.items} items`);
    assert.equal(await text(page, ".dock-btn .dock-count"), size);
    const labels = await page.locator(".plabel-head").allInnerTexts();
    assert.match(labels[0].replace(/\s+/g, " "), new RegExp(`Ready ?${size} · ${ready.items}$`));
    assert.match(labels[1].replace(/\s+/g, " "), / · 1$/);
    assert.match(labels[2].replace(/\s+/g, " "), / · 1$/);
    assert.match(labels[3].replace(/\s+/g, " "), /none$/);
    const bubbles = await page.locator(".bub.v-ready:not(.grp)").evaluateAll((els) => els.map((e) => e.getAttribute("data-id")).sort());
    assert.deepEqual(bubbles, [...paths.modules].sort());

    // A blocked bubble opens its evidence; its row has no switch.
    await page.locator(`.bub[data-id="${paths.build}"]`).dispatchEvent("click");
    await page.waitForSelector(`${row(paths.build)} .ev`);
    assert.equal(await page.locator(`${row(paths.build)} [role=switch]`).count(), 0);
    assert.equal(await text(page, `${row(paths.build)} .fr-lock`), "Can’t select");
    assert.match(await text(page, `${row(paths.build)} .ev`), /Ready when quorvel-standin \(\d+\) quits/);

    // Look inside a node_modules lists what it holds; Show in Finder reveals it.
    await page.locator(".flist-back").click();
    await page.locator(".plabel").first().click();
    await page.locator(`${row(paths.modules[0])} .fr-main`).click();
    await page.locator(`${row(paths.modules[0])} .ev-btn`, { hasText: "Look inside" }).click();
    await page.waitForSelector(".ql .ql-name");
    assert.deepEqual(await page.locator(".ql .ql-name").allInnerTexts(), ["left-pad"]);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".ql", { state: "detached" });
    await page.locator(`${row(paths.modules[0])} .ev-btn`, { hasText: "Show in file manager" }).click();
    for (let i = 0; i < 100 && !host.recorded().some((r) => r.command === "reveal"); i++) await new Promise((ok) => setTimeout(ok, 50));
    assert.deepEqual(host.recorded().filter((r) => r.command === "reveal").map((r) => r.path), [paths.modules[0]]);

    // Toggling a ready item changes the cart.
    await page.locator(`${row(paths.modules[1])} [role=switch]`).click();
    await page.locator(".flist-back").click();
    assert.equal(await text(page, ".hero-cap"), "selected to clean · 1 item");
    assert.match(await text(page, ".dock-caption"), /^1 of 2 Ready selected ·/);

    // The leftover's evidence offers neither, and the keys bound to them send nothing.
    await page.locator(".plabel").nth(1).click();
    await page.locator(`${row(paths.leftover)} .fr-main`).click();
    await page.waitForSelector(`${row(paths.leftover)} .ev`);
    const actions = await page.locator(`${row(paths.leftover)} .ev-btn`).allInnerTexts();
    assert.ok(!actions.some((a) => /Look inside|Show in file manager/.test(a)), actions.join(", "));
    await page.locator(`${row(paths.leftover)} .fr-size`).hover();
    const before = called.length;
    await page.keyboard.press("Space");
    await page.keyboard.press("Control+Enter");
    await page.waitForTimeout(300);
    assert.deepEqual(called.slice(before).filter((c) => c === "look_inside" || c === "reveal"), []);
    assert.equal(await page.locator(".ql").count(), 0);
  });
});
