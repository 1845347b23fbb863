// A settings file the program's save check would refuse, as a hand edit or another version may
// leave one: 22 rules, the fourth of them bad. In the program's own window, driven through
// WebKitWebDriver: the notice lists what was set aside and why, the rules pane holds the 20 kept,
// and "Delete rule" saves (the rule stays gone) with the file as it was kept beside the new one.
// Then "Make a report…" in the same sheet, on a desktop with no file manager and no mail program
// on its bus: the toast names the report's path and the address to send it to, and no web
// browser was started in the mail program's place.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by
// webdriver.sh). Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { endSession, gone, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { createSession, home, press, screenshot } from "./kit.mjs";

const code = join(home, "code");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");
const settingsFile = join(data, "settings.json");

const rule = (i, name = `Rule ${i}`, days = 30) => ({
  id: `r${i}`,
  name,
  enabled: true,
  target: { kind: "caches" },
  min_age_days: days,
  mode: "ask",
});

function prepareHome() {
  mkdirSync(code, { recursive: true });
  mkdirSync(data, { recursive: true });
  const rules = Array.from({ length: 22 }, (_, i) => rule(i));
  rules.splice(3, 0, rule(99, "Bad days", 0));
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" }, rules };
  writeFileSync(settingsFile, JSON.stringify(settings));
}

const stored = () => JSON.parse(readFileSync(settingsFile, "utf8"));
const textOf = (driver, css) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);

async function notice(driver) {
  await waitFor(driver, "the settings notice", async () => {
    const text = await textOf(driver, "[data-notice=settings] .notice-text");
    return { done: text === "Part of your settings couldn’t be kept. It was set aside; everything else works as before", text };
  });
  await press(driver, "[data-notice=settings]", "Details");
  // The rule refused for its own reason first, the two past the limit summed up.
  const want = ["Rule “Bad days”: a rule's days must be 1 to 3650", "2 rules over the limit of 20 were set aside"];
  await waitFor(driver, "what was set aside and why", async () => {
    const lines = await driver.executeScript(`return [...document.querySelectorAll("[data-notice=settings] .notice-list li")].map((li) => li.textContent);`);
    return { done: JSON.stringify(lines) === JSON.stringify(want), lines };
  });
  await savePicture(driver, screenshot);
  console.log(`the notice: ${want.join(" / ")}`);
}

async function deleteRule(driver) {
  await driver.executeScript(
    `[...document.querySelectorAll("[data-part=topbar] button")].find((b) => (b.getAttribute("aria-label") ?? "").startsWith("Settings")).click();`,
  );
  await driver.wait(async () => (await driver.findElements(By.css(".settings-nav"))).length > 0, WAIT_MS);
  await press(driver, ".settings-nav", "Automatic upkeep");
  await waitFor(driver, "the 20 rules kept", async () => {
    const cards = await driver.executeScript(`return document.querySelectorAll(".rule-cards .rule-card").length;`);
    return { done: cards === 20, cards };
  });
  await driver.executeScript(`document.querySelector('.rule-card[data-rule="r0"] .rule-title').click();`);
  await press(driver, '.rule-card[data-rule="r0"]', "Delete rule");
  await press(driver, '.rule-card[data-rule="r0"]', "Delete this rule?");
  const saved = await waitFor(driver, "the deletion in settings.json", async () => {
    const ids = stored().rules.map((r) => r.id);
    return { done: ids.length === 19 && !ids.includes("r0"), ids };
  });
  // The save was taken: the rule does not come back, and no refusal is shown.
  await waitFor(driver, "19 rules in the pane", async () => {
    const cards = await driver.executeScript(`return document.querySelectorAll(".rule-cards .rule-card").length;`);
    return { done: cards === 19, cards };
  });
  assert.equal(await driver.executeScript(`return !!document.querySelector('.rule-card[data-rule="r0"]');`), false);
  const aside = readdirSync(data).filter((f) => f.startsWith("settings.set-aside-"));
  assert.equal(aside.length, 1, `the file as it was, kept: ${aside}`);
  assert.equal(JSON.parse(readFileSync(join(data, aside[0]), "utf8")).rules.length, 23);
  console.log(`Delete rule saved: ${saved.ids.length} rules in settings.json, the file as it was kept as ${aside[0]}`);
}

async function makeReport(driver) {
  await press(driver, ".settings-nav", "General");
  await press(driver, "[data-section=general]", "Make a report…");
  const toast = await waitFor(driver, "the report's toast", async () => {
    const text = await textOf(driver, ".toast-text");
    return { done: text?.startsWith("The report is") ?? false, text };
  });
  const said = toast.text.match(/^The report is saved as (.+\.txt)\. No mail program is set up, so send it to (\S+@\S+) yourself\.$/);
  assert.ok(said, `the toast names the path and the address: ${toast.text}`);
  const path = said[1].startsWith("~/") ? join(home, said[1].slice(2)) : said[1];
  assert.ok(existsSync(path), `the report is where the toast says: ${said[1]}`);
  assert.ok(!existsSync(join(home, ".config/chromium")), "no web browser opened the mail draft");
  console.log(`Make a report: "${toast.text}"`);
}

async function main() {
  prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await notice(driver);
    await deleteRule(driver);
    await makeReport(driver);
  } finally {
    await endSession(driver);
  }
  await gone();
  assert.ok(existsSync(settingsFile));
}

runScript(main);
