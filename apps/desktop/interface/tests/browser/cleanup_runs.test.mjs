// The clean-up sheet's git and process kinds in Chromium against the test host, one after another
// on one page over a real scan of a temporary home: a repository with agent worktrees (clean ones,
// one whose folder was deleted, one where two Node servers were left behind) and a merged agent
// branch. Each run is checked against git, the disk and the process table afterwards.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, alive, commitAll, git, onboard, pageUrl, repositoryWithRemote, startLeftBehind, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases();
let host;
let page;
let repo;
let trees;
const servers = [];

// The repository with its remote (whose HEAD names main), four worktrees under .claude/worktrees
// and the branch claude/done, merged into main and pushed; ~/code is the scan folder.
async function devHome() {
  let code;
  ({ code, repo } = repositoryWithRemote(host.home));
  git("-C", repo, "checkout", "-q", "-b", "claude/done");
  writeFileSync(join(repo, "done.txt"), "done\n");
  commitAll(repo, "the agent's work");
  git("-C", repo, "checkout", "-q", "main");
  git("-C", repo, "merge", "-q", "--ff-only", "claude/done");
  git("-C", repo, "push", "-q", "origin", "main");
  trees = join(repo, ".claude/worktrees");
  for (const name of ["one", "two", "gone", "busy"]) git("-C", repo, "worktree", "add", "-q", "-b", `agent/${name}`, join(trees, name), "main");
  execFileSync("rm", ["-rf", join(trees, "gone")]);
  for (let i = 0; i < 2; i++) servers.push(await startLeftBehind(join(trees, "busy")));
  await onboard(host, [code]);
}

before(async () => {
  host = await cases.startHost();
  await devHome();
  const context = await cases.newContext(host);
  page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.click(".tabs button[role=tab]:nth-of-type(2)");
  await page.waitForSelector(".content[data-view=worktrees]");
  await page.waitForFunction(() => document.querySelectorAll(".wt-card").length === 5);
});
after(() => {
  for (const server of servers) server.stop();
});

const card = (name) => `.wt-card[data-path="${join(trees, name)}"]`;
const refs = () => git("-C", repo, "for-each-ref", "--format=%(refname) %(objectname)", "refs/quorvel/removed/").split("\n").filter(Boolean);
const branch = (name) => git("-C", repo, "branch", "--list", name);

// Waits for a toast saying `text` (an earlier one may still show) and fails with what shows when
// none comes.
async function toast(text) {
  const shown = () => page.evaluate(() => document.querySelector(".toast:not(.out) .toast-text")?.textContent ?? null);
  for (const end = Date.now() + 30_000; Date.now() < end; await page.waitForTimeout(100)) {
    if ((await shown()) === text) return;
  }
  assert.equal(await shown(), text);
}

// Waits for the quiet rescan that follows a run (started with its toast) to end.
async function settled() {
  await page.waitForSelector(".tbar button.scanning", { state: "detached" });
}

// Holds the confirm button for about `ms` and gives how long the page saw it held, from its
// pointerdown to its pointerup.
async function hold(ms) {
  const button = page.locator(".cl-foot .btn.hold:not([disabled])");
  await button.waitFor();
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => {
    window.heldFor = new Promise((done) => {
      let down;
      addEventListener("pointerdown", (e) => (down = e.timeStamp), { capture: true, once: true });
      addEventListener("pointerup", (e) => done(e.timeStamp - down), { capture: true, once: true });
    });
  });
  await page.mouse.down();
  await page.waitForTimeout(ms);
  await page.mouse.up();
  return page.evaluate(() => window.heldFor);
}

describe("the clean-up sheet's runs on real repositories and processes", () => {
  it("wt removes a linked worktree with git and the toast's details name the recovery ref that holds its HEAD", limit, async () => {
    const head = git("-C", join(trees, "one"), "rev-parse", "HEAD");
    await page.click(`${card("one")} .wt-front .wt-btn`);
    await page.waitForSelector('.cl.cl-wt[data-phase="confirm"] .cl-foot .btn.dark:not(:disabled)');
    assert.equal(await page.textContent(".cl-title"), "Remove one");
    await page.click(".cl-foot .btn.dark");
    await toast("Removed one. Its HEAD is saved as a recovery ref.");
    assert.ok(!existsSync(join(trees, "one")));
    assert.ok(!git("-C", repo, "worktree", "list").includes(join(trees, "one")));
    assert.equal(branch("agent/one"), "agent/one", "the branch is kept");

    await page.click(".toast:not(.out) .toast-act");
    await page.waitForSelector(".hist-ref code");
    const ref = await page.textContent(".hist-ref code");
    assert.deepEqual(refs(), [`${ref} ${head}`]);
    await page.click(".hist-ref button");
    for (let i = 0; i < 50 && !host.recorded().some((r) => r.command === "copy_text"); i++) await page.waitForTimeout(100);
    assert.deepEqual(host.recorded().filter((r) => r.command === "copy_text").map((r) => r.text), [ref]);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".sheet", { state: "detached" });
    await page.waitForSelector(card("one"), { state: "detached" });
    await settled();
  });

  it('tidy removes a clean worktree and prunes one whose folder is gone: "Tidied up 2 worktrees. Branches are kept."', limit, async () => {
    const head = git("-C", join(trees, "two"), "rev-parse", "HEAD");
    const before = refs();
    await page.click(".dock-btn:not(:disabled)");
    await page.waitForSelector('.cl.cl-tidy[data-phase="confirm"] .cl-foot .btn.dark:not(:disabled)');
    assert.equal(await page.textContent(".cl-title"), "Tidy up 2 worktrees", await page.textContent(".cl"));
    await page.click(".cl-foot .btn.dark");
    await toast("Tidied up 2 worktrees. Branches are kept.");
    const listed = git("-C", repo, "worktree", "list", "--porcelain");
    for (const name of ["two", "gone"]) {
      assert.ok(!listed.includes(join(trees, name)), listed);
      assert.equal(branch(`agent/${name}`), `agent/${name}`, "the branch is kept");
    }
    assert.ok(!existsSync(join(trees, "two")));
    assert.ok(listed.includes(join(trees, "busy")), "the worktree in use stays");
    assert.deepEqual(refs().filter((r) => !before.includes(r)).map((r) => r.split(" ")[1]), [head], "only the removed one saved its HEAD");
    await page.waitForSelector(card("two"), { state: "detached" });
    await page.waitForSelector(card("gone"), { state: "detached" });
    await settled();
  });

  it("tool deletes the merged agent branch with git only after a hold of 1.2 s", limit, async () => {
    const id = `git:branch:${repo}:claude/done`;
    await page.click(`.up-row[data-id="${id}"] .up-btn`);
    const sheet = '.cl.cl-tool[data-phase="confirm"]';
    await page.waitForSelector(sheet);
    // It needs a look: left out until included.
    assert.equal(await page.locator(`${sheet} .cl-list .cl-row`).count(), 0);
    await page.click(`${sheet} .cl-out .cl-ack`);
    await page.waitForSelector(`${sheet} .cl-list .cl-row`);

    // Released well before 1.2 s. On a busy machine the page may see a longer hold, which proves
    // nothing: then it is tried again, and a hold the page saw reach 1.2 s may rightly have confirmed.
    let confirmed = false;
    for (let tries = 0; ; tries++) {
      const held = await hold(700);
      await page.waitForTimeout(300);
      if (held >= 1200) {
        confirmed = (await page.locator(sheet).count()) === 0;
        if (confirmed) break;
        if (tries < 3) continue;
      }
      assert.ok(held < 1200, `held ${held} ms`);
      assert.equal(await page.locator(".cl").count(), 1, `a hold released after ${held} ms confirms nothing`);
      assert.equal(branch("claude/done"), "claude/done");
      break;
    }

    if (!confirmed) await hold(1500);
    await page.waitForSelector(".cl", { state: "detached" });
    await toast("Cleaned claude/done with its tool");
    assert.equal(branch("claude/done"), "");
    assert.equal(git("-C", repo, "rev-parse", "main"), git("-C", repo, "rev-parse", "origin/main"), "main is untouched");
    await page.waitForSelector(`.up-row[data-id="${id}"]`, { state: "detached" });
    await settled();
  });

  it("stop ends both left-behind servers from \"Running now\" and the rescan frees the worktree they held", limit, async () => {
    assert.equal(await page.getAttribute(card("busy"), "class").then((c) => c.includes("wt-blocked")), true);
    await page.click(".runpill");
    await page.getByRole("button", { name: "Stop all ready · 2" }).click();
    await page.waitForSelector('.cl.cl-stop[data-phase="confirm"] .cl-foot .btn.dark:not(:disabled)');
    assert.equal(await page.locator(".cl-list .cl-row").count(), 2);
    await page.click(".cl-foot .btn.dark");
    await toast("Stopped 2 processes. Scanning again to see what they were holding.");
    for (const server of servers) assert.equal(alive(server.pid), false, `${server.pid} still runs`);
    // The quiet rescan finds the worktree free and nothing left behind.
    await page.waitForSelector(`${card("busy")}.wt-ready`);
    if (await page.$(".runpill")) {
      // Agents elsewhere on this machine may still run; none of ours is left behind.
      await page.click(".runpill");
      await page.waitForSelector(".pop-running .pop-foot");
      assert.equal(await page.$$eval(".pop-running .prow.orphan", (rows) => rows.length), 0);
    }
  });
});
