// The settings sheet in Chromium against the test host's real commands: refused folders spring
// back, a folder change made with the sheet open scans once when it closes, the organisation's
// policy holds the Trash row, the schedule and reminder reach settings.json, and the language page.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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
  root = mkdtempSync(join(tmpdir(), "quorvel-settings-"));
});
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
});

// A host whose settings scan one folder of the home; `background` replaces some of its fields.
async function started({ background = {}, systemRoot } = {}) {
  const home = join(root, "home");
  const code = join(home, "code");
  mkdirSync(code, { recursive: true });
  const data = join(root, "data");
  mkdirSync(data);
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off", ...background } };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  host = await cases.startHost({ home, data, systemRoot });
  context = await cases.newContext(host);
  const page = await context.newPage();
  const called = recordCommands(page);
  await page.goto(pageUrl(host));
  await page.locator('[data-view="storage"]').waitFor();
  // The start-up scan has ended once the program holds its report.
  for (let i = 0; i < 600 && (await call(host, "last_report")) === null; i++) await new Promise((r) => setTimeout(r, 100));
  await page.locator("[data-part=topbar]").getByRole("button", { name: /^Settings/ }).click();
  await page.getByRole("dialog").waitFor();
  return { page, home, code, data, called };
}

const onDisk = (data) => JSON.parse(readFileSync(join(data, "settings.json"), "utf8"));
const section = (page, name) => page.locator(".settings-nav").getByRole("button", { name, exact: true }).click();
const toast = (page, text) => page.getByRole("status").filter({ hasText: text }).waitFor();

// Waits until `check` holds, for at most 10 s.
async function eventually(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`never came: ${what}`);
}

describe("the folder lists on the real commands", () => {
  it("a folder that does not exist springs back with the program's message; settings.json is unchanged", limit, async () => {
    const { page, data } = await started();
    await section(page, "Folders");
    const before = readFileSync(join(data, "settings.json"), "utf8");
    await page.evaluate(() => window.__quorvelDialog.push(["/nowhere/at/all"]));
    await page.getByRole("button", { name: /Add a folder to scan/ }).click();
    await toast(page, "folder not found: /nowhere/at/all");
    assert.equal(await page.locator(".folder-row").count(), 1);
    assert.equal(readFileSync(join(data, "settings.json"), "utf8"), before);
    assert.equal(await page.getByRole("button", { name: "Remove ~/code" }).isDisabled(), true);
  });

  it("folders changed with the sheet open start no scan until it closes, then exactly one", limit, async () => {
    const { page, home, data, called } = await started();
    const other = join(home, "other");
    mkdirSync(other);
    const scans = () => called.filter((c) => c === "start_scan").length;
    const before = scans();
    await section(page, "Folders");
    await page.evaluate((p) => window.__quorvelDialog.push([p]), other);
    await page.getByRole("button", { name: /Add a folder to scan/ }).click();
    await page.locator(".folder-row", { hasText: "other" }).waitFor();
    await page.getByRole("tab", { name: /Never touch/ }).click();
    await page.getByRole("button", { name: "node_modules" }).click();
    await eventually(() => onDisk(data).protected_names?.includes("node_modules"), "the kept name on disk");
    assert.deepEqual(onDisk(data).roots, [other, join(home, "code")]);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(scans(), before, "no scan while the sheet is open");
    await page.getByRole("button", { name: "Done" }).click();
    await eventually(() => scans() === before + 1, "one scan after closing");
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(scans(), before + 1);
  });
});

describe("automatic upkeep on the real commands", () => {
  it("the schedule, the time and the reminder reach settings.json", limit, async () => {
    const { page, data } = await started({ background: { auto_scan: "weekly", scan_day: 4, notify_gb: 7 } });
    await section(page, "Automatic upkeep");
    assert.equal(await page.getByRole("combobox", { name: "Day" }).inputValue(), "4");
    await page.getByRole("radio", { name: "Daily" }).click();
    await page.getByRole("combobox", { name: "Day" }).waitFor({ state: "detached" });
    await eventually(() => onDisk(data).background.auto_scan === "daily", "daily on disk");
    assert.equal(onDisk(data).background.scan_day, 4);
    await page.getByLabel("Time").fill("13:35");
    await eventually(() => onDisk(data).background.scan_at === 815, "13:35 saved as 815");
    for (const [shown, next] of [
      ["7 GB", 1],
      ["1 GB", 5],
      ["5 GB", 10],
      ["10 GB", 1],
    ]) {
      await page.getByRole("button", { name: shown, exact: true }).first().click();
      await eventually(() => onDisk(data).background.notify_gb === next, `${shown} steps to ${next}`);
    }
  });

  it("with the organisation forbidding permanent deletion the Trash row can be Off but not 7 or 30 days", limit, async () => {
    const systemRoot = join(root, "system");
    const folder = join(systemRoot, "etc/quorvel/policies/managed");
    mkdirSync(folder, { recursive: true });
    for (let p = folder; p.startsWith(root); p = join(p, "..")) chmodSync(p, 0o755);
    writeFileSync(join(folder, "policy.json"), JSON.stringify({ AllowPermanentDelete: false }));
    chmodSync(join(folder, "policy.json"), 0o644);
    const { page } = await started({ systemRoot });
    await section(page, "Automatic upkeep");
    const trash = page.getByRole("radiogroup", { name: "Empty from the Trash after" });
    await eventually(() => trash.getByRole("radio", { name: "7 days" }).isDisabled(), "7 days disabled");
    assert.equal(await trash.getByRole("radio", { name: "30 days" }).isDisabled(), true);
    assert.equal(await trash.getByRole("radio", { name: "Off" }).isDisabled(), false);
  });
});

describe("the language page", () => {
  it("lists every language present; a failed save leaves the interface language as it was, a saved one switches", limit, async () => {
    const { page, data } = await started();
    await page.getByRole("button", { name: /^Language/ }).click();
    const names = await page.locator(".lang-list .lang-own").allTextContents();
    assert.equal(names[0], "Same as the system");
    assert.equal(names.length, 18);
    await page.getByRole("searchbox").fill(" ger ");
    assert.deepEqual(await page.locator(".lang-list .lang-own").allTextContents(), ["Deutsch"]);
    await context.route(/\/ipc\/main\/save_settings$/, (route) => route.fulfill({ status: 500, body: "could not write settings.json" }));
    await page.locator(".lang-list button", { hasText: "Deutsch" }).click();
    // The program's words only behind the toast's More.
    await toast(page, "The change wasn’t saved.");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.locator(".settings-body h2").textContent(), "Language");
    // Saved for real, from the search field: Enter takes the first match.
    await context.unroute(/\/ipc\/main\/save_settings$/);
    await page.getByRole("searchbox").fill("deut");
    await page.getByRole("searchbox").press("Enter");
    await page.locator(".settings-body h2", { hasText: "Sprache" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
    assert.equal(await page.locator(".settings-nav").getByRole("button", { name: "Allgemein", exact: true }).count(), 1);
    await eventually(() => onDisk(data).language === "de", "the language on disk");
  });
});
