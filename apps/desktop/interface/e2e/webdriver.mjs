// Drives the desktop program through WebKitWebDriver: starts it with "--automation", reads the
// page's title, calls a command through the page's bridge and saves a screenshot.
//
// Needs QUORVEL_E2E_DRIVER (the driver's address), QUORVEL_E2E_PROGRAM (the program to start)
// and QUORVEL_E2E_SCREENSHOT (where the PNG goes). Exits 1 with the failed check on standard
// error.
import assert from "node:assert/strict";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { endSession, runScript, savePicture } from "./program.mjs";
import { WAIT_MS } from "./waits.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const screenshot = process.env.QUORVEL_E2E_SCREENSHOT;
assert.ok(driverUrl && program && screenshot, "QUORVEL_E2E_DRIVER, _PROGRAM and _SCREENSHOT are needed");

// Calls `name` with `args` through the bridge and gives {ok: value} or {err: text}.
function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.quorvelBridge.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
    name,
    args,
  );
}

// Waits until the page has loaded the bridge.
async function bridgeReady(driver) {
  await driver.wait(() => driver.executeScript("return typeof window.quorvelBridge === 'object';"), WAIT_MS);
}

async function main() {
  const caps = new Capabilities();
  caps.set("webkitgtk:browserOptions", { binary: program, args: ["--automation"] });
  // The session names no browser: the program is the one thing this driver starts.
  const driver = await WebDriver.createSession(new Executor(new HttpClient(driverUrl)), caps);
  try {
    await bridgeReady(driver);
    assert.equal(await driver.getTitle(), "Quorvel");

    // A fresh home has no report yet; the panel's own command is refused to the main window.
    const report = await invoke(driver, "last_report", {});
    assert.deepEqual(report, { ok: null });
    const refused = await invoke(driver, "scan_state", {});
    assert.match(refused.err ?? "", /not allowed for window `main`/);

    await savePicture(driver, screenshot);
    console.log(`title, invoke and screenshot checked; screenshot at ${screenshot}`);
  } finally {
    // A failed quit must not hide what failed before it.
    await endSession(driver);
  }
}

runScript(main);
