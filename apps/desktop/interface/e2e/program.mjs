// What the end-to-end scripts share about the running program: a call through its page's bridge
// and whether it still holds its name on the session bus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { whileHeld } from "./waits.mjs";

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

// Waits for the program to let go of its bus name; fails when it still holds it.
export async function gone() {
  await whileHeld(programHolder);
  assert.ok(!programHolder(), "the program still holds its bus name");
}

// The id of a process running `program` with `arg` among its arguments; null when none does.
export function processWith(program, arg) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0");
    } catch {
      continue;
    }
    if (args[0] === program && args.includes(arg)) return Number(pid);
  }
  return null;
}
