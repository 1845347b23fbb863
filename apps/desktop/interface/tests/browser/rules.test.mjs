// The rules pane and the integrations pane in Chromium against the test host's real commands,
// after a real scan of a home holding an old build folder: a template's live count is what the
// real rule_matches finds, a new rule passes the program's check, "Turn on" reaches settings.json,
// "Link quorvel" makes the real link, and "Copy" sends the exact registration line.
import assert from "node:assert/strict";
import { chmodSync, linkSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { afterEach, beforeEach, describe, it } from "node:test";
import { hostProgram, startHostProcess } from "../../src/lib/store/testing/process.mjs";
import { call, CASE_LIMIT_MS, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY_MS = 86_400_000;

const cases = useCases();
let host;
let root;

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "quorvel-rules-"));
});
// The host runs from a folder of the case's own (see `started`), not through the rig: it is stopped
// here, before that folder goes.
afterEach(async () => {
  await host?.stop();
  host = undefined;
  rmSync(root, { recursive: true, force: true });
});

// Sets the times of `path` and everything under it to `at`, the folders after what they hold.
function age(path, at) {
  if (lstatSync(path).isDirectory()) for (const name of readdirSync(path)) age(join(path, name), at);
  utimesSync(path, at / 1000, at / 1000);
}

// A committed project whose ignored node_modules was last touched 200 days ago.
function oldProject(code) {
  const app = join(code, "app");
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, ".gitignore"), "node_modules\n");
  execFileSync("git", ["init", "-q", "-b", "main", app]);
  execFileSync("git", ["-C", app, "add", "."]);
  execFileSync("git", ["-C", app, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(500));
  writeFileSync(join(app, "node_modules", "left-pad", "package.json"), "{}");
  age(join(app, "node_modules"), Date.now() - 200 * DAY_MS);
}

// The host started from a folder that also holds a command-line tool beside it, as an installed
// program does, so the link can be made. A hard link keeps the program's own path in that folder.
async function started() {
  const program = hostProgram();
  assert.ok(program, "no test host: build quorvel-test-host or set QUORVEL_TEST_HOST");
  const bin = join(root, "debug");
  mkdirSync(bin);
  const copy = join(bin, "quorvel-test-host");
  linkSync(program, copy);
  writeFileSync(join(bin, "quorvel"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(bin, "quorvel"), 0o755);

  const home = join(root, "home");
  const code = join(home, "code");
  mkdirSync(code, { recursive: true });
  oldProject(code);
  const data = join(root, "data");
  mkdirSync(data);
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  host = await startHostProcess(copy, { home, data });
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.locator('[data-view="storage"]').waitFor();
  for (let i = 0; i < 600 && (await call(host, "last_report")) === null; i++) await new Promise((r) => setTimeout(r, 100));
  await page.locator("[data-part=topbar]").getByRole("button", { name: /^Settings/ }).click();
  await page.getByRole("dialog").waitFor();
  return { page, home, data, tool: join(bin, "quorvel") };
}

const onDisk = (data) => JSON.parse(readFileSync(join(data, "settings.json"), "utf8"));
const section = (page, name) => page.locator(".settings-nav").getByRole("button", { name, exact: true }).click();

async function eventually(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never came: ${what}`);
}

describe("rules on the real commands", () => {
  it("a template counts what rule_matches finds, passes the rule check, and Turn on reaches settings.json", limit, async () => {
    const { page, data } = await started();
    await section(page, "Automatic upkeep");
    const rules = page.getByRole("region", { name: "Rules" });
    await rules.getByText("Start with one of these").waitFor();
    await rules.getByRole("button", { name: /Old build folders/ }).click();
    await eventually(() => onDisk(data).rules?.length === 1, "the new rule on disk");
    const [rule] = onDisk(data).rules;
    assert.match(rule.id, /^r[0-9a-z]+$/);
    assert.deepEqual(rule.target, { kind: "artifacts", kinds: [] });

    // The card shows what the program's own matching finds in the real report. A folder's change
    // time can't be set back, so the 200-day-old node_modules is still too fresh for the rule.
    const found = await call(host, "rule_matches", { rule });
    assert.deepEqual(found, { items: 0, bytes: 0, ready: 0, ready_bytes: 0, review: 0 });
    await rules.locator(".rule-count", { hasText: "Now: Nothing right now" }).waitFor();
    const report = await call(host, "last_report");
    assert.ok(report.artifacts.some((a) => a.path.endsWith("/app/node_modules")), "the scan found the build folder");

    const before = Date.now();
    await rules.getByRole("radio", { name: "Do it by itself" }).click();
    await rules.getByText(/^Right now it would move nothing/).waitFor();
    await rules.getByRole("button", { name: "Turn on" }).click();
    await eventually(() => onDisk(data).rules[0].mode === "auto", "automatic mode on disk");
    const since = onDisk(data).rules[0].auto_since;
    assert.ok(since >= before - 1000 && since <= Date.now(), `auto_since ${since} is about now`);
  });
});

describe("integrations on the real commands", () => {
  it("Link quorvel makes the real link and Copy sends the exact Claude Code line", limit, async () => {
    const { page, home, tool } = await started();
    await section(page, "Agents and integrations");
    const pane = page.getByRole("region", { name: "Integrations" });
    await pane.getByText("Not linked yet").waitFor();
    await pane.getByRole("button", { name: "Link quorvel" }).click();
    await pane.getByText("Linked", { exact: true }).waitFor();
    const link = join(home, ".local/bin/quorvel");
    assert.equal(readlinkSync(link), tool);

    const row = pane.locator("[data-agent='Claude Code']");
    await row.getByRole("button", { name: "Copy" }).click();
    await row.getByRole("button", { name: "Copied" }).waitFor();
    await eventually(() => host.recorded().some((r) => r.command === "copy_text"), "the copy");
    assert.deepEqual(
      host.recorded().filter((r) => r.command === "copy_text"),
      [{ command: "copy_text", text: `claude mcp add --scope user quorvel -- ${link} mcp` }],
    );
  });
});
