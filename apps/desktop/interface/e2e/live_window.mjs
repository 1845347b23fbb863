// The shipped window on its store, driven through WebKitWebDriver on an onboarded home whose one
// scan folder holds a git repository with a build output:
//   - started without a report, the page scans at once and takes the report;
//   - `quorvel://scan` opened with xdg-open, and the tray menu's "Scan now" clicked over the session
//     bus (dbusmenu), each reach the page, which scans: each ends in a new report;
//   - started again (the report lives in the running program only), with the scan held in its
//     git: on another tab the empty view offers "Stop scanning"; stopped, it offers "Scan now",
//     which scans and ends in a report.
// The page's git is a stand-in put first on PATH (webdriver.sh's stand-ins folder) that waits
// while a gate file exists, then runs the real git.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM, QUORVEL_E2E_SCREENSHOT and QUORVEL_E2E_STANDINS
// (set by webdriver.sh), a session bus, and xdg-open set to start the program for quorvel:
// links. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { WAIT_MS, sleep, whileHeld, waitFor } from "./waits.mjs";
import { endSession, gone, invoke, programHolder, runScript, savePicture, startSession } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const screenshot = process.env.QUORVEL_E2E_SCREENSHOT;
const standins = process.env.QUORVEL_E2E_STANDINS;
const home = process.env.HOME;
assert.ok(driverUrl && program && screenshot && standins && home, "QUORVEL_E2E_DRIVER, _PROGRAM, _SCREENSHOT, _STANDINS and HOME are needed");

// A link that comes within 2 s of the last one is dropped by the program.
const LINK_GAP_MS = 2500;
const gate = join(home, "git-gate");
const code = join(home, "code");

function prepareHome() {
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(100));
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  writeFileSync(
    join(standins, "git"),
    `#!/bin/sh\n# Waits while the gate is closed, then is git.\nwhile [ -e '${gate}' ]; do sleep 0.1; done\nexec /usr/bin/git "$@"\n`,
  );
  chmodSync(join(standins, "git"), 0o755);
}

// The scan time of the program's last report, null without one.
async function reportTime(driver) {
  const got = await invoke(driver, "last_report");
  assert.equal(got.err, undefined, `last_report failed: ${got.err}`);
  return got.ok?.generated_at_ms ?? null;
}

// What the window shows: the chosen view and the dock's button.
function shown(driver) {
  return driver.executeScript(`return {
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    button: document.querySelector(".dock .dock-label")?.textContent ?? null,
  };`);
}


// Waits for a report newer than `after` (any report when null) while the page shows `view`, so
// the page has taken it and ended its scan.
async function newReport(driver, after, view) {
  const seen = await waitFor(driver, `a report after ${after} with the view ${view}`, async () => {
    const at = await reportTime(driver);
    const { view: now } = await shown(driver);
    return { done: at !== null && (after === null || at > after) && now === view, at, view: now };
  });
  return seen.at;
}

async function showView(driver, view, button) {
  return waitFor(driver, `the view ${view} with ${button ?? "no button"}`, async () => {
    const now = await shown(driver);
    return { done: now.view === view && now.button === button, ...now };
  });
}

let lastLink = 0;
async function openLink(link) {
  await sleep(Math.max(0, lastLink + LINK_GAP_MS - Date.now()));
  execFileSync("xdg-open", [link], { stdio: "inherit", timeout: WAIT_MS });
  lastLink = Date.now();
}

function gdbus(args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { encoding: "utf8", timeout: 30_000, stdio: ["ignore", "pipe", "pipe"] });
}

// Clicks the tray menu's item labelled `label` the way a tray host does: a dbusmenu Event.
function clickTray(label) {
  const names = gdbus(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  const item = /org\.kde\.StatusNotifierItem-[\d-]+/.exec(names)?.[0];
  assert.ok(item, `no tray item on the bus: ${names}`);
  const menu = ["--dest", item, "--object-path", "/StatusNotifierItem/Menu"];
  const layout = gdbus([...menu, "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []"]);
  const id = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(layout)?.[1];
  assert.ok(id, `no "${label}" in the tray menu: ${layout}`);
  gdbus([...menu, "--method", "com.canonical.dbusmenu.Event", id, "clicked", '<"">', "0"]);
}

const session = () => startSession(program);

async function startUpLinkAndTray() {
  const driver = await session();
  try {
    const first = await newReport(driver, null, "storage");
    console.log("an onboarded home without a report: the page scanned at start");
    await openLink("quorvel://open?tab=devices");
    await showView(driver, "devices", null);
    await openLink("quorvel://scan");
    const second = await newReport(driver, first, "devices");
    console.log("xdg-open quorvel://scan: the page scanned, a new report");
    clickTray("Scan now");
    await newReport(driver, second, "devices");
    console.log("the tray menu's Scan now over the session bus: the page scanned, a new report");
  } finally {
    await endSession(driver);
  }
  await gone();
}

async function scanNowInTheEmptyView() {
  writeFileSync(gate, "");
  const driver = await session();
  try {
    await openLink("quorvel://open?tab=devices");
    await showView(driver, "empty-devices", "Stop scanning");
    assert.equal(await reportTime(driver), null);
    await driver.findElement(By.css(".dock-btn")).click();
    await showView(driver, "empty-devices", "Scan now");
    assert.equal(await reportTime(driver), null, "a stopped scan leaves no report");
    rmSync(gate);
    await driver.findElement(By.css(".dock-btn")).click();
    await newReport(driver, null, "devices");
    console.log("the empty view's Scan now: the page scanned, a report");
    await savePicture(driver, screenshot);
  } finally {
    rmSync(gate, { force: true });
    await endSession(driver);
  }
  await gone();
}

async function main() {
  prepareHome();
  await gone();
  await startUpLinkAndTray();
  await scanNowInTheEmptyView();
}

runScript(main);
