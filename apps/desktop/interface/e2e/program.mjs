// What the end-to-end scripts share about the running program: a call through its page's bridge
// and whether it still holds its name on the session bus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { WAIT_MS, sleep, whileHeld } from "./waits.mjs";

// The script a new session's page answers true to once its bridge is there.
const BRIDGE_THERE = "return typeof window.quorvelBridge === 'object';";

// A session on `binary` started with "--automation" and `args` (the one thing the driver starts),
// once the driver has let go of the one before and `ready` (a script, or none) answers true on its
// page. A program that died under its session leaves the driver ending that session a little after
// the program is gone, and the driver holds one session at a time: its refusal comes with the new
// session's first use, so each try waits for the answer.
export async function startSession(binary, { args = [], ready = BRIDGE_THERE } = {}) {
  const caps = new Capabilities();
  caps.set("webkitgtk:browserOptions", { binary, args: ["--automation", ...args] });
  let driver;
  for (const end = Date.now() + WAIT_MS; !driver; ) {
    const asked = WebDriver.createSession(new Executor(new HttpClient(process.env.QUORVEL_E2E_DRIVER)), caps);
    try {
      await asked.getSession();
      driver = asked;
    } catch (e) {
      if (!/Maximum number of active sessions/.test(String(e)) || Date.now() > end) throw e;
      await sleep(100);
    }
  }
  if (ready === null) return driver;
  try {
    await driver.wait(() => driver.executeScript(ready), WAIT_MS, `the page never answered: ${ready}`);
  } catch (e) {
    await endSession(driver);
    throw e;
  }
  return driver;
}

// Calls `name` with `args` through the page's bridge: {ok: value} or {err: text}.
export function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.quorvelBridge.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
    name,
    args,
  );
}

// Whether a program holds the desktop program's bus name.
export function programHolder() {
  try {
    execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", "com.quorvel.desktop"],
      { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// Ends a WebDriver session. Closing its window ends the program once no clean-up or put-back
// holds or waits for the job slot. The driver may never answer the session's end once the program
// has gone by itself, so the program's end ends the wait too; a session and a program both still
// there after WAIT_MS fail the script, with where the program's threads stand.
export async function endSession(driver) {
  let ended = false;
  driver.quit().then(
    () => (ended = true),
    (e) => {
      console.error(`quit: ${e}`);
      ended = true;
    },
  );
  const programEnded = () => !programHolder() && !desktopRunning();
  // What ended the wait is kept, not asked again: a desktop program started meanwhile by someone
  // else on this machine is not this session's.
  let programGone = false;
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !ended && !(programGone = programEnded()); ) await sleep(100);
  if (!ended && !programGone) {
    showThreads();
    throw new Error(`the session did not end within ${WAIT_MS / 1000} s of closing its window`);
  }
}

// Waits for the program to let go of its bus name; fails when it still holds it.
export async function gone() {
  await whileHeld(programHolder);
  if (programHolder()) showThreads();
  assert.ok(!programHolder(), "the program still holds its bus name");
}

// Each process of the machine with its arguments, as [pid, args].
function* processes() {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      yield [Number(pid), readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0")];
    } catch {
      // ended meanwhile
    }
  }
}

// The id of a process running `program` with `arg` among its arguments; null when none does.
export function processWith(program, arg) {
  for (const [pid, args] of processes()) {
    if (args[0] === program && args.includes(arg)) return pid;
  }
  return null;
}

// Whether `path` is the desktop program.
export const isDesktop = (path) => /\/quorvel-desktop(-app)?$/.test(path);

// Whether a desktop program runs on the machine.
function desktopRunning() {
  for (const [, args] of processes()) if (isDesktop(args[0])) return true;
  return false;
}

// Prints where each thread of the desktop program stands, for a script about to fail because
// the program never did what it waited for. Needs gdb; says so when it is missing.
export function showThreads() {
  for (const [pid, args] of processes()) {
    if (!isDesktop(args[0])) continue;
    console.error(`--- threads of ${args.join(" ").trim()} (${pid})`);
    try {
      const out = execFileSync("gdb", ["-p", String(pid), "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt 20"],
        { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 60_000 });
      console.error(out.split("\n").filter((l) => /^(Thread|#)/.test(l)).join("\n"));
    } catch (e) {
      console.error(`gdb: ${e.message}`);
    }
  }
}

// Writes the picture of the window `driver` shows to `path`, checking it is a PNG.
export async function savePicture(driver, path) {
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  writeFileSync(path, png);
}

// Runs a script's `main` and exits at once when it ends: a driver that never answered the
// session's end must not keep the script alive.
export function runScript(main) {
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(e?.stack ?? String(e));
      process.exit(1);
    },
  );
}
