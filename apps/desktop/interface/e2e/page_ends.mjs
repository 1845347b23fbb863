// The page's web process ends (killed, as the out-of-memory killer picks the largest process)
// while a clean-up of many folders runs, driven through WebKitWebDriver on an onboarded home
// whose one scan folder holds many git repositories, each with a build output:
//   - the program lives on and keeps its bus name;
//   - a new web process serves the page within seconds;
//   - the clean-up runs to its end: every folder is gone and the journal holds every action,
//     finished, in one batch, and passes its integrity check.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and HOME (set by webdriver.sh), a session bus
// and sqlite3. Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const home = process.env.HOME;
assert.ok(driverUrl && program && home, "QUORVEL_E2E_DRIVER, _PROGRAM and HOME are needed");

const WAIT_MS = 180_000;
// A new web process serves the page within this long of the old one's end.
const BACK_WITHIN_MS = 20_000;
const REPOSITORIES = 120;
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
    execFileSync("/usr/bin/git", ["init", "-q", app]);
  }
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
}

function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.quorvelBridge.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
    name,
    args,
  );
}

async function ok(driver, name, args = {}) {
  const got = await invoke(driver, name, args);
  assert.equal(got.err, undefined, `${name} failed: ${got.err}`);
  return got.ok;
}

function programHolder() {
  try {
    execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "com.quorvel.desktop"],
      { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// The process of the program the driver started, and its web process.
function programPid() {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0");
    } catch {
      continue;
    }
    if (args[0] === program && args.includes("--automation")) return Number(pid);
  }
  throw new Error(`no process runs ${program}`);
}

function webProcess(parent) {
  try {
    return Number(execFileSync("pgrep", ["-P", String(parent), "-f", "WebKitWebProcess"], { encoding: "utf8" }).split("\n")[0]);
  } catch {
    return null;
  }
}

const left = () => outputs().filter((o) => existsSync(o)).length;

// Whether the page answers through its bridge; false while it has none.
async function pageServed(driver) {
  try {
    return await driver.executeScript("return typeof window.quorvelBridge === 'object';");
  } catch {
    return false;
  }
}

async function main() {
  prepareHome();
  const caps = new Capabilities();
  caps.set("webkitgtk:browserOptions", { binary: program, args: ["--automation"] });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(driverUrl)), caps);
  try {
    await driver.wait(() => pageServed(driver), WAIT_MS);
    // The onboarded home scans at start; the report lists every build output.
    let report = null;
    await driver.wait(async () => {
      report = await ok(driver, "last_report");
      return report !== null && report.artifacts.length >= REPOSITORIES;
    }, WAIT_MS);
    const selection = report.artifacts.map((a) => ({ path: a.path, kind: a.kind, acknowledge_review: true }));
    const preview = await ok(driver, "preview_cleanup", { selection, disposal: "delete", base: null });
    assert.equal(preview.actions.length, REPOSITORIES, `the plan: ${JSON.stringify(preview.excluded)}`);

    const pid = programPid();
    const page = webProcess(pid);
    assert.ok(page, "the page has a web process");
    await driver.executeScript(`window.quorvelBridge.invoke("execute_plan", { planId: ${preview.plan_id} }); return true;`);
    while (left() === REPOSITORIES) await sleep(10);
    process.kill(page, "SIGKILL");
    const killedAt = Date.now();
    const leftAtKill = left();
    console.log(`the web process was killed with ${leftAtKill} of ${REPOSITORIES} folders left`);
    assert.ok(leftAtKill > 0, "the clean-up ended before the kill: too few folders to show anything");

    while (Date.now() - killedAt < BACK_WITHIN_MS) {
      const next = webProcess(pid);
      if (next && next !== page && (await pageServed(driver))) break;
      await sleep(100);
    }
    const back = Date.now() - killedAt;
    assert.ok(back < BACK_WITHIN_MS, `no new web process served the page within ${BACK_WITHIN_MS} ms`);
    console.log(`a new web process served the page ${back} ms after the kill`);
    process.kill(pid, 0);
    assert.ok(programHolder(), "the program let its bus name go");

    await driver.wait(async () => left() === 0, WAIT_MS).catch(() => {
      throw new Error(`the clean-up stopped with ${left()} folders left`);
    });
    let batch = [];
    await driver.wait(async () => {
      const history = await ok(driver, "history", { limit: 1000 });
      batch = history.filter((e) => e.kind !== undefined && outputs().includes(e.target));
      return batch.length === REPOSITORIES && batch.every((e) => e.status === "succeeded");
    }, 30_000).catch(() => {
      throw new Error(`the journal holds ${batch.length} actions: ${JSON.stringify(batch.map((e) => e.status))}`);
    });
    assert.equal(new Set(batch.map((e) => e.batch)).size, 1, "one batch");
    const integrity = execFileSync("sqlite3", [join(data, "state.sqlite"), "PRAGMA integrity_check;"], { encoding: "utf8" }).trim();
    assert.equal(integrity, "ok");
    console.log(`the clean-up ran to its end: ${REPOSITORIES} folders gone, each journalled as succeeded, the journal whole`);
  } finally {
    await driver.quit().catch((e) => console.error(`quit: ${e}`));
  }
}

main().catch((e) => {
  console.error(e?.stack ?? String(e));
  process.exit(1);
});
