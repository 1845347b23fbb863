// The keyboard shortcuts and the menu-bar panel in Chromium against the test host's real commands:
// the find field keeps its typing while Ctrl+1 still switches tabs, Ctrl+R scans, onboarding lets
// only the settings through, a rebinding reaches settings.json and survives a reload, and the
// panel's Ctrl+R reaches the main window as a scan.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import { call, CASE_LIMIT_MS, pageUrl, recordCommands, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases({ stop: true });
let host;
let context;
let root;

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "quorvel-keys-"));
});
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
});

async function eventually(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never came: ${what}`);
}

// A host on a home with one project; `onboarded` false leaves the welcome screen up.
async function started({ onboarded = true } = {}) {
  const home = join(root, "home");
  const code = join(home, "code");
  mkdirSync(join(code, "app", "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(code, "app", "package.json"), "{}");
  writeFileSync(join(code, "app", "node_modules", "left-pad", "index.js"), "module.exports = 1;\n");
  const data = join(root, "data");
  mkdirSync(data);
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded, language: "en", background: { auto_scan: "off" } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  host = await cases.startHost({ home, data });
  context = await cases.newContext(host);
  const page = await context.newPage();
  const called = recordCommands(page);
  await page.goto(pageUrl(host));
  await page.locator("[data-view]").first().waitFor();
  if (onboarded) {
    for (let i = 0; i < 600 && (await call(host, "last_report")) === null; i++) await new Promise((r) => setTimeout(r, 100));
    await page.locator(".dock").waitFor();
  }
  return { page, data, called };
}

const scans = (called) => called.filter((c) => c === "start_scan").length;
const view = (page) => page.evaluate(() => document.querySelector("[data-view]")?.getAttribute("data-view") ?? null);
const onDisk = (data) => JSON.parse(readFileSync(join(data, "settings.json"), "utf8"));
// Waits until no scan runs in the page.
async function idle(page) {
  await eventually(async () => (await call(host, "scan_state", {}, "menubar")) === null, "no scan running");
  await page.waitForTimeout(300);
}

describe("the window's shortcuts on the real commands", () => {
  it("in the find field Ctrl+1 switches tabs while Space and letters type; r starts no scan, Ctrl+R does", limit, async () => {
    const { page, called } = await started();
    await idle(page);
    await page.keyboard.press("Control+KeyF");
    const field = page.locator(".find-input").first();
    await field.waitFor();
    const before = scans(called);
    await field.press("r");
    await field.press("Space");
    await field.press("KeyA");
    assert.equal(await field.inputValue(), "r a");
    await page.waitForTimeout(300);
    assert.equal(scans(called), before, "a plain r in the field starts no scan");
    await field.press("Control+Digit2");
    await eventually(async () => (await view(page)) !== "storage", "another tab");
    await page.keyboard.press("Control+Digit1");
    await eventually(async () => (await view(page)) === "storage", "the storage tab");
    await page.keyboard.press("Control+KeyR");
    await eventually(() => scans(called) === before + 1, "a scan from Ctrl+R");
  });

  it("during onboarding Ctrl+R does nothing and Ctrl+, opens the settings", limit, async () => {
    const { page, called } = await started({ onboarded: false });
    assert.equal(await view(page), "onboarding");
    await page.keyboard.press("Control+KeyR");
    await page.waitForTimeout(500);
    assert.equal(scans(called), 0);
    await page.keyboard.press("Control+Comma");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
  });

  it("a rebinding is saved to settings.json and holds after a reload", limit, async () => {
    const { page, data } = await started();
    await idle(page);
    await page.keyboard.press("Control+Slash");
    await page.locator("[data-section=keys]").waitFor();
    await page.getByRole("button", { name: "Change the shortcut for Find" }).click();
    await page.keyboard.press("KeyG");
    await page.getByText("Add Ctrl, Alt or Super to that key").waitFor();
    await page.keyboard.press("Control+KeyG");
    await eventually(() => onDisk(data).keymap?.find === "⌘G", "the keymap on disk");
    await page.reload();
    await page.locator(".dock").waitFor();
    await idle(page);
    await page.keyboard.press("Control+KeyG");
    await page.locator(".find-input").first().waitFor();
  });
});

describe("the menu-bar panel on the real commands", () => {
  it("Ctrl+R in the panel reaches the main window as a scan", limit, async () => {
    const { page, called } = await started();
    await idle(page);
    const before = scans(called);
    const panel = await context.newPage();
    await panel.goto(pageUrl(host, "menubar"));
    // The panel's frame comes before its status ("Not scanned yet" until the last report arrives):
    // the case waits for the status it checks.
    await panel.locator(".panel-status", { hasText: /^Scanned at \d\d:\d\d$/ }).waitFor();
    await panel.keyboard.press("Control+KeyR");
    await eventually(() => scans(called) === before + 1, "the main window's scan");
  });
});
