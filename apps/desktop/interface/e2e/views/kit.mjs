// What the view scripts share: the environment webdriver.sh sets, a session on the program, a wait
// for a still page, and old build folders on disk.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { savePicture, startSession } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";

export const program = process.env.QUORVEL_E2E_PROGRAM;
export const screenshot = process.env.QUORVEL_E2E_SCREENSHOT;
export const home = process.env.HOME;
// A folder first on the program's PATH, for the stand-in programs a script writes.
export const standins = process.env.QUORVEL_E2E_STANDINS;
// The folder the scripts keep their projects in, the program's data folder and a day in ms.
export const code = join(home, "code");
export const dataHome = process.env.XDG_DATA_HOME ?? join(home, ".local/share");
export const data = join(dataHome, "quorvel");
export const DAY = 86_400_000;
assert.ok(process.env.QUORVEL_E2E_DRIVER && program && screenshot && home, "QUORVEL_E2E_DRIVER, _PROGRAM, _SCREENSHOT and HOME are needed");

// A session on the program, or on `binary` that wraps it, its page's bridge ready.
export function createSession(binary = program) {
  return startSession(binary);
}

// Sets the modification and access times of `path` and everything under it to `when`.
export function age(path, when) {
  for (const name of readdirSync(path)) {
    const p = `${path}/${name}`;
    if (statSync(p).isDirectory()) age(p, when);
    utimesSync(p, when, when);
  }
  utimesSync(path, when, when);
}

// The first element `css` finds once there is one and nothing moves any more. An element that
// breathes for ever (an empty pile) also restarts its transitions in WebKit; it counts as still.
export async function located(driver, css) {
  const element = await driver.wait(until.elementLocated(By.css(css)), WAIT_MS, `never came: ${css}`);
  await driver
    .wait(
      () =>
        driver.executeScript(
          `const all = document.getAnimations();
           const endless = (a) => a.effect?.getComputedTiming().iterations === Infinity;
           const breathing = new Set(all.filter(endless).map((a) => a.effect?.target));
           return all.every((a) => a.playState !== "running" || endless(a) || breathing.has(a.effect?.target));`,
        ),
      WAIT_MS,
    )
    .catch(async () => {
      const moving = await driver.executeScript(
        `return document.getAnimations().filter((a) => a.playState === "running").map((a) => (a.animationName ?? "") + " on " + (a.effect?.target?.className ?? ""));`,
      );
      throw new Error(`still moving before ${css}: ${JSON.stringify(moving)}`);
    });
  return element;
}

// Clicks the first button inside `scope` (a CSS selector) whose text or label is `name`; false
// while there is none.
export function clickButton(driver, scope, name) {
  return driver.executeScript(
    `const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1] || b.getAttribute("aria-label") === arguments[1]);
     if (!b) return false;
     b.click();
     return true;`,
    scope,
    name,
  );
}

// Clicks that button as soon as it is there.
export async function press(driver, scope, name) {
  await waitFor(driver, `the button ${name}`, async () => ({ done: await clickButton(driver, scope, name) }));
}

// A git project at `dir` with a committed package.json and an ignored node_modules dated `when`;
// gives the node_modules path.
export function projectWithOldModules(dir, when) {
  mkdirSync(join(dir, "node_modules/left-pad"), { recursive: true });
  writeFileSync(join(dir, "package.json"), "{}");
  writeFileSync(join(dir, ".gitignore"), "node_modules\n");
  writeFileSync(join(dir, "node_modules/left-pad/index.js"), "module.exports = 1;\n".repeat(500));
  execFileSync("/usr/bin/git", ["init", "-q", "-b", "main", dir]);
  execFileSync("/usr/bin/git", ["-C", dir, "add", "."]);
  execFileSync("/usr/bin/git", ["-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"]);
  age(join(dir, "node_modules"), when);
  return join(dir, "node_modules");
}

// Settings of an onboarded home that scans `code` and nothing else on its own, with `extra` on top.
export function writeSettings(extra = {}) {
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" }, ...extra };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
}

// The shown text of the first element or of every element `css` finds.
export const text = (driver, css) => driver.executeScript(`return document.querySelector(arguments[0])?.innerText ?? null;`, css);
export const texts = (driver, css) => driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0]), (e) => e.innerText);`, css);

// Clicks the button whose text starts with `label` inside the first element matching `css` (by
// script: the item actions show only under the pointer); false while there is none.
export const clickIn = (driver, css, label) =>
  driver.executeScript(
    `const [css, label] = arguments;
     const b = Array.from(document.querySelector(css)?.querySelectorAll("button") ?? []).find((b) => b.innerText.trim().startsWith(label));
     if (b) b.click();
     return !!b;`,
    css,
    label,
  );

// Waits for the first scan's report in the Storage view's hero.
export async function firstReport(driver) {
  await waitFor(driver, "the first scan's report in the hero", async () => ({
    done: (await driver.executeScript(`return document.querySelector(".hero")?.getAttribute("data-variant");`)) === "cart",
  }));
}

// The picture of the page as it now is: two frames drawn after the last change.
export async function pictureNow(driver, path) {
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await savePicture(driver, path);
}
