// The Worktrees view in Chromium against the test host, after a real scan of a temporary home with
// a repository and linked worktrees under .claude/worktrees: one clean and pushed, one whose folder
// was deleted, one with a commit on no remote.
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { CASE_LIMIT_MS, commitAll, confirmCleanupSheet, git, onboard, pageUrl, repositoryWithRemote, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases();
let host;

// The repository, its remote and the worktrees, with ~/code chosen as the scan folder.
async function devHome() {
  const { code, repo } = repositoryWithRemote(host.home);
  // Two agent branches with no worktree: one merged into main and on the remote, one whose
  // commit is on no other branch or remote.
  const branches = { merged: "claude/merged", left: "claude/left" };
  git("-C", repo, "switch", "-q", "-c", branches.merged);
  writeFileSync(join(repo, "merged.txt"), "done\n");
  commitAll(repo, "merged work");
  git("-C", repo, "push", "-q", "origin", branches.merged);
  git("-C", repo, "switch", "-q", "main");
  git("-C", repo, "merge", "-q", "--ff-only", branches.merged);
  git("-C", repo, "push", "-q", "origin", "main");
  git("-C", repo, "switch", "-q", "-c", branches.left);
  writeFileSync(join(repo, "left.txt"), "abandoned\n");
  commitAll(repo, "abandoned work");
  git("-C", repo, "switch", "-q", "main");
  const trees = join(repo, ".claude/worktrees");
  const paths = { clean: join(trees, "clean"), deleted: join(trees, "deleted"), wip: join(trees, "wip") };
  for (const [name, path] of Object.entries(paths)) {
    git("-C", repo, "worktree", "add", "-q", "-b", `agent/${name}`, path, "main");
    git("-C", path, "push", "-q", "-u", "origin", `agent/${name}`);
  }
  writeFileSync(join(paths.wip, "notes.txt"), "work in progress\n");
  commitAll(paths.wip, "not pushed yet");
  rmSync(paths.deleted, { recursive: true, force: true });
  await onboard(host, [code]);
  return { repo, paths, branches };
}

async function openWorktrees() {
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.click(".tabs button[role=tab]:nth-of-type(2)");
  await page.waitForSelector(".content[data-view=worktrees]");
  return page;
}

const cards = (page) =>
  page.$$eval(".wt-card", (all) =>
    all.map((c) => ({
      path: c.getAttribute("data-path"),
      verdict: [...c.classList].find((k) => /^wt-(ready|review|blocked|unknown)$/.test(k))?.slice(3),
      why: c.querySelector(".wt-why")?.textContent,
    })),
  );

describe("the Worktrees view after a real scan", () => {
  it("matches the repository, filters the unpushed one and removes the clean one with git", limit, async () => {
    host = await cases.startHost();
    const { repo, paths, branches } = await devHome();
    const page = await openWorktrees();
    await page.waitForFunction(() => document.querySelectorAll(".wt-card").length === 4);
    const shown = Object.fromEntries((await cards(page)).map((c) => [c.path, c]));
    assert.equal(shown[repo].verdict, "blocked", JSON.stringify(shown));
    assert.equal(shown[paths.deleted].why, "Its folder is already gone");
    assert.equal(shown[paths.clean].verdict, "ready", JSON.stringify(shown));
    const ready = Object.values(shown).filter((c) => c.verdict === "ready").length;
    assert.equal(await page.textContent(".dock-count"), `${ready} worktree${ready === 1 ? "" : "s"}`);

    // The deleted one's back has no Finder button.
    await page.click(`.wt-card[data-path="${paths.deleted}"] .wt-name`);
    await page.waitForSelector(`.wt-card[data-path="${paths.deleted}"].flipped`);
    assert.equal(await page.$(`.wt-card[data-path="${paths.deleted}"] .wt-finder`), null);
    // A turned card stays turned across a switch of tabs.
    await page.click(".tabs button[role=tab]:nth-of-type(3)");
    await page.waitForSelector(".content[data-view=sessions]");
    await page.click(".tabs button[role=tab]:nth-of-type(2)");
    await page.waitForSelector(`.wt-card[data-path="${paths.deleted}"].flipped`);

    // Unpushed: the one card, no upkeep; then all again.
    await page.click(".wt-filter button[role=tab]:nth-of-type(2)");
    await page.waitForFunction(() => document.querySelectorAll(".wt-card").length === 1);
    assert.deepEqual((await cards(page)).map((c) => c.path), [paths.wip]);
    assert.equal(await page.$(".upkeep"), null);
    await page.click(".wt-filter button[role=tab]:nth-of-type(1)");
    await page.waitForFunction(() => document.querySelectorAll(".wt-card").length === 4);

    // Remove on the clean card, through the sheet.
    const head = git("-C", paths.clean, "rev-parse", "HEAD");
    await page.click(`.wt-card[data-path="${paths.clean}"] .wt-front .wt-btn`);
    await page.waitForSelector('.cl[data-phase="confirm"] .cl-foot .btn.dark:not(:disabled)');
    await page.click(".cl-foot .btn.dark");
    await page.waitForFunction((p) => !document.querySelector(`.wt-card[data-path="${p}"]`), paths.clean);
    assert.ok(!existsSync(paths.clean));
    assert.ok(!git("-C", repo, "worktree", "list").includes(paths.clean));
    const refs = git("-C", repo, "for-each-ref", "--format=%(refname) %(objectname)", "refs/quorvel/removed/");
    assert.ok(refs.split("\n").some((line) => line.endsWith(` ${head}`)), refs);

    // Delete… on each agent branch deletes it with git; the merged one's commit stays in main and
    // on the remote, the other one's under refs/quorvel/removed/.
    const tips = Object.fromEntries(Object.entries(branches).map(([k, b]) => [k, git("-C", repo, "rev-parse", b)]));
    for (const name of [branches.merged, branches.left]) {
      const row = page.locator(".upkeep .up-row", { hasText: name });
      await row.getByRole("button", { name: "Delete…" }).click();
      await confirmCleanupSheet(page);
      await row.waitFor({ state: "detached" });
      await page.waitForFunction((n) => document.querySelector(".toast")?.textContent.startsWith(`Cleaned ${n} with its tool`), name);
      // The repository's own card stays: the branch went, not the folder it is reported under.
      assert.ok(await page.$(`.wt-card[data-path="${repo}"]`));
      assert.equal(git("-C", repo, "branch", "--list", name), "");
    }
    git("-C", repo, "merge-base", "--is-ancestor", tips.merged, "main");
    git("-C", repo, "merge-base", "--is-ancestor", tips.merged, "origin/main");
    assert.equal(git("-C", repo, "rev-parse", `refs/quorvel/removed/branch/${tips.left}`), tips.left);
  });
});
