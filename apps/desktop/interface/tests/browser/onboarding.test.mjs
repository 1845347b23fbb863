// The first run in Chromium against the test host on an empty data folder: the welcome screen,
// the real folder suggestions, picking, the permission sheet and the first scan with the choice
// written to settings.json.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import { CASE_LIMIT_MS, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases({ stop: true });
let host;
let root;

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "quorvel-onboarding-"));
});
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
});

function gitRepo(path) {
  mkdirSync(path, { recursive: true });
  execFileSync("git", ["init", "-q", path]);
}

// A home whose "code" folder holds two repositories, and its guarded folders.
function makeHome() {
  const home = join(root, "home");
  gitRepo(join(home, "code", "one"));
  gitRepo(join(home, "code", "two"));
  for (const name of ["Desktop", "Documents/work", "Downloads"]) mkdirSync(join(home, name), { recursive: true });
  return home;
}

// `settings`: the text of a settings.json already in the data folder.
async function firstRun({ settings } = {}) {
  const home = makeHome();
  const data = join(root, "data");
  mkdirSync(data);
  if (settings !== undefined) writeFileSync(join(data, "settings.json"), settings);
  host = await cases.startHost({ home, data });
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByRole("region", { name: "Choose folders" }).waitFor();
  return { page, home, data };
}

const stored = (data) => {
  const file = join(data, "settings.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};

const picked = (page) => page.locator(".pick-list li .pick-path").allTextContents();
const dockLabel = (page) => page.locator(".dock .dock-label").textContent();
const drop = (page, paths) => page.evaluate((p) => window.__quorvelDrop("drop", p), paths);

describe("the first run", () => {
  it("welcome, Get started, a real suggestion picked, Scan: the roots and onboarded are stored and the first scan shows", limit, async () => {
    const home = makeHome();
    const data = join(root, "data");
    mkdirSync(data);
    host = await cases.startHost({ home, data });
    const context = await cases.newContext(host);
    const page = await context.newPage();
    await page.goto(pageUrl(host));
    await page.getByText("Bring order to agent chaos").waitFor();
    assert.equal(await page.locator(".dock").count(), 0, "the welcome screen shows no dock");
    await page.getByRole("button", { name: "Get started" }).click();
    const chip = page.locator(".pick-found .chip", { hasText: "~/code" });
    await chip.waitFor();
    assert.equal(await chip.locator(".pick-note").textContent(), "2 repositories");
    assert.equal(await dockLabel(page), "Choose folder…");
    await chip.click();
    await drop(page, [join(home, "code", "one")]);
    assert.deepEqual(await picked(page), ["~/code", "~/code/one"]);
    await page.locator(".pick-list li", { hasText: "one" }).getByRole("button", { name: "Remove folder" }).click();
    assert.match(await dockLabel(page), /^Scan · 1 folder$/);
    await page.locator(".dock .dock-btn").click();
    await page.locator('[data-view="storage"]').waitFor();
    const settings = stored(data);
    assert.deepEqual(settings.roots, [join(home, "code")]);
    assert.equal(settings.onboarded, true);
  });

  // Only macOS guards the Desktop, Documents and Downloads: here no permission sheet stands
  // between the picker and the first scan.
  it("drops are listed once; the Desktop and Documents are scanned with no permission sheet", limit, async () => {
    const { page, home, data } = await firstRun();
    await drop(page, [join(home, "Documents", "work"), join(home, "Desktop"), join(home, "Desktop") + "/"]);
    await drop(page, [join(home, "Documents", "work") + "/"]);
    assert.deepEqual(await picked(page), ["~/Documents/work", "~/Desktop"]);
    // Both removed: the empty zone and "Choose folder…" come back.
    for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "Remove folder" }).first().click();
    await page.getByRole("button", { name: "Choose a folder" }).waitFor();
    assert.equal(await dockLabel(page), "Choose folder…");
    assert.equal(stored(data), null, "nothing is saved before the picker finishes");
    // Picked from the dialog: finished at once.
    await page.evaluate((p) => window.__quorvelDialog.push([p]), join(home, "Documents", "work"));
    await page.getByRole("button", { name: "Choose a folder" }).click();
    await page.locator(".dock .dock-btn").click();
    await page.locator('[data-view="storage"]').waitFor();
    assert.equal(await page.locator('.sheet[role="dialog"]').count(), 0);
    assert.deepEqual(stored(data).roots, [join(home, "Documents", "work")]);
  });

  // Settings the program can't read leave the defaults in place, which are not onboarded: the
  // first run shows, and finishing it is refused with the reason; the file is left as it was.
  // The picker offers the reset the reason names; after it the unreadable file is kept aside
  // and Scan finishes.
  it("a settings file it can't read: Scan is refused with the reason, Reset settings keeps the file aside, then Scan finishes", limit, async () => {
    const newer = JSON.stringify({ settings_version: 99, roots: ["/x"], onboarded: true });
    const { page, home, data } = await firstRun({ settings: newer });
    const notice = page.locator('[data-notice="settings"]');
    await notice.getByText("Your settings can’t be read, so nothing is cleaned.").waitFor();
    await drop(page, [join(home, "code", "one")]);
    await page.locator(".dock .dock-btn").click();
    // The window's words; the program's own sentence is behind More.
    await page.getByRole("status").filter({ hasText: "The change wasn’t saved: your settings can’t be read" }).waitFor();
    assert.deepEqual(await picked(page), ["~/code/one"]);
    assert.equal(readFileSync(join(data, "settings.json"), "utf8"), newer);

    await notice.getByRole("button", { name: "Reset settings" }).click();
    await page.getByRole("status").filter({ hasText: "Settings were reset. The file that couldn’t be read was kept next to it." }).waitFor();
    await notice.waitFor({ state: "detached" });
    const aside = readdirSync(data).filter((name) => /^settings\.unreadable-\d+\.json$/.test(name));
    assert.equal(aside.length, 1, readdirSync(data).join(", "));
    assert.equal(readFileSync(join(data, aside[0]), "utf8"), newer);
    assert.deepEqual(await picked(page), ["~/code/one"], "the reset keeps what was picked");

    await page.locator(".dock .dock-btn").click();
    await page.locator('[data-view="storage"]').waitFor();
    assert.deepEqual(stored(data).roots, [join(home, "code", "one")]);
    assert.equal(stored(data).onboarded, true);
    assert.equal(readFileSync(join(data, aside[0]), "utf8"), newer);
  });

  it("a picked folder deleted before Scan: the program's message, and the picker stays", limit, async () => {
    const { page, home, data } = await firstRun();
    const gone = join(home, "code", "gone");
    mkdirSync(gone);
    await drop(page, [gone]);
    rmSync(gone, { recursive: true });
    await page.locator(".dock .dock-btn").click();
    await page.getByRole("status").filter({ hasText: "The change wasn’t saved: folder not found: ~/code/gone" }).waitFor();
    assert.deepEqual(await picked(page), ["~/code/gone"]);
    assert.equal(stored(data)?.onboarded ?? false, false);
  });
});
