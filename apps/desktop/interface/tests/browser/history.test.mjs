// The history, result and search sheets and the notice bar in Chromium against the test host, on
// a real scan of a temporary home, its real journal and Trash.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { CASE_LIMIT_MS, call, pageUrl, standinProgram, useCases, age, gitProject, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;

const cases = useCases();
let host;
const extra = [];

afterEach(() => {
  for (const dir of extra.splice(0)) rmSync(dir, { recursive: true, force: true });
});

// A git project under `code` with an old node_modules; gives the node_modules path.
function project(code, name) {
  const dir = gitProject(code, name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(300) });
  age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
  return join(dir, "node_modules");
}

// Cleans `paths` (items of the last report) to the Trash through the real plan.
async function clean(paths) {
  const report = await call(host, "last_report");
  const lists = { artifacts: "artifact", scratch: "scratch", caches: "cache", leftovers: "leftover" };
  const items = Object.entries(lists).flatMap(([list, kind]) => (report[list] ?? []).map((i) => ({ path: i.path, kind })));
  const selection = paths.map((path) => {
    const item = items.find((i) => i.path === path);
    assert.ok(item, `not in the report: ${path}`);
    return { path, kind: item.kind, acknowledge_review: false };
  });
  const preview = await call(host, "preview_cleanup", { selection, disposal: "trash", base: null });
  const outcomes = await call(host, "execute_plan", { planId: preview.plan_id });
  assert.deepEqual(outcomes.map((o) => o.status), paths.map(() => "succeeded"));
  return outcomes;
}

async function openPage() {
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.waitForSelector(".tbar");
  return page;
}

async function openHistorySheet(page) {
  await page.getByRole("button", { name: "History" }).first().click();
  await page.locator(".hist-pop .btn", { hasText: "All history" }).click();
  await page.waitForSelector(".hist-sheet .hist-run");
}

const trashFiles = () => {
  const dir = join(host.home, ".local/share/Trash/files");
  return existsSync(dir) ? readdirSync(dir) : [];
};

async function waitFor(check, what, ms = 10_000) {
  for (let i = 0; i < ms / 50; i++) {
    if (await check()) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`waited in vain for ${what}`);
}

describe("the history after real clean-ups", () => {
  it("puts back, offers Put back all for what is left, deletes for good and lists only what is in the Trash", limit, async () => {
    host = await cases.startHost();
    const code = join(host.home, "code");
    const [alpha, beta, gamma] = ["alpha", "beta", "gamma"].map((n) => project(code, n));
    await onboard(host, [code]);
    await call(host, "start_scan", { readEmulators: false });
    await clean([alpha, beta]);
    await clean([gamma]);
    assert.equal(trashFiles().length, 3);

    const page = await openPage();
    await openHistorySheet(page);
    // The newest run (gamma alone) is open; open the run of two as well.
    const two = page.locator(".hist-sheet .hist-run", { hasText: "2 items" });
    await two.locator(".hist-run-open").click();
    const alphaRow = two.locator(".hist-item", { hasText: "alpha" });
    await alphaRow.hover();
    await alphaRow.getByRole("button", { name: "Put back" }).click();
    await waitFor(() => existsSync(alpha), "alpha to come back");
    await page.waitForSelector(".toast");
    assert.match(await page.locator(".toast").innerText(), /Put back node_modules in alpha/);
    await waitFor(async () => (await two.locator(".hist-item", { hasText: "alpha" }).innerText()).includes("Back in place"), "the row to read Back in place");
    // Put back all now takes beta only.
    await two.getByRole("button", { name: "Put back all" }).click();
    await waitFor(() => existsSync(beta), "beta to come back");
    assert.ok(existsSync(alpha));
    await waitFor(() => trashFiles().length === 1, "one entry left in the Trash");

    // The Trash filter lists gamma's run only; Delete all for good empties it.
    await page.locator(".hist-switch .seg-opt", { hasText: "In the Trash" }).click();
    await waitFor(async () => (await page.locator(".hist-sheet .hist-run").count()) === 1, "one run in the Trash");
    const box = page.locator(".hist-trash-box");
    await box.getByRole("button", { name: "Delete all for good" }).click();
    await box.getByRole("button", { name: /^Delete .* for good\?$/ }).click();
    await waitFor(() => trashFiles().length === 0, "the Trash entry to go");
    await page.waitForSelector(".hist-sheet .hist-empty");
    assert.equal(await page.locator(".hist-sheet .hist-empty").innerText(), "Nothing is in the Trash from Quorvel right now");
  });

  it("offers no permanent deletion when the organisation forbids it", limit, async () => {
    const systemRoot = mkdtempSync(join(tmpdir(), "quorvel-policy-"));
    extra.push(systemRoot);
    const folder = join(systemRoot, "etc/quorvel/policies/managed");
    mkdirSync(folder, { recursive: true });
    for (const d of ["", "etc", "etc/quorvel", "etc/quorvel/policies", "etc/quorvel/policies/managed"]) chmodSync(join(systemRoot, d), 0o755);
    writeFileSync(join(folder, "policy.json"), JSON.stringify({ AllowPermanentDelete: false }), { mode: 0o644 });
    host = await cases.startHost({ systemRoot });
    const code = join(host.home, "code");
    const alpha = project(code, "alpha");
    await onboard(host, [code]);
    await call(host, "start_scan", { readEmulators: false });
    await clean([alpha]);
    assert.equal((await call(host, "policy")).managed.allow_permanent_delete, false);

    const page = await openPage();
    await openHistorySheet(page);
    await page.locator(".hist-switch .seg-opt", { hasText: "In the Trash" }).click();
    const row = page.locator(".hist-item", { hasText: "alpha" });
    // The list of the earlier filter may still be leaving as the Trash's comes in.
    await waitFor(async () => (await row.count()) === 1, "the Trash's list alone");
    await row.hover();
    await row.getByRole("button", { name: "Put back" }).waitFor();
    assert.equal(await page.getByRole("button", { name: /Delete/ }).count(), 0);
  });

  it("the popover shows the six newest of seven runs", limit, async () => {
    host = await cases.startHost();
    const code = join(host.home, "code");
    const paths = Array.from({ length: 7 }, (_, i) => project(code, `p${i}`));
    await onboard(host, [code]);
    await call(host, "start_scan", { readEmulators: false });
    for (const path of paths) await clean([path]);

    const page = await openPage();
    await page.getByRole("button", { name: "History" }).first().click();
    await page.waitForSelector(".hist-pop .hist-run");
    assert.equal(await page.locator(".hist-pop .hist-run").count(), 6);
    assert.equal(await page.locator(".hist-pop-foot .btn").innerText(), "All history · 7");
  });
});

describe("the search sheet", () => {
  it("streams hits without a Finder button and copies a quoted resume command", limit, async () => {
    host = await cases.startHost();
    const folder = join(host.home, "my app");
    mkdirSync(folder, { recursive: true });
    const project = join(host.home, ".claude/projects/-my-app");
    mkdirSync(project, { recursive: true });
    const line = (sessionId, text) =>
      JSON.stringify({ type: "user", sessionId, cwd: folder, timestamp: new Date().toISOString(), message: { role: "user", content: text } });
    writeFileSync(join(project, "s1.jsonl"), [line("x; touch ~/p", "please fix the flaky needle test"), line("x; touch ~/p", "another needle here")].join("\n") + "\n");
    mkdirSync(join(folder, "node_modules/x"), { recursive: true });
    writeFileSync(join(folder, "package.json"), "{}");
    await onboard(host, [folder]);
    await call(host, "start_scan", { readEmulators: false });
    const page = await openPage();
    const called = [];
    page.on("request", (r) => {
      const m = /\/ipc\/main\/([^/?]+)/.exec(new URL(r.url()).pathname);
      if (m) called.push(m[1]);
    });
    // The Storage view's find bar hands its text to the search sheet.
    await page.getByRole("button", { name: /^Find/ }).click();
    await page.getByRole("textbox", { name: "Find" }).fill("needle");
    await page.getByRole("button", { name: "Search sessions" }).click();
    await page.waitForSelector(".search-sheet");
    const field = page.getByRole("searchbox", { name: "Search sessions" });
    await field.fill("needle");
    await page.waitForSelector(".search-hit");
    await waitFor(async () => (await page.locator(".search-hit").count()) === 2, "two hits");
    assert.equal(await page.locator(".search-hit").getByRole("button", { name: "Show in file manager" }).count(), 0);
    await page.locator(".search-hit").first().getByRole("button", { name: "Copy resume command" }).click();
    await waitFor(() => host.recorded().some((r) => r.command === "copy_text"), "the copied command");
    const copied = host.recorded().filter((r) => r.command === "copy_text").map((r) => r.text);
    assert.deepEqual(copied, [`cd '${folder}' && claude --resume 'x; touch ~/p'`]);
    // One character stops the search and clears the hits; closing the sheet stops it too.
    await field.fill("n");
    await waitFor(async () => (await page.locator(".search-hit").count()) === 0, "the hits to clear");
    assert.ok(called.includes("stop_search"));
    const before = called.filter((c) => c === "stop_search").length;
    await page.keyboard.press("Escape");
    await waitFor(() => called.filter((c) => c === "stop_search").length > before, "stop_search on close");
  });
});

describe("the notice bar", () => {
  it("a real scan of a folder it may not read gives the other notice with Scan again", limit, async () => {
    // CI runs as root: the host runs without the capabilities that read past permissions.
    const drop = "-dac_override,-dac_read_search";
    host = await cases.startHost({ wrap: ["setpriv", "--inh-caps", drop, "--bounding-set", drop, "--"] });
    const code = join(host.home, "code");
    const locked = join(code, "locked");
    mkdirSync(join(locked, "inside"), { recursive: true });
    chmodSync(locked, 0o000);
    try {
      await onboard(host, [code]);
      const report = await call(host, "start_scan", { readEmulators: false });
      assert.ok(report.issues.some((i) => i.includes(locked)), JSON.stringify(report.issues));
      const page = await openPage();
      const notice = page.locator('[data-notice="other"]');
      await notice.waitFor();
      assert.match((await notice.innerText()).replace(/\s+/g, " "), /1 folder could not be read\. It was skipped/);
      await notice.getByRole("button", { name: "Scan again" }).waitFor();
    } finally {
      chmodSync(locked, 0o755);
    }
  });

  for (const [name, issues, id, text] of [
    // Only macOS guards folders behind a setting: here a refusal is a folder that could not be
    // read, never a Full Disk Access notice.
    ["a refused Documents folder", (h) => [`cannot scan ${h}/Documents: Operation not permitted (os error 1)`], "other", /1 folder could not be read\. It was skipped/],
    ["agents' folders refused", (h) => [`cannot scan ${h}/.claude/projects: Operation not permitted (os error 1)`, `${h}/.codex: Operation not permitted (os error 1)`, `${h}/.codex: Operation not permitted (os error 1)`], "other", /2 folders could not be read\. They were skipped/],
    ["size-cache issues", (h) => [`size cache not saved: ${h}/.cache: No space left on device`], null, null],
  ]) {
    it(`held report issues: ${name}`, limit, async () => {
      // A real report of an empty scan, with the issues written into it.
      const home = mkdtempSync(join(tmpdir(), "quorvel-home-"));
      extra.push(home);
      host = await cases.startHost({ home });
      const code = join(home, "code");
      mkdirSync(code, { recursive: true });
      await onboard(host, [code]);
      const report = await call(host, "start_scan", { readEmulators: false });
      const file = join(mkdtempSync(join(tmpdir(), "quorvel-report-")), "report.json");
      extra.push(join(file, ".."));
      writeFileSync(file, JSON.stringify({ ...report, issues: issues(home) }));
      await host.kill();
      host = await cases.startHost({ home, report: file });
      const page = await openPage();
      await page.waitForSelector(".hero", { state: "attached" });
      if (id === null) {
        await page.waitForTimeout(500);
        assert.equal(await page.locator("[data-notice]").count(), 0);
        return;
      }
      const notice = page.locator(`[data-notice="${id}"]`);
      await notice.waitFor();
      assert.match((await notice.innerText()).replace(/\s+/g, " "), text);
    });
  }
});

describe("an interrupted clean-up", () => {
  it("the host killed mid-run: the notice counts the run, its panel puts back what is in the Trash and OK dismisses it", limit, async () => {
    const program = standinProgram();
    assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
    const home = mkdtempSync(join(tmpdir(), "quorvel-home-"));
    const kit = mkdtempSync(join(tmpdir(), "quorvel-kit-"));
    extra.push(home, kit);
    // The stand-in `claude` hangs in the purge itself (its dry run answers at once) and says when
    // it started.
    const started = join(kit, "started");
    const rules = join(kit, "rules");
    writeFileSync(rules, `claude\tpurge --yes -- *\t0\t\t\t600000\t\ttouch=${started}\n`);
    const bin = join(home, ".local/bin");
    mkdirSync(bin, { recursive: true });
    copyFileSync(program, join(bin, "claude"));
    chmodSync(join(bin, "claude"), 0o755);
    host = await cases.startHost({ home, env: { STANDIN_RULES: rules } });
    const code = join(home, "code");
    const alpha = project(code, "alpha");
    const beta = project(code, "beta");
    // Claude Code's history of a folder that is gone: the purge that hangs.
    const gone = join(code, "gone");
    const history = join(home, ".claude/projects", gone.replace(/[^A-Za-z0-9]/g, "-"));
    mkdirSync(history, { recursive: true });
    const line = { type: "user", cwd: gone, sessionId: "s1", timestamp: new Date().toISOString(), message: { role: "user", content: "hi" } };
    writeFileSync(join(history, "s1.jsonl"), JSON.stringify(line) + "\n");
    await onboard(host, [code]);
    await call(host, "start_scan", { readEmulators: false });

    // alpha goes to the Trash, the purge hangs, beta never starts.
    const selection = [
      { path: alpha, kind: "artifact", acknowledge_review: false },
      { path: gone, kind: "claude_project", acknowledge_review: true },
      { path: beta, kind: "artifact", acknowledge_review: false },
    ];
    const preview = await call(host, "preview_cleanup", { selection, disposal: "trash", base: null });
    assert.deepEqual(preview.actions.map((a) => a.path), [alpha, gone, beta], JSON.stringify(preview.excluded));
    const running = call(host, "execute_plan", { planId: preview.plan_id }).catch(() => "ended");
    await waitFor(() => existsSync(started), "the purge to start", 60_000);
    assert.ok(!existsSync(alpha) && existsSync(beta));
    await host.kill();
    assert.equal(await running, "ended");

    // Started again on the same home and data folder.
    host = await cases.startHost({ home });
    const page = await openPage();
    const notice = page.locator('[data-notice="interrupted"]');
    await notice.waitFor();
    // Until the history is loaded (a report taken after start-up drops it) the notice counts the
    // interrupted operations; showing the panel loads it, and the notice counts the run.
    const said = async () => (await notice.innerText()).replace(/\s+/g, " ");
    assert.match(await said(), /^The last cleanup was interrupted\. (2 items didn’t finish|1 of 3 items finished) Show$/);
    await notice.getByRole("button", { name: "Show" }).click();
    const panel = page.getByRole("dialog", { name: "The interrupted cleanup" });
    await panel.waitFor();
    assert.equal(await said(), "The last cleanup was interrupted. 1 of 3 items finished Hide");
    // The purge's folder was gone already: only beta stands in place.
    assert.equal(await panel.locator(".int-counts").innerText(), "1 in the Trash · 1 still in place");
    const label = async (name) => (await panel.locator(".hist-item", { hasText: name }).innerText()).replace(/\s+/g, " ");
    assert.match(await label("alpha"), /In the Trash/);
    assert.match(await label("gone"), /Didn’t finish/);
    assert.doesNotMatch(await label("gone"), /still in place/);
    assert.match(await label("beta"), /Not started · still in place/);
    assert.match(await panel.locator(".int-note").innerText(), /^Each move is all or nothing/);

    await panel.getByRole("button", { name: "Put back 1" }).click();
    await waitFor(() => existsSync(alpha), "alpha to come back");
    assert.deepEqual(trashFiles(), []);
    await panel.getByRole("button", { name: "OK" }).click();
    await notice.waitFor({ state: "detached" });
  });
});
