// The clean-up sheet in the program's window, driven through WebKitWebDriver on an onboarded home
// that the page scans at start: two projects with old node_modules. The dock's Clean button opens
// the sheet, which checks both items again and asks to move them to the Trash; switching to
// permanent deletion and back leaves the program one plan, the newest; Cancel gives that up too,
// and nothing on disk changed.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { age, code, createSession, data, DAY, home, located, program, screenshot, writeSettings } from "./kit.mjs";


const EXPIRED = "This preview expired; preview again.";


// Two git projects with old node_modules; gives the node_modules folders.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = [];
  for (const name of ["alpha", "beta"]) {
    const dir = join(code, name);
    mkdirSync(join(dir, "node_modules/left-pad"), { recursive: true });
    writeFileSync(join(dir, "package.json"), "{}");
    writeFileSync(join(dir, ".gitignore"), "node_modules\n");
    execFileSync("/usr/bin/git", ["init", "-q", "-b", "main", dir]);
    execFileSync("/usr/bin/git", ["-C", dir, "add", "."]);
    execFileSync("/usr/bin/git", ["-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
    writeFileSync(join(dir, "node_modules/left-pad/index.js"), "module.exports = 1;\n".repeat(500));
    age(join(dir, "node_modules"), old);
    modules.push(join(dir, "node_modules"));
  }
  writeSettings();
  return modules;
}



// What the sheet shows, with the id of the plan it holds.
function sheet(driver) {
  return driver.executeScript(`
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      open: document.querySelector(".cl") !== null,
      phase: document.querySelector(".cl")?.getAttribute("data-phase") ?? null,
      title: text(".cl-title"),
      sub: text(".cl-sub"),
      notes: [...document.querySelectorAll(".cl-note")].map((n) => n.textContent),
      button: text(".cl-foot .btn.dark, .cl-foot .btn.hold"),
      enabled: !(document.querySelector(".cl-foot .btn.dark, .cl-foot .btn.hold")?.disabled ?? true),
      plan: Number(document.querySelector(".cl")?.getAttribute("data-plan") ?? NaN),
    };`);
}

async function main() {
  const modules = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await waitFor(driver, "the hero over a taken report", async () => ({
      done: (await driver.executeScript(`return document.querySelector(".hero")?.getAttribute("data-variant");`)) === "cart",
    }));

    // The dock's Clean opens the sheet: a check of both items, then what the plan does.
    await (await located(driver, ".dock-btn")).click();
    const confirm = await waitFor(driver, "the sheet's confirm phase", async () => {
      const now = await sheet(driver);
      return { done: now.phase === "confirm" && now.enabled, ...now };
    });
    assert.equal(confirm.title, "Move 2 items to Trash");
    assert.match(confirm.sub, / · put it back anytime from History$/);
    assert.equal(confirm.notes[0], "Every item passed every check again");
    assert.equal(confirm.button, "Move to Trash");
    console.log("the dock's Clean opens a checked sheet");

    // Permanent and back: one plan is left in the program, the newest (the program numbers its
    // plans one after the other, so every one before it is this sheet's).
    await (await located(driver, ".cl-method button.del")).click();
    await (await located(driver, ".cl-method button:not(.del)")).click();
    const back = await waitFor(driver, "the third plan", async () => {
      const now = await sheet(driver);
      return { done: now.plan >= confirm.plan + 2 && now.enabled, ...now };
    });
    assert.equal(back.button, "Move to Trash");
    for (let planId = confirm.plan; planId < back.plan; planId++) {
      const r = await invoke(driver, "execute_plan", { planId });
      assert.equal(r.err, EXPIRED, `plan ${planId}: ${JSON.stringify(r)}`);
    }
    console.log("switching the method and back leaves one plan");

    // The screenshot shows the sheet over the window.
    await driver.sleep(800);
    await savePicture(driver, screenshot);

    // Cancel closes the sheet and gives up its plan; nothing on disk changed.
    await (await located(driver, ".cl-foot .btn:not(.dark)")).click();
    await waitFor(driver, "the sheet closed", async () => ({ done: !(await sheet(driver)).open }));
    await waitFor(driver, "the last plan given up", async () => {
      const r = await invoke(driver, "execute_plan", { planId: back.plan });
      return { done: r.err === EXPIRED, r };
    });
    for (const dir of modules) assert.ok(existsSync(dir), `${dir} is still there`);
    console.log("Cancel gives up the plan and cleans nothing");
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
