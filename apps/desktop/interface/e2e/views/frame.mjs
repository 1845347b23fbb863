// The window frame in the shipped window, driven through WebKitWebDriver on an onboarded home
// whose one scan folder holds a build output:
//   - the top bar shows the disk's free and total space, named for assistive technology;
//   - the History button opens its popover, and Escape closes it;
//   - the Settings button opens its sheet over a scrim, and Escape closes it.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh)
// and a session bus. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { WAIT_MS, sleep, waitFor } from "../waits.mjs";
import { endSession, gone, runScript, savePicture } from "../program.mjs";
import { code, createSession, data, home, screenshot, writeSettings } from "./kit.mjs";



function prepareHome() {
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(100));
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  writeSettings();
}

// Waits until `script`, run in the page, gives {done: true}.
const pageShows = (driver, what, script) => waitFor(driver, what, () => driver.executeScript(script));

// The dialog named `name` of the class `cls`, while it is there and not leaving.
const dialog = (cls, name) =>
  `const d = Array.from(document.querySelectorAll(".${cls}[role=dialog]")).find((e) => e.getAttribute("aria-label") === ${JSON.stringify(name)});
   return { done: !!d && !d.classList.contains("out"), shown: !!d };`;
const noDialog = (cls) => `return { done: document.querySelector(".${cls}[role=dialog]") === null };`;

async function main() {
  prepareHome();
  await gone();
  const driver = await createSession();
  try {
    const disk = await pageShows(
      driver,
      "the top bar's free space",
      `const b = document.querySelector(".tbar .dfree");
       return { done: !!b, text: b?.textContent, name: b?.getAttribute("aria-label"), title: b?.getAttribute("title") };`,
    );
    assert.match(disk.text, /^[\d.,]+( [KMGT]?B)? \/ [\d.,]+ [KMGT]?B$/, disk.text);
    // The accessible name starts with what the button shows, then says it in words.
    assert.ok(disk.name.startsWith(`${disk.text} · `), disk.name);
    const said = disk.name.slice(disk.text.length + 3);
    assert.match(said, / free of .* on this computer’s disk$/, said);
    assert.equal(disk.title, `${said}. Click to see where the space went`);
    console.log(`the top bar shows the free space: ${disk.text}`);

    await driver.findElement(By.css('.tbar button[aria-label="History"]')).click();
    await pageShows(driver, "the History popover", dialog("pop", "History"));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await pageShows(driver, "the popover closed by Escape", noDialog("pop"));
    console.log("the History popover opened, and Escape closed it");

    await driver.findElement(By.css('.tbar button[aria-label^="Settings"]')).click();
    await pageShows(driver, "the Settings sheet", dialog("sheet", "Settings"));
    const scrim = await driver.executeScript(`return !!document.querySelector(".sheet-wrap .scrim");`);
    assert.ok(scrim, "the sheet stands over a scrim");
    // The picture once the sheet has slid in.
    await sleep(800);
    await savePicture(driver, screenshot);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await pageShows(driver, "the sheet closed by Escape", noDialog("sheet"));
    console.log("the Settings sheet opened, and Escape closed it");
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
