// The first run and the settings sheet in the program's own window, driven through
// WebKitWebDriver on an empty data folder: the welcome screen, "Get started", a folder dropped on
// the picker through the window's drop seam, "Scan": settings.json then holds the folder as the
// only root and onboarded true, and the Storage view shows the first scan; the settings sheet
// opens from the top bar, and a switch's change reaches settings.json and the login entry.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by
// webdriver.sh). Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { createSession, home, program, screenshot } from "./kit.mjs";


const code = join(home, "code");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");
const config = process.env.XDG_CONFIG_HOME ?? join(home, ".config");
const settingsFile = join(data, "settings.json");

function prepareHome() {
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n");
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  assert.ok(!existsSync(settingsFile), "the data folder starts empty");
}

const stored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null);


function shown(driver) {
  return driver.executeScript(`return {
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    button: document.querySelector(".dock .dock-label")?.textContent ?? null,
    dialog: document.querySelector("[role=dialog]")?.getAttribute("aria-label") ?? null,
  };`);
}

async function click(driver, css) {
  const el = await driver.wait(async () => (await driver.findElements(By.css(css)))[0], WAIT_MS);
  await el.click();
}

async function firstRun(driver) {
  await waitFor(driver, "the welcome screen", async () => {
    const now = await shown(driver);
    return { done: now.view === "onboarding" && now.button === null, ...now };
  });
  await click(driver, ".onb-start");
  await waitFor(driver, "the picker", async () => {
    const now = await shown(driver);
    return { done: now.view === "picker" && now.button === "Choose folder…", ...now };
  });
  // What the window hands the page when a folder is dropped on it.
  await driver.executeScript("window.__quorvelDrop('enter', []); window.__quorvelDrop('drop', arguments[0]);", [code + "/"]);
  await waitFor(driver, "the dropped folder picked", async () => {
    const now = await shown(driver);
    return { done: now.button === "Scan · 1 folder", ...now };
  });
  await click(driver, ".dock .dock-btn");
  await waitFor(driver, "settings.json with the root and onboarded", async () => {
    const s = stored();
    return { done: s?.onboarded === true && JSON.stringify(s.roots) === JSON.stringify([code]), settings: s };
  });
  await waitFor(driver, "the Storage view with the first scan's report", async () => {
    const now = await shown(driver);
    const report = await invoke(driver, "last_report");
    return { done: now.view === "storage" && report.ok != null, ...now };
  });
  console.log("first run: welcome, Get started, a dropped folder, Scan: settings.json holds it and the first scan ran");
}

async function settingsSheet(driver) {
  await driver.executeScript(
    `[...document.querySelectorAll("[data-part=topbar] button")].find((b) => (b.getAttribute("aria-label") ?? "").startsWith("Settings")).click();`,
  );
  await waitFor(driver, "the settings sheet", async () => {
    const now = await shown(driver);
    return { done: now.dialog === "Settings", ...now };
  });
  assert.equal(stored().background?.open_at_login ?? false, false);
  await click(driver, '[role=switch][aria-label="Open at login"]');
  await waitFor(driver, "open at login in settings.json", async () => ({ done: stored().background?.open_at_login === true }));
  await waitFor(driver, "the login entry", async () => {
    const entries = existsSync(join(config, "autostart")) ? readdirSync(join(config, "autostart")) : [];
    return { done: entries.some((e) => e.endsWith(".desktop")), entries };
  });
  console.log("settings: the sheet opens from the top bar; Open at login reaches settings.json and the login entry");
  await savePicture(driver, screenshot);
}

async function main() {
  prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await firstRun(driver);
    await settingsSheet(driver);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
