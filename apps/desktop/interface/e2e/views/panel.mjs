// The keyboard shortcuts and the menu-bar panel in the program's own windows, driven through
// WebKitWebDriver on an onboarded home that the page scans at start: Ctrl+2 and Ctrl+1 switch
// tabs, Ctrl+/ opens the shortcuts section, where Find is rebound to Ctrl+G (a plain G is refused)
// and settings.json holds it; Ctrl+G then opens the find bar. A click on the tray icon (the
// item's Activate over the session bus) shows the panel with the last scan, and Ctrl+R in it
// reaches the main window as a scan.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { age, createSession, home, program, screenshot } from "./kit.mjs";


const code = join(home, "code");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");
const settingsFile = join(data, "settings.json");

const DAY = 86_400_000;


// One committed project whose old node_modules is ready to clean.
function prepareHome() {
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, ".gitignore"), "node_modules\n");
  execFileSync("/usr/bin/git", ["init", "-q", "-b", "main", app]);
  execFileSync("/usr/bin/git", ["-C", app, "add", "."]);
  execFileSync("/usr/bin/git", ["-C", app, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(400));
  age(join(app, "node_modules"), new Date(Date.now() - 200 * DAY));
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(settingsFile, JSON.stringify(settings));
}

const stored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null);


function shown(driver) {
  return driver.executeScript(`return {
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    dialog: document.querySelector("[role=dialog]")?.getAttribute("aria-label") ?? null,
    section: document.querySelector(".set-pane")?.getAttribute("data-section") ?? null,
    find: document.querySelector(".find-input") !== null,
    scans: window.testScans ?? [],
    heard: window.testHeard ?? [],
  };`);
}

// Presses `key` with the Control key held (the window's ⌘).
async function ctrl(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

// The first scan is over once the hero shows what it found ready.
async function scanOver(driver) {
  await waitFor(driver, "the hero over the first report", async () => {
    const variant = await driver.executeScript(`return document.querySelector(".hero")?.getAttribute("data-variant") ?? null;`);
    return { done: variant === "cart" || variant === "allclear", variant };
  });
}

function gdbus(args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { encoding: "utf8", timeout: 30_000, stdio: ["ignore", "pipe", "pipe"] });
}

// A click on the tray icon the way a tray host sends it: the item's Activate.
function clickTrayIcon() {
  const names = gdbus(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  const item = /org\.kde\.StatusNotifierItem-[\d-]+/.exec(names)?.[0];
  assert.ok(item, `no tray item on the bus: ${names}`);
  gdbus(["--dest", item, "--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "10", "10"]);
}

async function shortcuts(driver) {
  await ctrl(driver, "2");
  await waitFor(driver, "the Worktrees tab from Ctrl+2", async () => {
    const now = await shown(driver);
    return { done: now.view === "worktrees", ...now };
  });
  await ctrl(driver, "1");
  await waitFor(driver, "the Storage tab from Ctrl+1", async () => {
    const now = await shown(driver);
    return { done: now.view === "storage", ...now };
  });
  console.log("Ctrl+2 and Ctrl+1 switch tabs");

  await ctrl(driver, "/");
  await waitFor(driver, "the shortcuts section from Ctrl+/", async () => {
    const now = await shown(driver);
    return { done: now.section === "keys", ...now };
  });
  await (await driver.wait(until.elementLocated(By.css('[aria-label^="Change the shortcut for Find · "]')), WAIT_MS)).click();
  // Keys go to the recorder once it listens: the button says so by being pressed.
  await driver.wait(until.elementLocated(By.css('[aria-label^="Change the shortcut for Find"][aria-pressed="true"]')), WAIT_MS, "the recorder never started");
  await driver.actions().sendKeys("g").perform();
  await driver.wait(until.elementLocated(By.xpath("//*[text()='Add Ctrl, Alt or Super to that key']")), WAIT_MS, "no hint for a plain G");
  await ctrl(driver, "g");
  await waitFor(driver, "Find as ⌘G in settings.json", async () => ({ done: stored()?.keymap?.find === "⌘G", keymap: stored()?.keymap }));
  const caps = await driver.executeScript(`return [...document.querySelectorAll('[data-action="find"] kbd')].map((k) => k.textContent);`);
  assert.deepEqual(caps, ["Ctrl", "G"]);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(driver, "the sheet closed", async () => {
    const now = await shown(driver);
    return { done: now.dialog === null, ...now };
  });
  await ctrl(driver, "g");
  await waitFor(driver, "the find bar from Ctrl+G", async () => {
    const now = await shown(driver);
    return { done: now.find, ...now };
  });
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  console.log("Find rebound to Ctrl+G in the shortcuts section: saved, and Ctrl+G opens the find bar");
}

async function panel(driver) {
  const main = await driver.getWindowHandle();
  await driver.executeScript(`
    window.testHeard = [];
    window.quorvelBridge.listen("tray-scan", ({ event }) => window.testHeard.push(event));
    window.testScans = [];
    window.quorvelBridge.listen("scan-running", ({ payload }) => window.testScans.push(payload));`);
  clickTrayIcon();
  const handles = await waitFor(driver, "the panel's window", async () => {
    const all = await driver.getAllWindowHandles();
    return { done: all.length > 1, all };
  });
  const other = handles.all.find((h) => h !== main);
  await driver.switchTo().window(other);
  const card = await waitFor(driver, "the panel over the last scan", async () => {
    const now = await driver.executeScript(`return {
      status: document.querySelector(".panel-status")?.textContent ?? null,
      main: document.querySelector(".panel-main")?.textContent ?? null,
      rows: [...document.querySelectorAll(".panel-row > span:first-child")].map((r) => r.textContent),
      menubar: document.documentElement.classList.contains("menubar"),
    };`);
    return { done: /^Scanned at \d\d:\d\d$/.test(now.status ?? ""), ...now };
  });
  assert.equal(card.menubar, true);
  const report = (await invoke(driver, "last_report")).ok;
  const ready = ["artifacts", "scratch", "caches", "leftovers"].flatMap((l) => report?.[l] ?? []).filter((i) => i.assessment.risk === "safe");
  if (ready.length > 0) assert.match(card.main, /^Clean \d+ KB…$/);
  else assert.equal(card.main, "Scan again");
  assert.deepEqual(card.rows, ["Open Quorvel", "Scan again", "Quit Quorvel"]);
  console.log(`the panel shows the last scan: "${card.status}", "${card.main}"`);
  // The screenshot waits for the window's next presentation; give the refreshed card one.
  await driver.sleep(1500);
  await savePicture(driver, screenshot);

  await ctrl(driver, "r");
  await driver.switchTo().window(main);
  await waitFor(driver, "tray-scan and a scan in the main window", async () => {
    const now = await shown(driver);
    return { done: now.heard.includes("tray-scan") && now.scans.includes(true), ...now };
  });
  console.log("Ctrl+R in the panel reached the main window as tray-scan, and it scanned");
}

async function main() {
  prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await waitFor(driver, "the Storage view", async () => {
      const now = await shown(driver);
      return { done: now.view === "storage", ...now };
    });
    await waitFor(driver, "the first report", async () => {
      const got = await invoke(driver, "last_report");
      return { done: !!got.ok, err: got.err };
    });
    await scanOver(driver);
    await driver.sleep(500);
    await shortcuts(driver);
    await panel(driver);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
