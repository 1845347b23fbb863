// The rules pane and the agents and integrations panes in the program's own window, driven through
// WebKitWebDriver on a home with one project: the template "Old build folders" is added and shows
// the count the program's rule_matches gives, "Do it by itself" asks first and "Turn on" writes
// automatic mode into settings.json; the integrations pane shows the program's own link state and
// the Claude Code line with the tool beside the program, and "Copy" reaches the clipboard.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by
// webdriver.sh). Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { clickButton, createSession, home, press, program, screenshot } from "./kit.mjs";


const code = join(home, "code");
const data = join(process.env.XDG_DATA_HOME ?? join(home, ".local/share"), "quorvel");
const settingsFile = join(data, "settings.json");

function prepareHome() {
  const app = join(code, "app");
  mkdirSync(join(app, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, ".gitignore"), "node_modules\n");
  writeFileSync(join(app, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(500));
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  mkdirSync(data, { recursive: true });
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" } };
  writeFileSync(settingsFile, JSON.stringify(settings));
}

const stored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null);



const textOf = (driver, css) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);

async function openSettings(driver) {
  await waitFor(driver, "the first scan's report", async () => {
    const view = await driver.executeScript(`return document.querySelector("[data-view]")?.getAttribute("data-view") ?? null;`);
    const report = await invoke(driver, "last_report");
    return { done: view === "storage" && report.ok != null, view };
  });
  await driver.executeScript(
    `[...document.querySelectorAll("[data-part=topbar] button")].find((b) => (b.getAttribute("aria-label") ?? "").startsWith("Settings")).click();`,
  );
  await driver.wait(async () => (await driver.findElements(By.css(".settings-nav"))).length > 0, WAIT_MS);
}

async function rules(driver) {
  await press(driver, ".settings-nav", "Automatic upkeep");
  await waitFor(driver, "the templates", async () => ({ done: (await textOf(driver, ".rules .rule-templates h3")) === "Start with one of these" }));
  await driver.executeScript(`[...document.querySelectorAll(".rule-templates button")].find((b) => b.textContent.includes("Old build folders")).click();`);
  const saved = await waitFor(driver, "the new rule in settings.json", async () => {
    const s = stored();
    return { done: s?.rules?.length === 1, rules: s?.rules };
  });
  const rule = saved.rules[0];
  assert.match(rule.id, /^r[0-9a-z]+$/);
  const found = await invoke(driver, "rule_matches", { rule });
  assert.ok(found.ok, `rule_matches: ${JSON.stringify(found)}`);
  const want = found.ok.items === 0 ? "Now: Nothing right now" : `Now: ${found.ok.items} item`;
  await waitFor(driver, `the count "${want}"`, async () => {
    const text = await textOf(driver, ".rule-card .rule-count");
    return { done: text?.startsWith(want) ?? false, text };
  });
  const before = Date.now();
  await press(driver, ".rule-editor", "Do it by itself");
  await waitFor(driver, "the confirmation", async () => ({ done: (await textOf(driver, ".rule-confirm b"))?.startsWith("Right now it would move") ?? false }));
  assert.equal(stored().rules[0].mode, "ask", "nothing saved before Turn on");
  await press(driver, ".rule-confirm", "Turn on");
  const auto = await waitFor(driver, "automatic mode in settings.json", async () => ({ done: stored().rules[0].mode === "auto", rule: stored().rules[0] }));
  assert.ok(auto.rule.auto_since >= before - 1000 && auto.rule.auto_since <= Date.now(), `auto_since ${auto.rule.auto_since}`);
  console.log(`rules: a template added with a valid id, its count "${want}", Turn on after the confirmation wrote automatic mode`);
}

async function integrations(driver) {
  await press(driver, ".settings-nav", "Agents and integrations");
  const link = await invoke(driver, "cli_link");
  assert.ok(link.ok, `cli_link: ${JSON.stringify(link)}`);
  const path = link.ok.linked ? link.ok.link : link.ok.tool;
  assert.equal(link.ok.tool, join(dirname(program), "quorvel"));
  const line = `claude mcp add --scope user quorvel -- ${path} mcp`;
  await waitFor(driver, "the Claude Code line with the program's path", async () => {
    const text = await textOf(driver, "[data-agent='Claude Code'] code");
    return { done: text === line, text };
  });
  await waitFor(driver, "the link state", async () => {
    const text = await textOf(driver, ".cli-state .set-label");
    return { done: text === (link.ok.linked ? "Linked" : "Not linked yet"), text };
  });
  await press(driver, "[data-agent='Claude Code']", "Copy");
  await waitFor(driver, "Copied on that row only", async () => {
    const copied = await driver.executeScript(`return [...document.querySelectorAll(".integrations-pane button")].filter((b) => b.textContent === "Copied").map((b) => b.closest("[data-agent]")?.getAttribute("data-agent") ?? "other");`);
    return { done: JSON.stringify(copied) === '["Claude Code"]', copied };
  });
  console.log("integrations: the link state and the Claude Code line from cli_link, Copy reached the clipboard");
  await savePicture(driver, screenshot);
}

async function main() {
  prepareHome();
  await gone();
  const driver = await createSession();
  try {
    await openSettings(driver);
    await rules(driver);
    await integrations(driver);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
