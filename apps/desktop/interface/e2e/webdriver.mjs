// Drives the desktop program through WebKitWebDriver: starts it with "--automation", reads the
// page's title, calls a command through the page's bridge and saves a screenshot.
//
// Needs QUORVEL_E2E_DRIVER (the driver's address), QUORVEL_E2E_PROGRAM (the program to start)
// and QUORVEL_E2E_SCREENSHOT (where the PNG goes). Exits 1 with the failed check on standard
// error.
import assert from "node:assert/strict";
import { endSession, invoke, runScript, savePicture, startSession } from "./program.mjs";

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
}

runScript(main);
