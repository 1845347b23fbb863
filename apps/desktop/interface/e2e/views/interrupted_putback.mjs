// A put-back cut short in the shipped window, driven through WebKitWebDriver:
//   - three old node_modules go to the Trash through the real plan;
//   - the program, started again under the put-back's kill seam, puts them back one after another
//     and is killed right after the second folder left the Trash, before the journal heard of it;
//   - started again, the program's recovery settles that put-back, and the notice and its panel
//     name what was cut short: the put-back, not "the last cleanup".
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh),
// a session bus and sqlite3. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, gone, invoke, processWith, runScript, savePicture } from "../program.mjs";
import { waitFor, whileHeld } from "../waits.mjs";
import { clickIn, code, createSession, data, DAY, home, pictureNow, program, projectWithOldModules, screenshot, text, writeSettings } from "./kit.mjs";

const PROJECTS = ["alpha", "beta", "gamma"];
const KILLED_AFTER = 2;

// Three git projects with an old node_modules each; gives the node_modules paths.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = PROJECTS.map((name) => projectWithOldModules(join(code, name), old));
  writeSettings();
  return modules;
}

// The journal's rows of `kind`, oldest first: id, status and the plan's target.
function journal(kind) {
  const out = execFileSync(
    "sqlite3",
    ["-json", join(data, "state.sqlite"),
      `SELECT id, status, json_extract(plan_json, '$.target') AS target FROM operations WHERE kind = '${kind}' ORDER BY id`],
    { encoding: "utf8" },
  ).trim();
  return out === "" ? [] : JSON.parse(out);
}



// Cleans every node_modules to the Trash in the program as it ships; gives the clean-up's rows.
async function cleanAll(modules) {
  const driver = await createSession();
  try {
    await waitFor(driver, "the scan at start", async () => {
      const r = (await invoke(driver, "last_report")).ok;
      return { done: !!r && modules.every((p) => r.artifacts?.some((a) => a.path === p)) };
    });
    const selection = modules.map((path) => ({ path, kind: "artifact", acknowledge_review: false }));
    const preview = await invoke(driver, "preview_cleanup", { selection, disposal: "trash", base: null });
    assert.ok(preview.ok, preview.err);
    const ran = await invoke(driver, "execute_plan", { planId: preview.ok.plan_id });
    assert.ok(ran.ok, ran.err);
    assert.deepEqual(ran.ok.map((o) => o.status), modules.map(() => "succeeded"));
  } finally {
    await endSession(driver);
  }
  await gone();
  const rows = journal("clean_artifact");
  assert.deepEqual(rows.map((r) => r.target), modules);
  for (const m of modules) assert.ok(!existsSync(m), `${m} went to the Trash`);
  return rows;
}

// Puts the three back one after another in the program the seam kills after its second put-back.
async function putBackUntilKilled(rows) {
  const path = join(home, "program-killed-mid-put-back");
  writeFileSync(path, `#!/bin/sh\nQUORVEL_TEST_KILL_AFTER_PUT_BACK=${KILLED_AFTER} exec '${program}' "$@"\n`);
  chmodSync(path, 0o755);
  const driver = await createSession(path);
  // Not awaited: the program ends in the middle of it.
  await driver.executeScript(
    `(async () => { for (const id of arguments[0]) await window.quorvelBridge.invoke("restore", { operationId: id }); })().catch(() => {});
     return true;`,
    rows.map((r) => r.id),
  );
  await whileHeld(() => processWith(program, "--automation") !== null);
  assert.equal(processWith(program, "--automation"), null, "the seam never ended the program");
  await endSession(driver);
  await gone();

  const putBacks = journal("restore_from_trash");
  assert.deepEqual(putBacks.map((r) => r.status), ["succeeded", "running"]);
  rows.forEach((r, i) => assert.equal(existsSync(r.target), i < KILLED_AFTER, `${r.target} where the crash left it`));
  console.log("the seam killed the program right after its second put-back, before the journal heard of it");
}

// The notice and its panel after the restart: both name the put-back.
async function notice(driver) {
  const said = await waitFor(driver, "the interrupted notice", async () => {
    const t = await text(driver, '[data-notice="interrupted"]');
    return { done: t !== null, t };
  });
  assert.match(said.t, /^The last put-back was interrupted\./);
  assert.doesNotMatch(said.t, /cleanup/i);
  assert.ok(await clickIn(driver, ".notice-wrap", "Show"));
  const head = await waitFor(driver, "the panel", async () => {
    const h = await text(driver, ".int-panel .int-head");
    return { done: h !== null, h };
  });
  assert.match(head.h, /^Put-back interrupted · /);
  const label = await driver.executeScript(`return document.querySelector(".int-panel")?.getAttribute("aria-label") ?? null;`);
  assert.equal(label, "The interrupted put-back");
  // The folder whose put-back was cut short is back, as recovery found it; the third never left.
  const states = await driver.executeScript(
    `return Array.from(document.querySelectorAll(".int-panel .hist-item"), (e) => e.querySelector(".hist-state")?.innerText ?? "");`,
  );
  assert.deepEqual(states, ["Back in place", "Back in place", "In the Trash"]);
  console.log(`the notice and its panel name the put-back: ${said.t.split("\n")[0]} / ${head.h.split("\n")[0]}`);
}

async function main() {
  const modules = prepareHome();
  await gone();
  const rows = await cleanAll(modules);
  await putBackUntilKilled(rows);
  const driver = await createSession();
  try {
    await notice(driver);
    await pictureNow(driver, screenshot);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
