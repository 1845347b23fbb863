// The rig's host: the environment it is given, the stand-ins it runs, what it records instead of
// reaching the desktop, the policy it reads, and that `kill()` leaves nothing running.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, alive, call, descendants, standinProgram, startHost } from "./rig.mjs";

// Only a stuck test takes this long.
const limit = { timeout: CASE_LIMIT_MS };

let work;
let host;
before(() => {
  work = mkdtempSync(join(tmpdir(), "quorvel-rig-"));
});
after(() => rmSync(work, { recursive: true, force: true }));
afterEach(async () => {
  await host?.kill();
  host = undefined;
});

let folders = 0;
// A folder of its own holding the test kit's stand-in as `git`.
function standinGit() {
  const program = standinProgram();
  assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  const dir = join(work, `bin-${++folders}`);
  mkdirSync(dir);
  copyFileSync(program, join(dir, "git"));
  chmodSync(join(dir, "git"), 0o755);
  return dir;
}

// A scan folder in `home` holding one git repository with a build output.
function codeFolder(home) {
  const app = join(home, "code", "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n");
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  return join(home, "code");
}

async function onboard(roots) {
  const settings = await call(host, "get_settings");
  return call(host, "save_settings", { settings: { ...settings, roots, onboarded: true } });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function until(check, what) {
  for (let i = 0; i < 1200; i++) {
    if (check()) return;
    await sleep(50);
  }
  assert.fail(`never came: ${what}`);
}

function environ(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean);
  return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]));
}

describe("the rig's host", () => {
  it("runs with the test's HOME and no XDG folder, whatever the test process has", limit, async () => {
    const saved = { XDG_DATA_HOME: process.env.XDG_DATA_HOME, XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME, HOME: process.env.HOME };
    Object.assign(process.env, { XDG_DATA_HOME: join(work, "elsewhere"), XDG_CONFIG_HOME: join(work, "elsewhere"), HOME: work });
    try {
      host = await startHost({ env: { HOME: "/root", QUORVEL_MARK: "1" } });
    } finally {
      for (const [name, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
    }
    const env = environ(host.pid);
    assert.equal(env.HOME, host.home);
    assert.equal(env.QUORVEL_MARK, "1");
    assert.deepEqual(Object.keys(env).filter((k) => k.startsWith("XDG_")), []);
    assert.ok(host.data.startsWith(host.home + "/"), host.data);
    await onboard([host.home]);
    assert.deepEqual(JSON.parse(readFileSync(join(host.data, "settings.json"), "utf8")).roots, [host.home]);
  });

  it("runs the stand-in git given on its path when it scans", limit, async () => {
    const log = join(work, "git.log");
    host = await startHost({ path: [standinGit()], env: { STANDIN_LOG: log } });
    await onboard([codeFolder(host.home)]);
    const report = await call(host, "start_scan", { readEmulators: false });
    assert.equal(typeof report.generated_at_ms, "number");
    // The devices stage asks whichever adb server runs on the machine, which may be another
    // test's stand-in, logging here: only git's runs are this test's.
    const runs = readFileSync(log, "utf8").split("\n").filter(Boolean);
    const git = runs.filter((line) => line.startsWith("git "));
    assert.ok(git.length > 0 && runs.every((line) => line.startsWith("git ") || line.startsWith("adb ")), runs.join("\n"));
  });

  it("records what copy_text and reveal received, after the program's own checks", limit, async () => {
    host = await startHost();
    const code = codeFolder(host.home);
    await onboard([code]);
    assert.equal(await call(host, "copy_text", { text: "cd 'it'\\''s' && claude --resume 1" }), null);
    await assert.rejects(call(host, "copy_text", { text: "" }), /Nothing to copy/);
    assert.equal(await call(host, "reveal", { path: code }), null);
    await assert.rejects(call(host, "reveal", { path: "/etc" }), /can only show what its last scan found/);
    assert.deepEqual(host.recorded(), [
      { command: "copy_text", text: "cd 'it'\\''s' && claude --resume 1" },
      { command: "reveal", path: code, shown: code },
    ]);
  });

  it("reads the organisation's policy under the given system root", limit, async () => {
    const root = join(work, "system");
    const policies = join(root, "etc/quorvel/policies/managed");
    mkdirSync(policies, { recursive: true, mode: 0o755 });
    writeFileSync(join(policies, "org.json"), '{"AllowPermanentDelete": false}', { mode: 0o644 });
    host = await startHost({ systemRoot: root });
    const policy = await call(host, "policy");
    assert.equal(policy.managed.allow_permanent_delete, false);
  });

  it("kill() leaves no process behind, not even a program the host started", limit, async () => {
    const log = join(work, "held-git.log");
    host = await startHost({ path: [standinGit()], env: { STANDIN_LOG: log, STANDIN_SLEEP_MS: "600000" } });
    await onboard([codeFolder(host.home)]);
    const scanning = call(host, "start_scan", { readEmulators: false }).catch(() => "ended");
    await until(() => {
      try {
        return readFileSync(log, "utf8").length > 0;
      } catch {
        return false;
      }
    }, "the scan's first git");
    const started = [host.pid, ...descendants([host.pid])];
    assert.ok(started.length > 1, "the held git runs below the host");
    const killed = host;
    host = undefined;
    await killed.kill();
    assert.equal(await scanning, "ended");
    await until(() => started.every((pid) => !alive(pid)), `${started.filter(alive)} to end`);
  });
});
