// The Storage tab in the program's window, driven through WebKitWebDriver on an onboarded home
// that the page scans at start: two projects with old node_modules, a build folder a running
// process keeps open, and what a removed desktop agent left behind. The piles, the hero and the
// cart agree with the program's report; switching a ready item off takes it out of the cart.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { By, until } from "selenium-webdriver";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { age, code, createSession, data, DAY, home, located, program, screenshot, writeSettings } from "./kit.mjs";




function project(name, files) {
  const dir = join(code, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), "{}");
  writeFileSync(join(dir, ".gitignore"), "node_modules\nbuild\n");
  execFileSync("/usr/bin/git", ["init", "-q", "-b", "main", dir]);
  execFileSync("/usr/bin/git", ["-C", dir, "add", "."]);
  execFileSync("/usr/bin/git", ["-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(join(dir, rel, ".."), { recursive: true });
    writeFileSync(join(dir, rel), text);
  }
  return dir;
}

// The home; gives the process that keeps the build folder open.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  for (const name of ["alpha", "beta"]) {
    const dir = project(name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(500) });
    age(join(dir, "node_modules"), old);
  }
  const gamma = project("gamma", { "build/out.o": "x".repeat(40_000) });
  age(join(gamma, "build"), old);
  const config = process.env.XDG_CONFIG_HOME ?? join(home, ".config");
  mkdirSync(join(config, "Claude"), { recursive: true });
  writeFileSync(join(config, "Claude", "claude_desktop_config.json"), "{}");
  writeSettings();
  return spawn("sleep", ["600"], { cwd: join(gamma, "build"), stdio: "ignore" });
}



// What the Storage tab shows: the hero's exact figure and caption, the dock's size and caption,
// the piles' labels and the ready pile's bubbles.
function shown(driver) {
  return driver.executeScript(`
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      variant: document.querySelector(".hero")?.getAttribute("data-variant") ?? null,
      figure: text(".hero .sr-only"),
      caption: text(".hero-cap"),
      count: text(".dock-btn .dock-count"),
      dock: text(".dock-caption"),
      labels: [...document.querySelectorAll(".plabel-head")].map((l) => l.textContent),
      ready: [...document.querySelectorAll(".bub.v-ready:not(.grp)")].map((b) => b.getAttribute("data-id")).sort(),
    };`);
}

async function main() {
  const keeper = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    const first = await waitFor(driver, "the hero over a taken report", async () => {
      const now = await shown(driver);
      return { done: now.variant === "cart", ...now };
    });
    const got = await invoke(driver, "last_report");
    assert.equal(got.err, undefined, `last_report failed: ${got.err}`);
    const report = got.ok;
    const items = ["artifacts", "scratch", "caches", "leftovers"].flatMap((l) => report[l] ?? []);
    const ready = items.filter((i) => i.assessment.risk === "safe");
    const byRisk = (risk) => items.filter((i) => i.assessment.risk === risk).length;
    assert.equal(ready.length, 2, JSON.stringify(items.map((i) => [i.path, i.assessment.risk])));
    assert.equal(byRisk("blocked"), 1);
    assert.equal(byRisk("review"), 1);

    // The hero, the Clean button and the ready pile's label name the same bytes, those of the
    // report's ready items; the ready pile holds their bubbles.
    const bytes = ready.reduce((n, i) => n + i.bytes, 0);
    assert.equal(first.figure, `${Math.round(bytes / 1000)} KB`);
    assert.equal(first.caption, "ready to clean · 2 items");
    assert.equal(first.count, first.figure);
    assert.match(first.labels[0], new RegExp(`${first.figure} · 2$`));
    assert.match(first.labels[1], / · 1$/);
    assert.match(first.labels[2], / · 1$/);
    assert.match(first.labels[3], /none$/);
    assert.deepEqual(first.ready, ready.map((i) => i.path).sort());
    console.log("the piles, the hero and the cart agree with the report");

    // Switched off in the ready pile's list, an item leaves the cart.
    // A click that lands while the page is still busy with the report may open nothing: then the
    // label is clicked again, until the list shows.
    await waitFor(driver, "the ready pile's list", async () => {
      if (!(await driver.executeScript(`return !!document.querySelector(".flist-back")`))) {
        await (await located(driver, ".plabel")).click();
      }
      const open = await driver.wait(until.elementLocated(By.css(".flist-back")), 5000).then(() => true, () => false);
      return { done: open };
    });
    const off = ready.sort((a, b) => b.bytes - a.bytes || (a.path < b.path ? -1 : 1))[1];
    await (await located(driver, `.fr[data-id="${off.path}"] [role=switch]`)).click();
    await (await located(driver, ".flist-back")).click();
    const after = await waitFor(driver, "the cart without the switched-off item", async () => {
      const now = await shown(driver);
      return { done: now.caption === "selected to clean · 1 item", ...now };
    });
    assert.equal(after.figure, `${Math.round((bytes - off.bytes) / 1000)} KB`);
    assert.match(after.dock, /^1 of 2 Ready selected ·/);
    console.log("a ready item switched off leaves the cart");

    // The screenshot shows the window once its entrance animations have played.
    await driver.sleep(1500);
    await savePicture(driver, screenshot);
  } finally {
    await endSession(driver);
    keeper.kill("SIGKILL");
  }
  await gone();
}

runScript(main);
