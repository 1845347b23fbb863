// The Sessions view in Chromium against the test host, after a real scan of a temporary home with
// small Claude Code transcripts: for a folder that exists (with priced tokens), one a running
// session works in, one that was deleted and one that was deleted but may have moved. The test
// kit's stand-in stands in for `claude` in the home's .local/bin, and as the running session.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { CASE_LIMIT_MS, confirmCleanupSheet, pageUrl, standinProgram, useCases, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases();
let host;
let running;

afterEach(() => {
  running?.kill("SIGKILL");
  running = undefined;
});

const historyOf = (home, folder) => join(home, ".claude/projects", folder.replace(/[^A-Za-z0-9]/g, "-"));

// A transcript of one session Claude Code ran in `folder`, with `more` lines after the first.
function transcript(home, folder, id, more = []) {
  const dir = historyOf(home, folder);
  mkdirSync(dir, { recursive: true });
  const line = { type: "user", cwd: folder, sessionId: id, timestamp: new Date().toISOString(), message: { role: "user", content: "hello" } };
  writeFileSync(join(dir, `${id}.jsonl`), [line, ...more].map((l) => JSON.stringify(l) + "\n").join(""));
}

// An answer of claude-sonnet-4-5 that used a million input and 100,000 output tokens: at $3 and
// $15 per million, $4.50.
function pricedAnswer(folder, id) {
  const usage = { input_tokens: 1_000_000, output_tokens: 100_000 };
  const message = { role: "assistant", id: "msg-1", model: "claude-sonnet-4-5", usage, content: [{ type: "text", text: "done" }] };
  return { type: "assistant", cwd: folder, sessionId: id, requestId: "req-1", timestamp: new Date().toISOString(), message };
}

async function devHome(log) {
  const program = standinProgram();
  assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  host = await cases.startHost({ env: { STANDIN_LOG: log } });
  const bin = join(host.home, ".local/bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(program, join(bin, "claude"));
  chmodSync(join(bin, "claude"), 0o755);
  const code = join(host.home, "code");
  const live = join(code, "live");
  const busy = join(code, "busy");
  const gone = join(code, "gone");
  // Deleted from code/old; one folder of that name is still under the scan folder.
  const moved = join(code, "old", "moved-app");
  const movedTo = join(code, "new", "moved-app");
  for (const dir of [live, busy, movedTo]) mkdirSync(dir, { recursive: true });
  const liveId = "11111111-1111-4111-8111-111111111111";
  transcript(host.home, live, liveId, [pricedAnswer(live, liveId)]);
  transcript(host.home, gone, "22222222-2222-4222-8222-222222222222");
  transcript(host.home, moved, "33333333-3333-4333-8333-333333333333");
  const busyId = "44444444-4444-4444-8444-444444444444";
  transcript(host.home, busy, busyId);
  // A session that runs now in `busy`: a live process and Claude Code's record of it.
  running = spawn(join(bin, "claude"), [], { cwd: busy, env: { STANDIN_SLEEP_MS: "600000" }, stdio: "ignore" });
  const sessions = join(host.home, ".claude/sessions");
  mkdirSync(sessions, { recursive: true });
  writeFileSync(join(sessions, `${running.pid}.json`), JSON.stringify({ pid: running.pid, sessionId: busyId, cwd: busy, startedAt: Date.now() }));
  await onboard(host, [code]);
  return { live, busy, gone, moved, movedTo };
}

describe("the Sessions view after a real scan", () => {
  it("prices the tokens, keeps a running project, archives one and purges the gone folder but not the moved one", limit, async () => {
    const log = join(process.env.TMPDIR ?? "/tmp", `quorvel-sessions-${process.pid}.log`);
    const { live, busy, gone, moved, movedTo } = await devHome(log);
    const context = await cases.newContext(host);
    const page = await context.newPage();
    await page.goto(pageUrl(host));
    await page.click(".tabs button[role=tab]:nth-of-type(3)");
    await page.waitForSelector(".content[data-view=sessions] .ss-row");
    const rows = () => page.$$eval(".ss-row", (all) => all.map((r) => r.getAttribute("data-folder")));
    const row = (folder) => page.locator(`.ss-row[data-folder="${folder}"]`);
    const flat = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
    assert.deepEqual((await rows()).sort(), [busy, live].sort());

    // The usage line and the row's cost: what the price table gives for the fixture's tokens.
    await page.waitForSelector(".ss-usage");
    assert.match(await flat(page.locator(".ss-usage")), /^About \$4\.50 in API value \$4\.50 in the last 30 days estimate$/);
    assert.match(await flat(row(live).locator(".ss-ctx")), /≈ \$4\.50$/);

    // The running project: the word instead of Purge, and its menu says why.
    assert.equal(await row(busy).locator(".ss-btn").count(), 0);
    assert.equal(await flat(row(busy).locator(".ss-word")), "running");
    await row(busy).locator(".ss-more").click();
    const held = page.getByRole("menuitem", { name: "Running, so it can’t be purged" });
    assert.ok(await held.isDisabled());
    assert.equal(await page.getByRole("menuitem", { name: "Archive conversations…" }).count(), 0);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".cmenu", { state: "detached" });

    // Archive conversations… of the existing one: an archive in the data folder, the transcript
    // in the Trash.
    await row(live).locator(".ss-more").click();
    await page.getByRole("menuitem", { name: "Archive conversations…" }).click();
    // The quiet scan after it drops every plan when it ends, so the purge below waits for it.
    const rescanned = page.waitForResponse((r) => r.url().endsWith("/start_scan"));
    await confirmCleanupSheet(page);
    await page.waitForFunction(() => /^Archived live\. Put it back from History\./.test(document.querySelector(".toast")?.textContent ?? ""));
    const archives = readdirSync(host.data, { recursive: true }).filter((f) => String(f).endsWith(".tar.gz"));
    assert.equal(archives.length, 1, readdirSync(host.data, { recursive: true }).join(", "));
    assert.ok(!existsSync(join(historyOf(host.home, live), "11111111-1111-4111-8111-111111111111.jsonl")));
    const trashed = readdirSync(join(host.home, ".local/share/Trash/files"));
    assert.equal(trashed.length, 1, trashed.join(", "));

    await rescanned;

    // Gone folders: the one that may have moved comes first and is left out of the dock's purge.
    await page.click(".ss-which button[role=tab]:nth-of-type(2)");
    await page.waitForSelector(`.ss-row[data-folder="${gone}"]`);
    assert.deepEqual(await rows(), [moved, gone]);
    assert.match(await flat(row(moved).locator(".ss-ctx")), /^may have moved to .*moved-app · left out of Purge all$/);
    assert.equal(await page.textContent(".dock-count"), "1 gone folder");
    assert.match(await page.textContent(".dock-caption"), / · 1 that may have moved is left out$/);
    await row(moved).locator(".ss-more").click();
    await page.getByRole("menuitem", { name: "Show where it may have moved" }).click();
    await page.waitForFunction(() => !document.querySelector(".cmenu"));
    assert.deepEqual(host.recorded().at(-1), { command: "reveal", path: movedTo, shown: movedTo });

    // The dock's Purge opens the clean-up sheet for the gone folder, which checks it again.
    await page.click(".dock-btn");
    await page.waitForSelector(".cl.cl-purge");
    assert.match(await page.textContent(".cl.cl-purge"), /Checking 1 folder again/);

    // A purge is always a review: the plan leaves the folder out until it is included.
    const sheet = ".cl.cl-purge[data-phase=confirm]";
    await page.waitForSelector(sheet, { timeout: 15_000 });
    assert.equal(await page.textContent(`${sheet} .cl-title`), "Look at this first");
    assert.equal(await page.locator(`${sheet} .cl-list .cl-row`).count(), 0);
    assert.match(await page.textContent(`${sheet} .cl-out`), /Runs claude purge/);
    await page.click(`${sheet} .cl-out .cl-ack`);
    await page.waitForSelector(`${sheet} .cl-list .cl-row`, { timeout: 15_000 });
    const hold = page.locator(".cl-foot .btn.hold:not([disabled])");
    await hold.waitFor({ timeout: 15_000 });
    // Held, the purge runs claude on the folder.
    assert.equal(await hold.innerText(), "Hold to purge");
    const box = await hold.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(".cl", { state: "detached", timeout: 5000 });
    await page.mouse.up();
    // The archive's toast may still be showing: the purge's is the one that names it.
    await page.locator(".toast", { hasText: /^Purged gone/ }).waitFor({ timeout: 15_000 });
    assert.match(await page.textContent(".toast"), /^Purged gone · 4 KB freed/);
    const runs = readFileSync(log, "utf8").trim().split("\n");
    assert.ok(runs.includes(`claude purge --dry-run -- ${gone}`), runs.join("\n"));
    // The scan that follows the purge may already have asked the other stand-ins (adb) meanwhile.
    assert.equal(runs.filter((r) => r.startsWith("claude ")).at(-1), `claude purge --yes -- ${gone}`);
    assert.ok(!runs.some((r) => r.includes(moved)), runs.join("\n"));
  });
});
