// Deep links as the program's page hears them, driven through WebKitWebDriver:
//   - a link opened with xdg-open while the program runs reaches the running copy, whose page
//     hears "open-tab" with the tab's name;
//   - the program launched by a link: its page, listening only once it has started, shows the
//     link's tab (the link's event waits for the page to listen, however long that takes);
//   - twenty launches by quorvel://scan at once, as a user clicking a link over and over, on an
//     onboarded home whose scan is held in its git: each hands its link to the running copy and
//     ends with 0, and the page hears one "tray-scan" and runs one scan, however long the
//     launches took.
//
// Needs QUORVEL_E2E_DRIVER (the driver's address), QUORVEL_E2E_PROGRAM (the program to start) and
// QUORVEL_E2E_STANDINS (a folder first on the program's PATH), a session bus, and xdg-open set to
// start the program for quorvel: links. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WAIT_MS, sleep, whileHeld } from "./waits.mjs";
import { endSession, gone, invoke, processWith, programHolder, runScript, startSession } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const standins = process.env.QUORVEL_E2E_STANDINS;
const home = process.env.HOME;
assert.ok(driverUrl && program && standins && home, "QUORVEL_E2E_DRIVER, _PROGRAM, _STANDINS and HOME are needed");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");

async function session(args, { listen = true } = {}) {
  const driver = await startSession(program, { args });
  if (!listen) return driver;
  // The deep-link events the page hears from now on, each with the time it came.
  await driver.executeScript(`
    window.testHeard = [];
    for (const name of ["tray-scan", "tray-clean", "open-tab"]) {
      window.quorvelBridge.listen(name, ({ event, payload }) => window.testHeard.push({ event, payload, at: Date.now() }));
    }
    window.testScans = [];
    window.quorvelBridge.listen("scan-running", ({ payload }) => window.testScans.push(payload));`);
  return driver;
}

// The deep-link events the page heard so far, once at least `count` have come (WAIT_MS at most).
async function heard(driver, count) {
  let events = [];
  await driver
    .wait(async () => {
      events = await driver.executeScript("return window.testHeard;");
      return events.length >= count;
    }, WAIT_MS)
    .catch(() => {});
  return events;
}

// When the process running `program` with `link` among its arguments was started, in ms since
// the epoch (to the kernel's tick).
function startedAt(link) {
  const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString());
  const boot = Number(/^btime (\d+)$/m.exec(readFileSync("/proc/stat", "latin1"))[1]);
  const pid = processWith(program, link);
  if (pid === null) throw new Error(`no process runs ${program} with ${link}`);
  const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (boot + Number(fields[19]) / ticks) * 1000;  // field 22, starttime
}

async function linkToTheRunningCopy() {
  const driver = await session([]);
  try {
    execFileSync("xdg-open", ["quorvel://open?tab=devices"], { stdio: "inherit", timeout: WAIT_MS });
    const events = await heard(driver, 1);
    assert.deepEqual(events.map(({ event, payload }) => ({ event, payload })), [{ event: "open-tab", payload: "devices" }]);
    console.log("xdg-open quorvel://open?tab=devices reached the running copy's page as open-tab");
  } finally {
    await endSession(driver);
  }
  await gone();
}

// The program launched by a link on an onboarded home: the interface itself hears the link's
// "open-tab" however long its start takes (the event waits for the page to listen), and shows
// the tab. The script listens to nothing here, so the event is the interface's; what it shows is looked at.
async function launchedByALink() {
  const code = join(home, "code");
  mkdirSync(code, { recursive: true });
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  const link = "quorvel://open?tab=worktrees";
  // No listener of the script's own: a held event goes to the first listener of its name, and
  // that must be the interface's.
  const driver = await session([link], { listen: false });
  try {
    const exec = startedAt(link);
    let view = null;
    await driver
      .wait(async () => {
        view = await driver.executeScript(`return document.querySelector("[data-view]")?.getAttribute("data-view") ?? null;`);
        return view === "worktrees" || view === "empty-worktrees";
      }, WAIT_MS)
      .catch(() => {
        throw new Error(`the link's tab never showed (the view: ${view})`);
      });
    console.log(`launched by ${link}: the ${view} view showed ${((Date.now() - exec) / 1000).toFixed(2)} s after the exec`);
  } finally {
    await endSession(driver);
  }
  await gone();
  // The next case starts from a data folder without a report.
  rmSync(data, { recursive: true, force: true });
}

// An onboarded home whose one scan folder holds a git repository, and a stand-in git first on
// the program's PATH that waits while the gate file exists, then runs the real git: a scan holds
// in it for as long as the test keeps the gate.
const gate = join(home, "git-gate");

function prepareScanningHome() {
  const code = join(home, "code");
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n");
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  writeFileSync(
    join(standins, "git"),
    `#!/bin/sh\n# Waits while the gate is closed, then is git.\nwhile [ -e '${gate}' ]; do sleep 0.1; done\nexec /usr/bin/git "$@"\n`,
  );
  chmodSync(join(standins, "git"), 0o755);
}

// The "scan-running" payloads the page heard, once `check` holds for them (WAIT_MS at most).
async function scansWhen(driver, what, check) {
  let runs = [];
  await driver
    .wait(async () => {
      runs = await driver.executeScript("return window.testScans;");
      return check(runs);
    }, WAIT_MS)
    .catch(() => {
      throw new Error(`never came: ${what} (scan-running heard: ${JSON.stringify(runs)})`);
    });
  return runs;
}

async function twentyLinksAtOnce() {
  prepareScanningHome();
  const driver = await session([]);
  try {
    // The page scans at start, as the home has no report yet: that scan ends first.
    await driver.wait(async () => (await invoke(driver, "last_report")).ok?.generated_at_ms != null, WAIT_MS);
    await scansWhen(driver, "the start's scan to end", (runs) => runs.length === 0 || runs.at(-1) === false);
    await sleep(1000);  // the page takes the report and lets its scan go
    await driver.executeScript("window.testHeard = []; window.testScans = [];");
    // The scan the links ask for holds in git, so every link, however late, comes while it runs.
    writeFileSync(gate, "");
    const started = Date.now();
    const ends = await Promise.all(
      Array.from({ length: 20 }, () => new Promise((resolve) => {
        spawn(program, ["quorvel://scan"], { stdio: "ignore" }).on("exit", (code) => resolve({ code, at: Date.now() }));
      })),
    );
    const took = Math.max(...ends.map(({ at }) => at)) - started;
    assert.deepEqual(ends.map(({ code }) => code), Array(20).fill(0));
    await scansWhen(driver, "a scan", (runs) => runs.includes(true));
    // Any link the running copy took after the first would have reached the page by now.
    await sleep(3000);
    rmSync(gate, { force: true });
    const runs = await scansWhen(driver, "the scan to end", (got) => got.at(-1) === false);
    const scans = runs.filter((running) => running === true).length;
    const asked = (await driver.executeScript("return window.testHeard;")).filter(({ event }) => event === "tray-scan").length;
    console.log(`twenty links at once: all ended within ${(took / 1000).toFixed(2)} s; ${asked} tray-scan, ${scans} scan(s)`);
    assert.equal(asked, 1, `twenty links within ${took} ms reached the page as ${asked} tray-scan events`);
    assert.equal(scans, 1, `twenty links within ${took} ms made ${scans} scans`);
  } finally {
    rmSync(gate, { force: true });
    await endSession(driver);
  }
  await gone();
}

async function main() {
  await gone();
  await linkToTheRunningCopy();
  await launchedByALink();
  await twentyLinksAtOnce();
}

runScript(main);
