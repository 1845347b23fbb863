// Drives the desktop program through WebKitWebDriver: starts it with "--automation", reads the
// page's title, calls a command through the page's bridge and saves a screenshot.
//
// Needs QUORVEL_E2E_DRIVER (the driver's address), QUORVEL_E2E_PROGRAM (the program to start)
// and QUORVEL_E2E_SCREENSHOT (where the PNG goes). Exits 1 with the failed check on standard
// error.
import assert from "node:assert/strict";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { endSession, invoke, isDesktop, runScript, savePicture, startSession } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const screenshot = process.env.QUORVEL_E2E_SCREENSHOT;
assert.ok(driverUrl && program && screenshot, "QUORVEL_E2E_DRIVER, _PROGRAM and _SCREENSHOT are needed");

async function main() {
  const driver = await startSession(program);
  try {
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
  // The desktop program runs once on its session bus, and a new one started while the one before
  // still lets go of its name would hand over to it: the host alone starts right after a session.
  if (!isDesktop(program)) await secondSession();
}

// The driver holds one session at a time: a session asked for while the one before still ends
// comes once it has ended.
async function secondSession() {
  const first = await startSession(program);
  const asked = WebDriver.createSession(new Executor(new HttpClient(driverUrl)), new Capabilities());
  await assert.rejects(asked.getSession(), /Maximum number of active sessions/);
  // Asked for before the first session's end is.
  const next = startSession(program);
  await endSession(first);
  const second = await next;
  try {
    assert.equal(await second.getTitle(), "Quorvel");
    console.log("a session asked for while the one before ended came once it had");
  } finally {
    await endSession(second);
  }
}

runScript(main);
