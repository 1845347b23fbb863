// The page's web process ends (killed, as the out-of-memory killer picks the largest process)
// while a clean-up of many folders runs, driven through WebKitWebDriver on an onboarded home
// whose one scan folder holds many git repositories, each with a build output:
//   - the program lives on and keeps its bus name;
//   - a new web process loads and draws the page within seconds;
//   - the clean-up runs to its end: every folder is gone and the journal holds every action,
//     finished, in one batch, and passes its integrity check.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and HOME (set by webdriver.sh), a session bus
// and sqlite3. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, invoke, processWith, programHolder, runScript, startSession } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const home = process.env.HOME;
assert.ok(driverUrl && program && home, "QUORVEL_E2E_DRIVER, _PROGRAM and HOME are needed");

const WAIT_MS = 180_000;
// A new web process serves the page within this long of the old one's end.
const BACK_WITHIN_MS = 20_000;
const REPOSITORIES = 40;
const code = join(home, "code");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function outputs() {
  return Array.from({ length: REPOSITORIES }, (_, i) => join(code, `app-${i}`, "node_modules"));
}

function prepareHome() {
  for (const output of outputs()) {
    const app = join(output, "..");
    for (let p = 0; p < 20; p++) {
      mkdirSync(join(output, `pkg-${p}`), { recursive: true });
      writeFileSync(join(output, `pkg-${p}`, "index.js"), "module.exports = 1;\n".repeat(50));
    }
    writeFileSync(join(app, "package.json"), "{}");
    writeFileSync(join(app, ".gitignore"), "node_modules/\n");
    execFileSync("/usr/bin/git", ["init", "-q", app]);
  }
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
}

async function ok(driver, name, args = {}) {
  const got = await invoke(driver, name, args);
  assert.equal(got.err, undefined, `${name} failed: ${got.err}`);
  return got.ok;
}

// The process of the program the driver started, and its web process.
function programPid() {
  const pid = processWith(program, "--automation");
  if (pid === null) throw new Error(`no process runs ${program}`);
  return pid;
}

function webProcess(parent) {
  try {
    return Number(execFileSync("pgrep", ["-P", String(parent), "-f", "WebKitWebProcess"], { encoding: "utf8" }).split("\n")[0]);
  } catch {
    return null;
  }
}

// The build outputs the clean-up removes, and how many of them are still there.
let targets = [];
const left = () => targets.filter((o) => existsSync(o)).length;

// Whether the page answers through its bridge; false while it has none.
let lastRefusal = null;
async function pageServed(driver) {
  try {
    return await driver.executeScript("return typeof window.quorvelBridge === 'object';");
  } catch (e) {
    lastRefusal = String(e);
    return false;
  }
}

function journal(sql) {
  return execFileSync("sqlite3", [join(data, "state.sqlite"), sql], { encoding: "utf8" }).trim();
}

// The program as the driver starts it, with the start-up benchmark's frame report on: a line
// "painted" in `frames` each time the page has loaded and drawn.
const frames = join(home, "frames.out");
const painted = () => (existsSync(frames) ? readFileSync(frames, "latin1").split("\n").filter((l) => l === "painted").length : 0);
function wrapper() {
  const path = join(home, "program-with-frames");
  writeFileSync(path, `#!/bin/sh\nQUORVEL_BENCH_FRAMES=1 exec '${program}' "$@" >>'${frames}'\n`);
  chmodSync(path, 0o755);
  return path;
}

async function main() {
  prepareHome();
  const driver = await startSession(wrapper(), { ready: null });
  try {
    await driver.wait(() => pageServed(driver), WAIT_MS);
    // The onboarded home scans at start; the report lists every build output.
    let report = null;
    await driver.wait(async () => {
      report = await ok(driver, "last_report");
      return report !== null;
    }, WAIT_MS).catch(() => {
      throw new Error("the page never scanned");
    });
    // Most of them make a clean-up long enough to end the page in the middle of it.
    const found = report.artifacts.filter((a) => outputs().includes(a.path));
    assert.ok(found.length >= REPOSITORIES / 2, `the report lists ${found.length} of ${REPOSITORIES} build outputs`);
    targets = found.map((a) => a.path);
    const selection = found.map((a) => ({ path: a.path, kind: "artifact", acknowledge_review: true }));
    const preview = await ok(driver, "preview_cleanup", { selection, disposal: "delete", base: null });
    assert.equal(preview.actions.length, targets.length, `the plan: ${JSON.stringify(preview.excluded)}`);

    const pid = programPid();
    const page = webProcess(pid);
    assert.ok(page, "the page has a web process");
    const paintedBefore = painted();
    assert.ok(paintedBefore >= 1, "the page reported its frames");
    await driver.executeScript(`window.quorvelBridge.invoke("execute_plan", { planId: ${preview.plan_id} }); return true;`);
    while (left() === targets.length) await sleep(10);
    process.kill(page, "SIGKILL");
    const killedAt = Date.now();
    const leftAtKill = left();
    console.log(`the web process was killed with ${leftAtKill} of ${targets.length} folders left`);
    assert.ok(leftAtKill > 0, "the clean-up ended before the kill: too few folders to show anything");

    // The WebDriver session ends with the page's first web process; the rest is watched from
    // outside: the page's frames, the program's process and bus name, the folders, the journal.
    while (Date.now() - killedAt < BACK_WITHIN_MS) {
      const next = webProcess(pid);
      if (next && next !== page && painted() > paintedBefore) break;
      await sleep(100);
    }
    const back = Date.now() - killedAt;
    assert.ok(back < BACK_WITHIN_MS, `no new web process drew the page within ${BACK_WITHIN_MS} ms`);
    console.log(`a new web process drew the page ${back} ms after the kill`);
    process.kill(pid, 0);
    assert.ok(programHolder(), "the program let its bus name go");

    const until = Date.now() + WAIT_MS;
    let lastLeft = left();
    let lastChange = Date.now();
    while (left() > 0 && Date.now() < until) {
      await sleep(100);
      if (left() !== lastLeft) [lastLeft, lastChange] = [left(), Date.now()];
    }
    const statusesNow = journal("SELECT status || ' ' || count(*) FROM operations GROUP BY status;");
    assert.equal(left(), 0, `the clean-up stopped before its end (${lastLeft} left since ${Date.now() - lastChange} ms; the journal: ${statusesNow})`);
    let statuses = "";
    while (Date.now() < until) {
      statuses = journal(
        "SELECT status || ' ' || count(*) FROM operations WHERE batch_id = (SELECT max(batch_id) FROM operations) GROUP BY status;",
      );
      if (statuses === `succeeded ${targets.length}`) break;
      await sleep(200);
    }
    assert.equal(statuses, `succeeded ${targets.length}`, "the journal holds every action of the batch, succeeded");
    assert.equal(journal("PRAGMA integrity_check;"), "ok");
    console.log(`the clean-up ran to its end: ${targets.length} folders gone, each journalled as succeeded, the journal whole`);
    process.kill(pid, "SIGTERM");
  } finally {
    await endSession(driver);
  }
}

runScript(main);
