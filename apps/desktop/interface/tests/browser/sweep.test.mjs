// A whole clean-up in Chromium against the test host, after a real scan of a temporary home: two
// projects with old node_modules and a uv cache. The sweep runs the plan and the dock tells what
// went; the folders are checked on disk and in the journal.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { CASE_LIMIT_MS, call, pageUrl, useCases, age, gitProject, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;

const cases = useCases();
let host;


// Two git projects with old node_modules under ~/code and a uv cache; gives the three folders.
// `extra`: settings stored beside the roots.
async function devHome(extra = {}) {
  const code = join(host.home, "code");
  const folders = [];
  for (const name of ["alpha", "beta"]) {
    const dir = gitProject(code, name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(800) });
    age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
    folders.push(join(dir, "node_modules"));
  }
  // The scan offers no cache under 1,000,000 bytes: a smaller one is never a bubble.
  const uv = join(host.home, ".cache/uv");
  mkdirSync(join(uv, "wheels"), { recursive: true });
  writeFileSync(join(uv, "wheels/six.whl"), "x".repeat(1_200_000));
  folders.push(uv);
  await onboard(host, [code], extra);
  return folders;
}

async function openPage() {
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
  return page;
}

// Opens the sheet for exactly `ids` and waits for its confirm phase.
async function openSheetFor(page, ids) {
  const drawn = await page.$$eval(".stage .bub[data-id]", (els) => els.map((e) => e.getAttribute("data-id")));
  for (const id of ids) assert.ok(drawn.includes(id), `${id} is drawn: ${JSON.stringify(drawn)}`);
  await page.locator(".dock-btn").first().click();
  await page.waitForSelector('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])');
}

// Records, each frame while the done record shows, where the dock caption's first link stands and
// what stands in the button's place: "globe" or the button's label.
function watchDockLinks(page) {
  return page.evaluate(() => {
    const seen = (window.__dockLinks = []);
    const look = () => {
      const link = document.querySelector('.hero[data-variant="done"]') && document.querySelector(".dock-caption .dock-link");
      if (link) {
        const shown = document.querySelector(".dock .globe") ? "globe" : (document.querySelector(".dock .dock-btn .dock-label")?.textContent ?? "");
        const left = Math.round(link.getBoundingClientRect().left);
        const last = seen.at(-1);
        if (!last || last.shown !== shown || last.left !== left) seen.push({ shown, left });
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

// Once the Done button stands in the dock: what the watch saw, each change of the button's place
// with the link's left edge.
async function dockLinksUntilDone(page) {
  await page.waitForFunction(() => !document.querySelector(".dock .globe") && document.querySelector(".dock .dock-btn .dock-label")?.textContent === "Done");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => window.__dockLinks);
}

const trashOf = () => join(host.home, ".local/share/Trash");
const dockCaption = (page) => page.locator(".dock-caption > span:not(.g)").first().innerText();

describe("a clean-up the sweep plays", () => {
  // No rescan after it, so the globe stands in the dock for a moment before the Done button; the
  // links beside them stay where they are.
  it("moves the chosen folders to the Trash in one batch, and Put back brings them all back", limit, async () => {
    host = await cases.startHost();
    const folders = await devHome({ rescan_after_cleanup: false });
    const page = await openPage();
    await openSheetFor(page, folders);
    assert.equal(await page.locator(".cl-title").innerText(), "Move 3 items to Trash");
    await watchDockLinks(page);
    await page.locator(".cl-foot .btn.dark").click();
    await page.waitForSelector('.hero[data-variant="done"]', { state: "attached" });
    assert.equal(await dockCaption(page), "3 items moved to Trash ·");
    const seen = await dockLinksUntilDone(page);
    assert.deepEqual([...new Set(seen.map((s) => s.shown))], ["globe", "Done"], JSON.stringify(seen));
    assert.equal(new Set(seen.map((s) => s.left)).size, 1, `the links moved: ${JSON.stringify(seen)}`);
    // Nothing of the run is left on the stage.
    assert.equal(await page.locator(".sweep-bits, .stage [data-ph], .stage [data-drain]").count(), 0);

    for (const dir of folders) assert.ok(!existsSync(dir), `${dir} left its place`);
    const files = readdirSync(join(trashOf(), "files"));
    assert.equal(files.length, 3);
    for (const name of files) assert.match(readFileSync(join(trashOf(), "info", `${name}.trashinfo`), "utf8"), /^\[Trash Info\]\nPath=/);
    const rows = (await call(host, "history", { limit: 50 })).filter((r) => folders.includes(r.target));
    assert.equal(rows.length, 3);
    assert.ok(rows.every((r) => r.status === "succeeded" && r.kind === "clean_artifact"));
    assert.equal(new Set(rows.map((r) => r.batch)).size, 1);

    await page.getByRole("button", { name: "Put back" }).click();
    for (let i = 0; i < 200 && !folders.every(existsSync); i++) await page.waitForTimeout(50);
    for (const dir of folders) assert.ok(existsSync(dir), `${dir} came back`);
    assert.equal(readdirSync(join(trashOf(), "files")).length, 0);
  });

  it("deletes for good after a hold and puts nothing in the Trash", limit, async () => {
    host = await cases.startHost();
    const folders = await devHome();
    const page = await openPage();
    await openSheetFor(page, folders);
    await page.getByRole("radio", { name: "Delete permanently" }).click();
    const hold = page.locator(".cl-foot .btn.hold:not([disabled])");
    await hold.waitFor();
    const box = await hold.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(".cl", { state: "detached", timeout: 5000 });
    await page.mouse.up();
    await page.waitForSelector('.hero[data-variant="done"]', { state: "attached" });
    assert.equal(await dockCaption(page), "3 items deleted ·");
    for (const dir of folders) assert.ok(!existsSync(dir), `${dir} is gone`);
    const trashed = existsSync(join(trashOf(), "files")) ? readdirSync(join(trashOf(), "files")) : [];
    assert.deepEqual(trashed, []);
  });

  it("stopped after its first items, leaves each folder in the Trash or in place and counts only what went", limit, async () => {
    // Each move waits a little, so the run is still going when the stop comes on any machine.
    host = await cases.startHost({ trashPauseMs: 100 });
    const code = join(host.home, "code");
    const folders = [];
    // One repository holds the 300 projects: one git status for the scan and one for the plan.
    mkdirSync(code, { recursive: true });
    writeFileSync(join(code, ".gitignore"), "node_modules/\n");
    execFileSync("git", ["init", "-q", code]);
    for (let i = 0; i < 300; i++) {
      const app = join(code, `app-${i}`);
      mkdirSync(join(app, "node_modules/pkg"), { recursive: true });
      writeFileSync(join(app, "node_modules/pkg/index.js"), "module.exports = 1;\n");
      writeFileSync(join(app, "package.json"), "{}");
      age(join(app, "node_modules"), new Date(Date.now() - 200 * DAY));
      folders.push(join(app, "node_modules"));
    }
    const settings = await call(host, "get_settings");
    await call(host, "save_settings", { settings: { ...settings, roots: [code], onboarded: true } });
    const page = await openPage();
    await page.locator(".dock-btn").first().click();
    await page.waitForSelector('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])');
    // All 300 as a rule; a git status cut short on a loaded machine leaves a folder for review.
    const planned = Number(/^Move (\d+) items to Trash$/.exec(await page.locator(".cl-title").innerText())?.[1] ?? 0);
    assert.ok(planned > 250, `${planned} of 300 planned`);
    await page.locator(".cl-foot .btn.dark").click();
    // Stop once the first folder is in the Trash.
    const stop = page.getByRole("button", { name: "Stop" });
    await stop.waitFor();
    const trashed = () => (existsSync(join(trashOf(), "files")) ? readdirSync(join(trashOf(), "files")).length : 0);
    for (let i = 0; i < 400 && trashed() === 0; i++) await page.waitForTimeout(25);
    await stop.click();
    await page.waitForSelector('.hero[data-variant="done"]', { state: "attached" });

    const inTrash = existsSync(join(trashOf(), "files")) ? readdirSync(join(trashOf(), "files")).length : 0;
    const inPlace = folders.filter(existsSync).length;
    assert.equal(inTrash + inPlace, 300);
    assert.ok(inTrash > 0, "nothing went before the stop");
    assert.ok(inPlace > 0, "the run ended before the stop");
    const caption = await dockCaption(page);
    const went = Number(/^(\d+) items? moved to Trash/.exec(caption)?.[1] ?? 0);
    assert.equal(went, inTrash, caption);
    const rows = (await call(host, "history", { limit: 1000 })).filter((r) => folders.includes(r.target) && r.status === "succeeded");
    assert.equal(rows.length, inTrash);
    // What stayed is back in the piles: nothing of the run is left on any bubble.
    assert.equal(await page.locator(".sweep-bits, .stage [data-ph], .stage [data-drain]").count(), 0);
    assert.equal(await page.$$eval(".stage .bub", (els) => els.filter((e) => e.style.transform !== "").length), 0);
  });

  // What the window says when the program refuses items: never the tick of work done, never the
  // system's raw text, failures counted as failures.
  const heroText = (page) => page.locator(".hero").innerText().then((t) => t.replace(/\s+/g, " ").trim());
  const ticks = (page) => page.locator(".hero .rcheck, .hero .hero-check").count();

  it("a clean-up the clean lock refuses moves nothing, and says nothing was cleaned and why", limit, async () => {
    host = await cases.startHost();
    const folders = await devHome({ rescan_after_cleanup: false });
    const page = await openPage();
    await openSheetFor(page, folders);
    // A cleanup in a terminal holds the lock from here to the end of the case.
    const lock = join(host.data, "clean.lock");
    writeFileSync(lock, "quorvel clean (pid 4242)\n");
    const holder = spawn("flock", ["--exclusive", lock, "sleep", "600"], { stdio: "ignore" });
    try {
      for (let i = 0; i < 100 && execFileSync("sh", ["-c", `flock -n ${lock} true && echo free || echo held`]).toString().trim() === "free"; i++) {
        await page.waitForTimeout(50);
      }
      await page.locator(".cl-foot .btn.dark").click();
      // The run's record, once every outcome is in: the dock's line says it.
      await page.waitForFunction(() => document.querySelector(".dock-caption")?.textContent.startsWith("Nothing was cleaned"));
      assert.equal(await page.locator(".hero").getAttribute("data-variant"), "none");
      assert.equal(await heroText(page), "Nothing was cleaned Another cleanup is running");
      assert.equal(await ticks(page), 0, "no success mark");
      // Left alone, not failed: Details names them "Skipped", and so does the dock.
      assert.equal(await dockCaption(page), "Nothing was cleaned · 3 skipped, another cleanup is running ·");
      for (const dir of folders) assert.ok(existsSync(dir), `${dir} stayed`);
    } finally {
      holder.kill();
    }
  });

  it("a clean-up the system refuses one item of counts it failed with the interface's short reason", limit, async () => {
    // CI runs as root: the host runs without the capabilities that write past permissions.
    const drop = "-dac_override,-dac_read_search";
    host = await cases.startHost({ wrap: ["setpriv", "--inh-caps", drop, "--bounding-set", drop, "--"] });
    const folders = await devHome({ rescan_after_cleanup: false });
    const page = await openPage();
    await openSheetFor(page, folders);
    // The first project's folder can no longer be changed: its node_modules can't leave it.
    const project = join(folders[0], "..");
    chmodSync(project, 0o555);
    try {
      await page.locator(".cl-foot .btn.dark").click();
      await page.waitForSelector('.hero[data-variant="done"]', { state: "attached" });
      assert.equal(await dockCaption(page), "2 items moved to Trash · 1 failed, no permission to change it ·");
      assert.match(await heroText(page), / moved to Trash · space returns when you empty it · 1 failed, no permission to change it$/);
      assert.equal(await ticks(page), 0, "no success mark when something failed");
      assert.ok(existsSync(folders[0]), "the refused folder stayed");
      assert.ok(!folders.slice(1).some(existsSync), "the others went");
    } finally {
      chmodSync(project, 0o755);
    }
  });
});
