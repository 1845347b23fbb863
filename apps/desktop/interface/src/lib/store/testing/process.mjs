// The test host as a real process, for the store's tests in Node and the browser rig
// (tests/browser/rig.mjs), and the few file operations those tests need.
//
// The host's environment is built, not inherited: PATH (the given stand-in folders first, then
// this process's), HOME always the test's home, the sanitizers' options, and what `env` adds. No
// XDG_* folder is passed on, so everything the host keeps (its data folder, the Trash) lies in
// the test's home. What `copy_text` and `reveal` receive is recorded (`recorded()`) instead of
// reaching the clipboard or the file manager.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const checkout = resolve(here, "../../../../../../..");

// The host program: $QUORVEL_TEST_HOST, else the debug build of this checkout; null when neither is there.
// Whether cases that need `what` (the test host, gen_devhome) are left out: only outside the
// suite. The suite's run (QUORVEL_SUITE set, as CTest does) that lacks one fails instead, so a
// build that lost a program never passes by skipping what it can't run.
export function skipWithout(missing, what) {
  if (!missing) return false;
  if (process.env.QUORVEL_SUITE) throw new Error(`the suite's run lacks ${what}`);
  return true;
}

export function hostProgram() {
  const path = process.env.QUORVEL_TEST_HOST || join(checkout, "build/test/apps/desktop/quorvel-test-host");
  return existsSync(path) ? path : null;
}

// The test kit's compiled stand-in (it logs its runs to $STANDIN_LOG, sleeps $STANDIN_SLEEP_MS):
// $QUORVEL_STANDIN, else the debug build's; null when neither is there.
export function standinProgram() {
  const path = process.env.QUORVEL_STANDIN || join(checkout, "build/test/libs/quorvel-core/quorvel-standin");
  return existsSync(path) ? path : null;
}

// Variables a sanitized build needs to behave as the test run asks; nothing else is inherited.
const PASSED_ON = ["UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"];

// The host's environment: see the header.
export function hostEnvironment(home, { env = {}, path = [] } = {}) {
  const built = {};
  for (const name of PASSED_ON) if (process.env[name] !== undefined) built[name] = process.env[name];
  // A host killed or stopped by a test has no leaks to report.
  built.ASAN_OPTIONS = "detect_leaks=0";
  built.PATH = [...path, process.env.PATH || "/usr/bin:/bin"].join(delimiter);
  return { ...built, ...env, HOME: home };
}

// Starts `program` on a home of its own (or `home`, which stays the caller's) and resolves once
// it listens. Options: `report` a report file the host holds until its first scan (only
// `last_report` answers with it: a test that previews or cleans scans a real home), `data` its
// data folder (else the one in its home), `home`, `env`, `path` (stand-in folders put first on
// PATH), `systemRoot` (the folder it reads the organisation's policy under), `wrap` (a command and
// its arguments the host is started under, such as `setpriv` with fewer capabilities),
// `trashPauseMs` (how long each move to the Trash waits before its rename).
// Gives {origin, token, home, data, pid, recorded(), kill(), stop()}.
export async function startHostProcess(program, options = {}) {
  const root = mkdtempSync(join(tmpdir(), "quorvel-host-"));
  const home = options.home ?? join(root, "home");
  mkdirSync(home, { recursive: true });
  const data = options.data ?? join(home, ".local/share/quorvel");
  const record = join(root, "record.jsonl");
  const args = ["--home", home, "--data", data, "--record", record];
  if (options.report) args.push("--report", options.report);
  if (options.systemRoot) args.push("--system-root", options.systemRoot);
  if (options.trashPauseMs) args.push("--trash-pause-ms", String(options.trashPauseMs));
  const [first, ...before] = options.wrap ?? [];
  const child = spawn(first ?? program, first ? [...before, program, ...args] : args, { stdio: ["ignore", "pipe", "inherit"], env: hostEnvironment(home, options) });
  const exited = new Promise((done) => child.once("exit", done));
  // A run that ends early (a failed assertion, a time-out) or never ends the host leaves neither
  // the host nor its folder behind.
  const orphan = () => {
    child.kill("SIGKILL");
    try {
      rmSync(root, { recursive: true, force: true });
    } catch {
      // The host may still be writing as it dies: its folder stays in the temporary folder.
    }
  };
  process.once("exit", orphan);
  const cleanUp = () => {
    process.removeListener("exit", orphan);
    rmSync(root, { recursive: true, force: true });
  };
  // The host ends once: a second kill() or stop() waits for the first and signals nothing, so it
  // never reaches a process that has since taken the host's id.
  let ending = null;
  let listening;
  try {
    listening = await firstLine(child);
  } catch (e) {
    child.kill("SIGKILL");
    await exited;
    cleanUp();
    throw e;
  }
  return {
    ...listening,
    home,
    data,
    pid: child.pid,
    // What `copy_text` and `reveal` received so far, in order.
    recorded() {
      if (!existsSync(record)) return [];
      return readFileSync(record, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
    },
    // Ends the host at once, with every process it started (they run in sessions of their
    // own, out of its reach), then removes its files.
    kill() {
      ending ??= (async () => {
        // Stopped first, so that nothing starts another process between the listing and the kill.
        let tree = [];
        for (;;) {
          const now = [child.pid, ...descendants([child.pid])];
          for (const pid of now) signal(pid, "SIGSTOP");
          if (now.every((pid) => tree.includes(pid))) break;
          tree = now;
        }
        for (const pid of tree) signal(pid, "SIGKILL");
        await exited;
        cleanUp();
      })();
      return ending;
    },
    // Asks the host to stop, as a signal from the system would, then removes its files.
    stop() {
      ending ??= (async () => {
        child.kill("SIGTERM");
        await exited;
        cleanUp();
      })();
      return ending;
    },
  };
}

function firstLine(child) {
  return new Promise((done, fail) => {
    let out = "";
    child.once("error", fail);
    child.once("exit", (code) => fail(new Error(`the test host ended (${code}) before it listened: ${out}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const line = out.split("\n")[0];
      if (!out.includes("\n")) return;
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+) token (\S+)$/.exec(line);
      if (m) done({ origin: m[1], token: m[2] });
      else fail(new Error(`the test host said: ${line}`));
    });
  });
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}

// The parent and state of a process from /proc; null when it is gone.
function processStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state: fields[0], ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}

// Whether `pid` still runs (a zombie no longer does).
export function alive(pid) {
  const stat = processStat(pid);
  return stat !== null && stat.state !== "Z";
}

// Every process below `pids`, children before their own children.
export function descendants(pids) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = processStat(entry);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(Number(entry));
  }
  const out = [];
  const queue = [...pids];
  while (queue.length > 0) {
    for (const c of children.get(queue.shift()) ?? []) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

export function joinPath(...parts) {
  return join(...parts);
}

export function makeDir(path) {
  mkdirSync(path, { recursive: true });
}

export function writeText(path, text) {
  writeFileSync(path, text);
}

export function readText(path) {
  return readFileSync(path, "utf8");
}

// Runs git in `cwd` with a fixed author and no user or system configuration; gives its output,
// throws when it fails.
export function runGit(cwd, ...args) {
  const env = { PATH: process.env.PATH || "/usr/bin:/bin", HOME: cwd, GIT_CONFIG_NOSYSTEM: "1" };
  return execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@example.com", ...args], {
    cwd,
    env,
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  });
}

export function movePath(from, to) {
  renameSync(from, to);
}

// Removes a file or a folder with everything in it; nothing when it is not there.
export function removePath(path) {
  rmSync(path, { recursive: true, force: true });
}

// The program that writes a generated developer home (gen_devhome DIR --seed N --scale S):
// $QUORVEL_GEN_DEVHOME, else the debug build's; null when neither is there.
export function devhomeProgram() {
  const path = process.env.QUORVEL_GEN_DEVHOME || join(checkout, "build/test/bench/devhome/gen_devhome");
  return existsSync(path) ? path : null;
}

// Writes a developer home with `program` into a new temporary folder at `scale`, and gives its
// manifest (devhome.json: `home`, `roots`, `artifacts`, ...) with `remove()` to delete it all.
export async function generateHome(program, { scale = 0.01, seed = 1 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quorvel-devhome-"));
  const child = spawn(program, [dir, "--seed", String(seed), "--scale", String(scale)], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk.toString()));
  const code = await new Promise((done, fail) => {
    child.once("error", fail);
    child.once("exit", done);
  });
  if (code !== 0) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`gen_devhome ended with ${code}: ${errors}`);
  }
  const manifest = JSON.parse(readFileSync(join(dir, "devhome.json"), "utf8"));
  return { ...manifest, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
