// A clean-up confirmed and then left for another view, in the program's window driven through
// WebKitWebDriver on an onboarded home that the page scans at start: three projects with old
// node_modules. With the clean-up sheet open, Ctrl+2, Ctrl+R and Ctrl+, leave the view, the sheet
// and the scan as they are. "Move to Trash" is clicked, then the Worktrees tab: the clean-up runs
// there, its dock shows it running and then what it did, the folders end in the home Trash, and
// the journal holds one batch of three.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { waitFor } from "../waits.mjs";
import { code, createSession, dataHome, DAY, firstReport, located, projectWithOldModules, screenshot, writeSettings } from "./kit.mjs";

const trash = join(dataHome, "Trash");

function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = ["alpha", "beta", "gamma"].map((name) => projectWithOldModules(join(code, name), old));
  writeSettings();
  return modules;
}

// What the window shows: the view, the open dialog, the dock's button (its label, or "globe") and
// its caption, and the hero's variant (the Storage view's, "scan" while a scan runs).
const shown = (driver) =>
  driver.executeScript(`return {
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    dialog: document.querySelector("[role=dialog]:not(.out)")?.getAttribute("aria-label") ?? null,
    button: document.querySelector(".dock .globe") ? "globe" : (document.querySelector(".dock-btn .dock-label")?.textContent ?? null),
    caption: document.querySelector(".dock-caption > span:not(.g)")?.textContent ?? null,
    hero: document.querySelector(".hero")?.getAttribute("data-variant") ?? null,
  };`);

// Every view and dock button seen together from here on, as "view|button", and the hero captions
// of views other than Storage, recorded by an observer.
const WATCH = `
  const seen = (window.__seen = []);
  const captions = (window.__captions = []);
  const look = () => {
    const view = document.querySelector("[data-view]")?.getAttribute("data-view");
    const button = document.querySelector(".dock .globe") ? "globe" : document.querySelector(".dock-btn .dock-label")?.textContent;
    const pair = view + "|" + button;
    if (!seen.includes(pair)) seen.push(pair);
    const caption = document.querySelector(".hero .hero-cap")?.textContent;
    if (view !== "storage" && caption && !captions.includes(caption)) captions.push(caption);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  look();`;

async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

async function main() {
  const modules = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await firstReport(driver);

    // The clean-up sheet, checked: the shortcuts behind it do nothing.
    await (await located(driver, ".dock-btn")).click();
    await waitFor(driver, "the sheet's confirm phase", async () => ({
      done: await driver.executeScript(`const b = document.querySelector(".cl-foot .btn.dark"); return document.querySelector(".cl")?.getAttribute("data-phase") === "confirm" && b !== null && !b.disabled;`),
    }));
    for (const key of ["2", "r", ","]) {
      await ctrl(driver, key);
      const now = await shown(driver);
      assert.equal(now.view, "storage", `Ctrl+${key} changed the view behind the sheet`);
      assert.equal(now.dialog, "Clean", `Ctrl+${key} changed the sheet`);
      assert.equal(now.hero, "cart", `Ctrl+${key} started a scan`);
    }
    assert.equal(await driver.executeScript(`return document.querySelector(".cl")?.getAttribute("data-phase");`), "confirm");
    console.log("Ctrl+2, Ctrl+R and Ctrl+, leave the view and the sheet alone");

    // Move to Trash, then the Worktrees tab, both clicked.
    await driver.executeScript(WATCH);
    const go = await located(driver, ".cl-foot .btn.dark");
    assert.equal(await go.getText(), "Move to Trash");
    await go.click();
    await waitFor(driver, "the sheet closed", async () => ({ done: (await shown(driver)).dialog === null }));
    const tab = await driver.wait(async () => {
      for (const t of await driver.findElements(By.css(".tabs button"))) if ((await t.getText()) === "Worktrees") return t;
      return null;
    });
    await tab.click();

    const done = await waitFor(driver, "what the clean-up did, in the Worktrees view's dock", async () => {
      const now = await shown(driver);
      return { done: now.view === "worktrees" && now.caption === "3 items moved to Trash ·", ...now };
    });
    const seen = await driver.executeScript("return window.__seen;");
    assert.ok(seen.includes("worktrees|Cleaning"), `the Worktrees view's dock never showed the clean-up running: ${JSON.stringify(seen)}`);
    const captions = await driver.executeScript("return window.__captions;");
    assert.ok(!captions.some((c) => c.includes("Moving to Trash")), `the Worktrees view's hero told the clean-up's figures: ${JSON.stringify(captions)}`);
    await savePicture(driver, screenshot);
    console.log(`the clean-up ran in the Worktrees view, shown running, then done: ${JSON.stringify(done)}`);

    // On disk and in the journal: the three folders in the Trash, one batch of three.
    for (const dir of modules) assert.ok(!existsSync(dir), `${dir} left its place`);
    assert.equal(readdirSync(join(trash, "files")).length, 3);
    const history = await invoke(driver, "history", { limit: 50 });
    assert.ok(history.ok, JSON.stringify(history));
    const rows = history.ok.filter((r) => modules.includes(r.target));
    assert.equal(rows.length, 3, JSON.stringify(history.ok));
    assert.ok(rows.every((r) => r.status === "succeeded" && r.in_trash), JSON.stringify(rows));
    assert.equal(new Set(rows.map((r) => r.batch)).size, 1);
    console.log("the folders are in the Trash and the journal holds one batch of three");
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
