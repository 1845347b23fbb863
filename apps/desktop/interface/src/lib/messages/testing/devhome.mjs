// A generated developer home for tests against the program, and the few things done to it: git
// commands, files written, a process left running inside it.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

export {
  devhomeProgram as generatorProgram,
  generateHome,
  joinPath,
  removePath as removeDir,
  runGit as git,
} from "../../store/testing/process.mjs";

// Writes `text` to `path`, making its folders.
export function writeFile(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

export function exists(path) {
  return existsSync(path);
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
