// Deep links as the program's page hears them, driven through WebKitWebDriver:
//   - a link opened with xdg-open while the program runs reaches the running copy, whose page
//     hears "open-tab" with the tab's name;
//   - the program launched by a link: its page hears "tray-scan" about 3 s after the setup step,
//     timed from the program's exec, which comes before the setup;
//   - twenty launches by quorvel://scan at once, as a user clicking a link over and over: each
//     hands its link to the running copy and ends with 0, soon enough that the page hears one
//     "tray-scan" (on a machine too busy for that, one for each quiet time they took at most).
//
// Needs QUORVEL_E2E_DRIVER (the driver's address) and QUORVEL_E2E_PROGRAM (the program to start),
// a session bus, and xdg-open set to start the program for quorvel: links. Exits 1 with the
// failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { WAIT_MS, sleep, whileHeld } from "./waits.mjs";
import { gone, processWith, programHolder } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
assert.ok(driverUrl && program, "QUORVEL_E2E_DRIVER and _PROGRAM are needed");

async function session(args) {
  const caps = new Capabilities();
  caps.set("webkitgtk:browserOptions", { binary: program, args: ["--automation", ...args] });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(driverUrl)), caps);
  await driver.wait(() => driver.executeScript("return typeof window.quorvelBridge === 'object';"), WAIT_MS);
  // The deep-link events the page hears from now on, each with the time it came.
  await driver.executeScript(`
    window.testHeard = [];
    for (const name of ["tray-scan", "tray-clean", "open-tab"]) {
      window.quorvelBridge.listen(name, ({ event, payload }) => window.testHeard.push({ event, payload, at: Date.now() }));
    }`);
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
    await driver.quit().catch((e) => console.error(`quit: ${e}`));
  }
  await gone();
}

async function launchedByALink() {
  const link = "quorvel://scan";
  const driver = await session([link]);
  try {
    const exec = startedAt(link);
    const events = await heard(driver, 1);
    assert.deepEqual(events.map(({ event, payload }) => ({ event, payload })), [{ event: "tray-scan", payload: null }]);
    const after = (events[0].at - exec) / 1000;
    // The setup comes after the exec, so the 3 s wait after it can't end sooner than this.
    assert.ok(after >= 2.9, `tray-scan came ${after.toFixed(2)} s after the exec`);
    assert.ok(after < 60, `tray-scan came ${after.toFixed(2)} s after the exec`);
    console.log(`launched by ${link}: tray-scan came ${after.toFixed(2)} s after the exec`);
  } finally {
    await driver.quit().catch((e) => console.error(`quit: ${e}`));
  }
  await gone();
}

// The quiet time after an accepted link, in which the program drops later ones.
const QUIET_MS = 2000;

async function twentyLinksAtOnce() {
  const driver = await session([]);
  try {
    const started = Date.now();
    const ends = await Promise.all(
      Array.from({ length: 20 }, () => new Promise((resolve) => {
        spawn(program, ["quorvel://scan"], { stdio: "ignore" }).on("exit", (code) => resolve({ code, at: Date.now() }));
      })),
    );
    assert.deepEqual(ends.map(({ code }) => code), Array(20).fill(0));
    await heard(driver, 1);
    // Any link accepted after the first would have reached the page by now.
    await sleep(5000);
    const scans = (await driver.executeScript("return window.testHeard;")).filter(({ event }) => event === "tray-scan");
    // A launch hands its link over between its start and its end, so the time the last one took
    // bounds the spread of the links. Twenty launches on an idle machine end within the quiet
    // time: one scan. A machine too busy to run twenty programs in that time (a sanitizer build
    // beside other work) may see one scan per quiet time they took, never more.
    const took = Math.max(...ends.map(({ at }) => at)) - started;
    const most = took < QUIET_MS ? 1 : Math.floor((took + 1000) / QUIET_MS) + 1;
    console.log(`twenty links at once: all ended within ${(took / 1000).toFixed(2)} s, ${scans.length} scan(s)`);
    assert.ok(scans.length >= 1 && scans.length <= most, `twenty links within ${took} ms reached the page as ${scans.length} scans`);
  } finally {
    await driver.quit().catch((e) => console.error(`quit: ${e}`));
  }
  await gone();
}

async function main() {
  await gone();
  await linkToTheRunningCopy();
  await launchedByALink();
  await twentyLinksAtOnce();
}

main().catch((e) => {
  console.error(e?.stack ?? String(e));
  process.exit(1);
});
