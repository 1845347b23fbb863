// A clean-up played in the program's window, driven through WebKitWebDriver on an onboarded home
// that the page scans at start: three projects with old node_modules. The dock's Clean opens the
// sheet, "Move to Trash" hands the plan to the sweep, whose bubbles work and fly into the dock while
// the hero counts; the folders end in the home Trash with their .trashinfo, the journal holds
// three succeeded operations of one batch, and the dock's "Put back" brings all three back.
// Screenshots of the piles before the clean-up and of the done state are kept beside the one the
// runner names.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { age, code, createSession, dataHome, DAY, firstReport, home, located, program, screenshot, writeSettings } from "./kit.mjs";


const trash = join(dataHome, "Trash");


// Three git projects with old node_modules of different sizes; gives the node_modules folders.
function prepareHome() {
  const old = new Date(Date.now() - 200 * DAY);
  const modules = [];
  for (const [k, name] of ["alpha", "beta", "gamma"].entries()) {
    const dir = join(code, name);
    mkdirSync(join(dir, "node_modules/left-pad"), { recursive: true });
    writeFileSync(join(dir, "package.json"), "{}");
    writeFileSync(join(dir, ".gitignore"), "node_modules\n");
    execFileSync("/usr/bin/git", ["init", "-q", "-b", "main", dir]);
    execFileSync("/usr/bin/git", ["-C", dir, "add", "."]);
    execFileSync("/usr/bin/git", ["-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
    writeFileSync(join(dir, "node_modules/left-pad/index.js"), "module.exports = 1;\n".repeat(2000 * (k + 1)));
    age(join(dir, "node_modules"), old);
    modules.push(join(dir, "node_modules"));
  }
  writeSettings();
  return modules;
}



async function keep(driver, path) {
  await driver.sleep(600);
  await savePicture(driver, path);
}

// What the page shows of the run: recorded by an observer installed before it starts.
const WATCH = `
  const seen = (window.__sweepSeen = { phases: [], captions: [], variants: [], toasts: [], bits: 0, drained: false });
  const note = (list, v) => v && !list.includes(v) && list.push(v);
  const look = () => {
    for (const el of document.querySelectorAll(".stage [data-ph]")) note(seen.phases, el.getAttribute("data-ph"));
    note(seen.variants, document.querySelector(".hero")?.getAttribute("data-variant"));
    const cap = document.querySelector(".hero .hero-cap > span:not(.spin)")?.textContent;
    if (cap && cap.includes(" of ")) note(seen.captions, cap);
    seen.bits = Math.max(seen.bits, document.querySelectorAll(".sweep-bits .sweep-bit:not([style*='display: none'])").length);
    seen.drained ||= document.querySelector(".stage [data-drain]") !== null;
    note(seen.toasts, document.querySelector(".toast .toast-text")?.textContent);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  look();`;

// The caption, its links with the first one's left edge, the hero's variant and what stands in the
// dock button's place: "globe" or the button's label.
const dock = (driver) =>
  driver.executeScript(`return { caption: document.querySelector(".dock-caption > span:not(.g)")?.textContent ?? null,
    links: [...document.querySelectorAll(".dock-caption .dock-link")].map((b) => b.textContent),
    left: Math.round(document.querySelector(".dock-caption .dock-link")?.getBoundingClientRect().left ?? -1),
    shown: document.querySelector(".dock .globe") ? "globe" : (document.querySelector(".dock-btn .dock-label")?.textContent ?? null),
    variant: document.querySelector(".hero")?.getAttribute("data-variant") ?? null };`);

async function main() {
  const modules = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await firstReport(driver);
    const bubbles = await driver.executeScript(`return [...document.querySelectorAll(".stage .bub[data-id]")].map((b) => b.getAttribute("data-id"));`);
    for (const dir of modules) assert.ok(bubbles.includes(dir), `${dir} has a bubble: ${JSON.stringify(bubbles)}`);
    await located(driver, ".dock-btn");
    await keep(driver, screenshot.replace(/\.png$/, "-piles.png"));
    console.log("the first scan draws the three folders as bubbles");

    // Clean, then Move to Trash: the sweep plays the run.
    await (await located(driver, ".dock-btn")).click();
    await waitFor(driver, "the sheet's confirm phase", async () => ({
      done: await driver.executeScript(`const b = document.querySelector(".cl-foot .btn.dark"); return document.querySelector(".cl")?.getAttribute("data-phase") === "confirm" && b !== null && !b.disabled;`),
    }));
    assert.equal(await driver.executeScript(`return document.querySelector(".cl-title")?.textContent;`), "Move 3 items to Trash");
    await driver.executeScript(WATCH);
    await (await located(driver, ".cl-foot .btn.dark")).click();

    const done = await waitFor(driver, "the done record in the dock", async () => {
      const now = await dock(driver);
      return { done: now.variant === "done", ...now };
    });
    assert.equal(done.caption, "3 items moved to Trash ·");
    assert.deepEqual(done.links, ["Put back", "Details"]);
    const seen = await driver.executeScript("return window.__sweepSeen;");
    assert.ok(seen.variants.includes("sweep") && seen.variants.includes("sealed"), `hero variants: ${JSON.stringify(seen.variants)}`);
    assert.ok(seen.phases.includes("rest") && seen.phases.includes("in"), `bubble phases: ${JSON.stringify(seen.phases)}`);
    assert.ok(seen.captions.some((c) => /^Moving to Trash · [0-3] of 3$/.test(c)), `captions: ${JSON.stringify(seen.captions)}`);
    assert.ok(seen.drained, "the ready pile drained");
    assert.equal(await driver.executeScript(`return document.querySelectorAll(".sweep-bits, .stage [data-ph], .stage [data-drain]").length;`), 0);
    console.log("the sweep plays the run, seals and leaves the done record");

    // On disk: the folders are in the home Trash with their .trashinfo.
    for (const dir of modules) assert.ok(!existsSync(dir), `${dir} left its place`);
    const files = readdirSync(join(trash, "files"));
    assert.equal(files.length, 3, `Trash files: ${files}`);
    for (const name of files) {
      const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
      assert.match(info, /^\[Trash Info\]\nPath=.*node_modules\nDeletionDate=/);
    }
    // In the journal: three succeeded operations of one batch.
    const history = await invoke(driver, "history", { limit: 50 });
    assert.ok(history.ok, JSON.stringify(history));
    const rows = history.ok.filter((r) => modules.includes(r.target));
    assert.equal(rows.length, 3, JSON.stringify(history.ok));
    assert.ok(rows.every((r) => r.status === "succeeded" && r.in_trash), JSON.stringify(rows));
    assert.equal(new Set(rows.map((r) => r.batch)).size, 1);
    await keep(driver, screenshot);
    console.log("the folders are in the Trash and the journal holds one batch of three");

    // Put back from the dock: all three return to their places. The globe or "Scanning…" gives
    // way to the Done button a moment after the sweep, in the same place, so the links stay
    // where they were; the click waits for Done.
    await waitFor(driver, "the Done button in the dock", async () => ({
      done: await driver.executeScript(`return !document.querySelector(".dock .globe") && document.querySelector(".dock-btn .dock-label")?.textContent === "Done";`),
    }));
    const settled = await dock(driver);
    assert.equal(settled.left, done.left, `the links moved from beside ${done.shown} to beside ${settled.shown}`);
    console.log(`the links stay put from beside ${done.shown} to beside Done`);
    const putBack = await located(driver, ".dock-caption .dock-link");
    assert.equal(await putBack.getText(), "Put back");
    await putBack.click();
    await waitFor(driver, "the folders back in place", async () => ({
      done: modules.every((dir) => existsSync(dir)),
      back: modules.map(existsSync),
      toasts: await driver.executeScript(`return window.__sweepSeen.toasts;`),
      dock: await dock(driver),
    }));
    assert.equal(readdirSync(join(trash, "files")).length, 0);
    for (const dir of modules) assert.ok(existsSync(join(dir, "left-pad/index.js")), `${dir} came back whole`);
    const after = await invoke(driver, "history", { limit: 50 });
    const restores = after.ok.filter((r) => r.kind === "restore_from_trash" && r.status === "succeeded");
    assert.equal(restores.length, 3, JSON.stringify(after.ok));
    assert.deepEqual(new Set(restores.map((r) => r.restores)), new Set(rows.map((r) => r.id)));
    console.log("Put back brings all three back");
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
