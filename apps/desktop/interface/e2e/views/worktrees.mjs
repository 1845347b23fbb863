// The Worktrees view in the program's window, driven through WebKitWebDriver on an onboarded home
// with a real repository and three linked worktrees under .claude/worktrees: one clean and pushed,
// one whose folder was deleted, one with a commit on no remote (the main checkout is listed too). After the scan at start the cards
// and the dock match them; the deleted one says so and has no Finder button on its back; the
// Unpushed filter shows only the unpushed one; Remove on the clean one removes it with git, keeping
// its HEAD under refs/quorvel/removed/, and its card leaves.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, gone, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { code, createSession, data, home, located, program, screenshot, writeSettings } from "./kit.mjs";


const repo = join(code, "app");
const trees = join(repo, ".claude/worktrees");
const WHO = ["-c", "user.name=t", "-c", "user.email=t@example.com"];

const git = (...args) => execFileSync("/usr/bin/git", args, { encoding: "utf8" }).trim();

// The repository with its remote and the three worktrees; gives their paths.
function prepareHome() {
  const remote = join(home, "remote.git");
  git("init", "-q", "--bare", "-b", "main", remote);
  mkdirSync(repo, { recursive: true });
  git("init", "-q", "-b", "main", repo);
  writeFileSync(join(repo, "README.md"), "app\n");
  writeFileSync(join(repo, ".gitignore"), ".claude/\n");
  git("-C", repo, "add", ".");
  git("-C", repo, ...WHO, "commit", "-q", "-m", "first");
  git("-C", repo, "remote", "add", "origin", remote);
  git("-C", repo, "push", "-q", "-u", "origin", "main");
  const paths = { clean: join(trees, "clean"), deleted: join(trees, "deleted"), wip: join(trees, "wip") };
  for (const [name, path] of Object.entries(paths)) {
    git("-C", repo, "worktree", "add", "-q", "-b", `agent/${name}`, path, "main");
    git("-C", path, "push", "-q", "-u", "origin", `agent/${name}`);
  }
  writeFileSync(join(paths.wip, "notes.txt"), "work in progress\n");
  git("-C", paths.wip, "add", ".");
  git("-C", paths.wip, ...WHO, "commit", "-q", "-m", "not pushed yet");
  rmSync(paths.deleted, { recursive: true, force: true });

  writeSettings();
  return paths;
}



// What the view shows: its cards with their texts, the filter, the upkeep and the dock.
function view(driver) {
  return driver.executeScript(`
    const text = (el, s) => el.querySelector(s)?.textContent ?? null;
    return {
      view: document.querySelector(".content")?.getAttribute("data-view") ?? null,
      cards: [...document.querySelectorAll(".wt-card")].map((c) => ({
        path: c.getAttribute("data-path"),
        op: c.getAttribute("data-op"),
        verdict: [...c.classList].find((k) => /^wt-(ready|review|blocked|unknown)$/.test(k))?.slice(3) ?? null,
        why: text(c, ".wt-why"),
        facts: text(c, ".wt-facts"),
        flipped: c.classList.contains("flipped"),
        gone: c.classList.contains("gone"),
      })),
      filter: document.querySelector(".wt-filter") !== null,
      upkeep: document.querySelector(".upkeep") !== null,
      hero: [...document.querySelectorAll(".hero .hero-title, .hero .sr-only, .hero .hero-cap")].map((e) => e.textContent.trim()).join(" "),
      button: text(document, ".dock-btn"),
      caption: text(document, ".dock-caption"),
    };`);
}

const card = (path) => `.wt-card[data-path="${path}"]`;

async function main() {
  const paths = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    // The tab shows its cards once the scan at start has given a report.
    await (await located(driver, ".tabs button[role=tab]:nth-of-type(2)")).click();
    const first = await waitFor(driver, "the four cards after the scan at start", async () => {
      const now = await view(driver);
      return { done: now.view === "worktrees" && now.cards.length === 4, ...now };
    });
    const byPath = Object.fromEntries(first.cards.map((c) => [c.path, c]));
    // The repository's main checkout is listed too, and held.
    assert.equal(byPath[repo]?.verdict, "blocked", JSON.stringify(first.cards));
    assert.equal(byPath[paths.deleted]?.why, "Its folder is already gone", JSON.stringify(first.cards));
    assert.match(byPath[paths.wip].facts, /1 unpushed/);
    assert.match(byPath[paths.clean].facts, /all pushed/);
    assert.ok(first.filter, "the filter shows while a worktree has unpushed commits");
    const ready = first.cards.filter((c) => c.verdict === "ready");
    assert.ok(ready.some((c) => c.path === paths.clean), `the clean worktree is ready: ${JSON.stringify(first.cards)}`);
    assert.equal(first.button, `Tidy up${ready.length} worktree${ready.length === 1 ? "" : "s"}`);
    assert.match(first.caption, /^Remove \d · /);
    console.log(`the cards match the repository: ${first.hero}; dock: ${first.caption}`);

    // The deleted worktree's back: its question, no Finder button.
    await (await located(driver, `${card(paths.deleted)} .wt-name`)).click();
    const back = await waitFor(driver, "the deleted worktree's back", async () => {
      const turned = await driver.executeScript(
        `const c = document.querySelector(arguments[0]);
         return { flipped: c.classList.contains("flipped"), finder: c.querySelector(".wt-back .wt-finder") !== null, q: c.querySelector(".wt-q")?.textContent };`,
        card(paths.deleted),
      );
      return { done: turned.flipped, ...turned };
    });
    assert.equal(back.finder, false);
    console.log(`the deleted worktree's back asks "${back.q}" with no Finder button`);

    // Unpushed: only that card, no upkeep, every card turned back; then All again.
    await (await located(driver, ".wt-filter button[role=tab]:nth-of-type(2)")).click();
    const unpushed = await waitFor(driver, "the unpushed filter", async () => {
      const now = await view(driver);
      return { done: now.cards.length === 1, ...now };
    });
    assert.equal(unpushed.cards[0].path, paths.wip);
    assert.equal(unpushed.upkeep, false);
    assert.match(unpushed.hero, /worktrees have commits on no remote/);
    await (await located(driver, ".wt-filter button[role=tab]:nth-of-type(1)")).click();
    const all = await waitFor(driver, "all cards again", async () => {
      const now = await view(driver);
      return { done: now.cards.length === 4, ...now };
    });
    assert.ok(all.cards.every((c) => !c.flipped), "switching the filter turns every card back");
    console.log("the Unpushed filter shows the unpushed worktree alone");

    // Remove on the clean card: the sheet checks it, and git removes it.
    const head = git("-C", paths.clean, "rev-parse", "HEAD");
    await (await located(driver, `${card(paths.clean)} .wt-front .wt-btn`)).click();
    await waitFor(driver, "the sheet's confirm phase", async () => {
      const s = await driver.executeScript(
        `const b = document.querySelector(".cl-foot .btn.dark, .cl-foot .btn.hold");
         return { phase: document.querySelector(".cl")?.getAttribute("data-phase") ?? null, kind: document.querySelector(".cl")?.className ?? null, enabled: b ? !b.disabled : false };`,
      );
      return { done: s.phase === "confirm" && s.enabled, ...s };
    });
    await driver.sleep(800);
    await savePicture(driver, screenshot);
    await (await located(driver, ".cl-foot .btn.dark")).click();
    await waitFor(driver, "the clean card gone", async () => {
      const now = await view(driver);
      return { done: !now.cards.some((c) => c.path === paths.clean) && !existsSync(paths.clean), cards: now.cards.map((c) => c.path) };
    });
    const list = git("-C", repo, "worktree", "list", "--porcelain");
    assert.ok(!list.includes(paths.clean), list);
    const refs = git("-C", repo, "for-each-ref", "--format=%(refname) %(objectname)", "refs/quorvel/removed/");
    assert.ok(refs.split("\n").some((line) => line.endsWith(` ${head}`)), `HEAD ${head} kept: ${refs}`);
    assert.ok(git("-C", repo, "branch", "--list", "agent/clean").includes("agent/clean"), "the branch is kept");
    console.log("Remove takes the clean worktree away with git and keeps its HEAD");
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
