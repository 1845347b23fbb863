// A generated developer home for tests against the program, and the few things done to it: git
// commands, files written, a process left running inside it.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const checkout = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../../../../..");

// The home generator: $QUORVEL_GEN_DEVHOME, else the debug build's; null when neither is there.
export function generatorProgram() {
  const path = process.env.QUORVEL_GEN_DEVHOME || join(checkout, "build/test/bench/devhome/gen_devhome");
  return existsSync(path) ? path : null;
}

// Generates a home with `program` in a new temporary folder; gives the folder and the manifest.
export function generateHome(program, { seed = 1, scale = 0.01 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "quorvel-devhome-"));
  execFileSync(program, [join(dir, "gen"), "--seed", String(seed), "--scale", String(scale)], { stdio: "ignore" });
  return { dir, manifest: JSON.parse(readFileSync(join(dir, "gen", "devhome.json"), "utf8")) };
}

// Runs git in `cwd` as a test author; gives its output, throws when it fails.
export function git(cwd, ...args) {
  return execFileSync("git", ["-c", "user.name=Test", "-c", "user.email=test@example.com", ...args], {
    cwd,
    encoding: "utf8",
  });
}

// Writes `text` to `path`, making its folders.
export function writeFile(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

export function exists(path) {
  return existsSync(path);
}

export function removeDir(path) {
  rmSync(path, { recursive: true, force: true });
}

export function joinPath(...parts) {
  return join(...parts);
}

// Starts `sleep` with `cwd` as its working folder; gives its pid and a way to end it.
export function sleepIn(cwd) {
  const child = spawn("sleep", ["600"], { cwd, stdio: "ignore" });
  const orphan = () => child.kill("SIGKILL");
  process.once("exit", orphan);
  return {
    pid: child.pid,
    kill() {
      process.removeListener("exit", orphan);
      child.kill("SIGKILL");
    },
  };
}
