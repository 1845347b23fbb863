// A clean-up cut short in the shipped window, driven through WebKitWebDriver:
//   - five old node_modules go to the Trash through the real plan in a program that the crash seam
//     kills right after the third folder went into the Trash, before the journal heard of it;
//   - started again, the program's recovery settles that move as done, with its place in the
//     Trash; the notice reads "3 of 5 items finished", the panel "3 in the Trash · 2 still in
//     place" with that folder "In the Trash", and the history and its Trash filter agree;
//   - one item deleted for good from the Trash filter reads gone; one whose place was taken meanwhile
//     stays in the Trash with the program's reason, which the toast counts without the success
//     mark; "Put back all" brings the folder of the interrupted move back.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh),
// a session bus and sqlite3. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { endSession, gone, invoke, processWith, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor, whileHeld } from "../waits.mjs";
import { clickIn, code, createSession, data, DAY, home, pictureNow, program, projectWithOldModules, screenshot, text, texts, writeSettings } from "./kit.mjs";

const PROJECTS = ["alpha", "beta", "gamma", "delta", "epsilon"];
const KILLED_AFTER = 3;
const PLACE_TAKEN = "something new is at the original place; nothing was moved";
const BANG = "M8 2a6 6 0 1 1 0 12A6 6 0 0 1 8 2zM8 4.8V8.5M8 11v.1";

// Five git projects with an old node_modules each; gives the node_modules paths.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = PROJECTS.map((name) => {
    return projectWithOldModules(join(code, name), old);
  });
  writeSettings();
  return modules;
}

// The journal's clean-up rows, oldest first: id, status, target and where it went in the Trash.
function journal() {
  const out = execFileSync(
    "sqlite3",
    ["-json", join(data, "state.sqlite"),
      "SELECT id, status, json_extract(plan_json, '$.target') AS target, json_extract(result_json, '$.trashed_to') AS trashed_to " +
        "FROM operations WHERE kind = 'clean_artifact' ORDER BY id"],
    { encoding: "utf8" },
  ).trim();
  return out === "" ? [] : JSON.parse(out);
}



// The state text of each listed item of `scope`, by operation id.
const statesIn = (driver, scope) =>
  driver.executeScript(
    `return Object.fromEntries(Array.from(document.querySelectorAll(arguments[0] + " .hist-item"), (e) => [e.dataset.id, e.querySelector(".hist-state")?.innerText ?? ""]));`,
    scope,
  );


// The program as the driver starts it, killed by the crash seam after its third move to the Trash.
function crashingProgram() {
  const path = join(home, "program-killed-mid-cleanup");
  writeFileSync(path, `#!/bin/sh\nQUORVEL_TEST_KILL_AFTER_TRASH_MOVE=${KILLED_AFTER} exec '${program}' "$@"\n`);
  chmodSync(path, 0o755);
  return createSession(path);
}

// Cleans every node_modules to the Trash in the program the seam kills; gives the journal's rows
// as the crash left them.
async function cleanUntilKilled(modules) {
  const driver = await crashingProgram();
  await waitFor(driver, "the scan at start", async () => {
    const r = (await invoke(driver, "last_report")).ok;
    return { done: !!r && modules.every((p) => r.artifacts?.some((a) => a.path === p)) };
  });
  const selection = modules.map((path) => ({ path, kind: "artifact", acknowledge_review: false }));
  const preview = await invoke(driver, "preview_cleanup", { selection, disposal: "trash", base: null });
  assert.ok(preview.ok, preview.err);
  assert.equal(preview.ok.actions.length, modules.length);
  // Not awaited: the program ends in the middle of it.
  await driver.executeScript(`window.quorvelBridge.invoke("execute_plan", { planId: ${preview.ok.plan_id} }).catch(() => {}); return true;`);
  await whileHeld(() => processWith(program, "--automation") !== null);
  assert.equal(processWith(program, "--automation"), null, "the seam never ended the program");
  await endSession(driver);
  await gone();

  const rows = journal();
  // Each move's start is journalled right before it moves, and its end with the next one's start:
  // the moves before the crash read done, the third, moved just before the kill, is never told
  // (left for the start-up recovery to find in the Trash), and those the crash never reached read
  // "planned".
  for (const r of rows.slice(0, KILLED_AFTER - 1)) assert.ok(["succeeded", "running"].includes(r.status), `${r.target}: ${r.status}`);
  assert.equal(rows[KILLED_AFTER - 1].status, "running");
  for (const r of rows.slice(KILLED_AFTER)) assert.ok(["planned", "running"].includes(r.status), `${r.target}: ${r.status}`);
  // The third folder is in the Trash, but the journal has no place for it yet.
  assert.equal(rows[2].trashed_to, null);
  rows.forEach((r, i) => assert.equal(existsSync(r.target), i >= KILLED_AFTER, `${r.target} where the crash left it`));
  console.log("the seam killed the program right after its third move, before the journal heard of it");
  return rows;
}

// The notice and its panel, as the recovery at start settled the run.
async function notice(driver, rows) {
  const [, , interrupted, notStarted] = rows.map((r) => String(r.id));
  await waitFor(driver, "the interrupted notice counting the recovered move", async () => {
    const t = await text(driver, '[data-notice="interrupted"]');
    return { done: t?.includes("3 of 5 items finished") === true, t };
  });
  assert.ok(await clickIn(driver, ".notice-wrap", "Show"));
  const panel = await waitFor(driver, "the panel", async () => {
    const counts = await text(driver, ".int-panel .int-counts");
    return { done: counts !== null, counts, states: await statesIn(driver, ".int-panel") };
  });
  assert.equal(panel.counts, "3 in the Trash · 2 still in place");
  assert.equal(panel.states[interrupted], "In the Trash");
  // A move the crash never reached reads by what the journal last heard of it: not started while
  // only planned, as one told to start whose folder never left its place does.
  const never = rows[KILLED_AFTER].status === "planned" ? "Not started · still in place" : "Didn’t finish · still in place";
  assert.equal(panel.states[notStarted], never);
  assert.deepEqual(await texts(driver, ".int-panel .int-foot button"), ["Put back 3", "OK"]);
  console.log("the notice reads 3 of 5 finished; the panel 3 in the Trash · 2 still in place, the interrupted move In the Trash");
  assert.ok(await clickIn(driver, ".int-panel .int-foot", "OK"));
  await waitFor(driver, "the notice dismissed", async () => ({ done: (await text(driver, '[data-notice="interrupted"]')) === null }));
}

async function openHistorySheet(driver) {
  await driver.findElement(By.css('.tbar button[aria-label^="History"]')).click();
  await waitFor(driver, "the popover", async () => ({ done: (await texts(driver, ".hist-pop .hist-run")).length > 0 }));
  assert.ok(await clickIn(driver, ".hist-pop-foot", "All history"));
  await waitFor(driver, "the history sheet", async () => ({ done: (await texts(driver, ".hist-sheet .hist-item")).length === 5 }));
}

const filterButton = (driver, label) =>
  driver.executeScript(
    `const b = Array.from(document.querySelectorAll(".hist-switch button")).find((b) => b.innerText.startsWith(arguments[0]));
     if (b) b.click();
     return b ? b.querySelector(".seg-n").innerText : null;`,
    label,
  );

// The history and its Trash filter: what is in the Trash, what one deletion for good leaves.
async function history(driver, rows) {
  // The journal as the start-up recovery settled it: each move's place in the Trash is known now.
  const [first, second, interrupted] = journal();
  assert.deepEqual([first.id, second.id, interrupted.id], rows.slice(0, 3).map((r) => r.id));
  await openHistorySheet(driver);
  const states = await statesIn(driver, ".hist-sheet");
  assert.equal(states[interrupted.id], "In the Trash");
  assert.ok((await text(driver, ".hist-sheet .hist-run-title")).endsWith("3 of 5 items"));
  assert.equal(await filterButton(driver, "In the Trash"), "3");
  await waitFor(driver, "the Trash filter", async () => {
    const listed = Object.keys(await statesIn(driver, ".hist-sheet"));
    return { done: listed.length === 3 && listed.includes(String(interrupted.id)), listed };
  });
  console.log("the history lists the interrupted move in the Trash; the Trash filter counts and lists 3");

  const row = `.hist-sheet .hist-item[data-id="${first.id}"]`;
  assert.ok(await clickIn(driver, row, "Delete"));
  await waitFor(driver, "the armed Delete", async () => ({ done: await clickIn(driver, row, "Delete for good?") }));
  await waitFor(driver, "the first folder deleted from the Trash", async () => ({ done: !existsSync(first.trashed_to) }));
  await waitFor(driver, "the Trash filter without it", async () => {
    const n = await filterButton(driver, "In the Trash");
    return { done: n === "2", n };
  });
  console.log("deleted for good from the Trash filter, the first leaves it");

  // Something new at the second folder's place: its put-back must say so.
  mkdirSync(second.target);
  assert.equal(await filterButton(driver, "All"), "1");
  assert.ok(await clickIn(driver, ".hist-sheet .hist-run-line", "Put back all"));
  await waitFor(driver, "the interrupted move's folder back in place", async () => ({ done: existsSync(interrupted.target) }));
  // The toast's text and mark, read at once: it leaves by itself.
  const toast = await waitFor(driver, "the toast", async () => {
    const [t, mark] = await driver.executeScript(
      `return [document.querySelector(".toast-text")?.innerText ?? null, document.querySelector(".toast svg path")?.getAttribute("d") ?? null];`,
    );
    return { done: t?.includes("couldn’t be put back") === true, t, mark };
  });
  assert.match(toast.t, new RegExp(`^Put back node_modules in .+ · 1 item couldn’t be put back: ${PLACE_TAKEN}$`));
  assert.equal(toast.mark, BANG, "the toast shows no success mark");
  const after = await waitFor(driver, "the rows after the put-back", async () => {
    const s = await statesIn(driver, ".hist-sheet");
    return { done: s[interrupted.id] === "Back in place", s };
  });
  assert.equal(after.s[first.id], "Gone from the Trash");
  assert.ok((await text(driver, ".hist-sheet .hist-run-sub")).endsWith("Quorvel closed mid-way · 1 in the Trash · 1 gone"));
  assert.equal(after.s[second.id], "In the Trash");
  assert.equal(await text(driver, `.hist-sheet .hist-item[data-id="${second.id}"] .hist-note`), `Not put back: ${PLACE_TAKEN}`);
  assert.ok(existsSync(second.trashed_to), "the second folder stays in the Trash");
  console.log("Put back all brings the interrupted move back; the taken place keeps the second in the Trash and says why");
}

async function main() {
  const modules = prepareHome();
  await gone();
  const rows = await cleanUntilKilled(modules);
  const driver = await createSession();
  try {
    await notice(driver, rows);
    await history(driver, rows);
    await pictureNow(driver, screenshot);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
