// The test host as a real process on a temporary home and data folder, and the few file
// operations the store's host tests need.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The host program: $QUORVEL_TEST_HOST, else the debug build of this checkout; null when neither is there.
export function hostProgram() {
  const here = fileURLToPath(new URL(".", import.meta.url));
  const path = process.env.QUORVEL_TEST_HOST || resolve(here, "../../../../../../../build/test/apps/desktop/quorvel-test-host");
  return existsSync(path) ? path : null;
}

export async function startHostProcess(program) {
  const root = mkdtempSync(join(tmpdir(), "quorvel-store-"));
  const home = join(root, "home");
  const data = join(root, "data");
  mkdirSync(home);
  const child = spawn(program, ["--home", home, "--data", data], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
  });
  const { origin, token } = await listening(child);
  return {
    origin,
    token,
    home,
    data,
    async stop() {
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      await ended;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function listening(child) {
  return new Promise((done, fail) => {
    let out = "";
    child.once("exit", (code) => fail(new Error(`the test host ended (${code}) before it listened: ${out}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk.toString();
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+) token (\S+)/.exec(out);
      if (m) done({ origin: m[1], token: m[2] });
    });
  });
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
