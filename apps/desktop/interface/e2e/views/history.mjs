// The history in the shipped window, driven through WebKitWebDriver:
//   - two old node_modules are scanned at start and cleaned to the Trash through the real plan;
//   - the history popover lists the run; "All history" opens the sheet, where "Put back" on one
//     item brings its folder back and the toast names it with its place;
//   - the run then offers "Put back all" for the other item only, which brings it back too.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh)
// and a session bus. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { code, createSession, data, DAY, home, program, projectWithOldModules, screenshot, writeSettings } from "./kit.mjs";




// Two git projects with an old node_modules each; gives the node_modules paths.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = ["alpha", "beta"].map((name) => {
    return projectWithOldModules(join(code, name), old);
  });
  writeSettings();
  return modules;
}


const texts = (driver, css) => driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0]), (e) => e.innerText);`, css);

// Clicks the button with `text` inside the first element matching `css` (by script: the item
// actions show only under the pointer).
const clickIn = (driver, css, text) =>
  driver.executeScript(
    `const [css, text] = arguments;
     const b = Array.from(document.querySelector(css)?.querySelectorAll("button") ?? []).find((b) => b.innerText.trim() === text);
     if (b) b.click();
     return !!b;`,
    css,
    text,
  );

// Cleans the report's items at `paths` to the Trash through the program's own plan.
async function clean(driver, paths) {
  const report = await waitFor(driver, "the scan at start", async () => {
    const r = (await invoke(driver, "last_report")).ok;
    return { done: !!r && paths.every((p) => r.artifacts?.some((a) => a.path === p)), r };
  });
  assert.ok(report.r);
  const selection = paths.map((path) => ({ path, kind: "artifact", acknowledge_review: false }));
  const preview = await invoke(driver, "preview_cleanup", { selection, disposal: "trash", base: null });
  assert.ok(preview.ok, preview.err);
  const outcomes = await invoke(driver, "execute_plan", { planId: preview.ok.plan_id });
  assert.ok(outcomes.ok, outcomes.err);
  assert.deepEqual(outcomes.ok.map((o) => o.status), ["succeeded", "succeeded"]);
  for (const p of paths) assert.ok(!existsSync(p), `${p} is still there`);
}

async function history(driver, [alpha, beta]) {
  await driver.findElement(By.css('.tbar button[aria-label^="History"]')).click();
  await waitFor(driver, "the run in the popover", async () => {
    const runs = await texts(driver, ".hist-pop .hist-run .hist-run-title");
    return { done: runs.length === 1 && runs[0].endsWith("2 items"), runs };
  });
  assert.ok(await clickIn(driver, ".hist-pop-foot", "All history"));
  await waitFor(driver, "the history sheet", async () => ({ done: (await texts(driver, ".hist-sheet .hist-item")).length === 2 }));
  console.log("the popover lists the clean-up; All history opens the sheet with its two items");

  const alphaRow = `.hist-sheet .hist-item:nth-child(${(await texts(driver, ".hist-sheet .hist-item-where")).indexOf("alpha") + 1})`;
  assert.ok(await clickIn(driver, alphaRow, "Put back"));
  await waitFor(driver, "alpha back in place", async () => ({ done: existsSync(alpha) }));
  // The put-back's toast, not the one a scan still running may show first.
  const toast = await waitFor(driver, "the put-back's toast", async () => {
    const t = await texts(driver, ".toast-text");
    return { done: t.some((x) => x.startsWith("Put back")), t };
  });
  assert.deepEqual(toast.t.filter((x) => x.startsWith("Put back")), ["Put back node_modules in alpha"]);
  console.log("Put back brings alpha back and the toast names it with its place");

  await waitFor(driver, "alpha's row back in place", async () => {
    const states = await texts(driver, ".hist-sheet .hist-state");
    return { done: states.includes("Back in place"), states };
  });
  assert.ok(await clickIn(driver, ".hist-sheet .hist-run-line", "Put back all"));
  await waitFor(driver, "beta back in place", async () => ({ done: existsSync(beta) }));
  console.log("Put back all brings back the item that was left");
}

async function main() {
  const modules = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await clean(driver, modules);
    await history(driver, modules);
    await savePicture(driver, screenshot);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
