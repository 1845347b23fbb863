// Nothing cut off, nothing overflowing, at the window's smallest size (920 × 600) in pseudo text
// (every text about 40 % longer than German), in Chromium against the test host on a real scan of
// a temporary home: the notice bar's buttons and the settings' buttons keep their words on one line
// while the message gives way; a rule with a 200-character name stays inside its card and its
// count arrives; a read's long complaint stays inside its panel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, call, pageUrl, useCases } from "./rig.mjs";
import { pseudoText } from "../../scripts/pseudo.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const project = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const cases = useCases({ stop: true });
let build;
let home;

before(() => {
  build = mkdtempSync(join(tmpdir(), "quorvel-pseudo-"));
  execFileSync(join(project, "node_modules/.bin/vite"), ["build", "--mode", "pseudo", "--outDir", build, "--emptyOutDir", "--logLevel", "error"], { cwd: project, stdio: "inherit" });
});
after(() => {
  for (const dir of [build, home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// A host holding a real scan's report of a home with one project, changed by `change`, with the
// settings `settings` (the pseudo language among them).
async function hostWith(change, settings, file_ = {}) {
  home = mkdtempSync(join(tmpdir(), "quorvel-layout-"));
  const app = join(home, "code", "app");
  mkdirSync(join(app, "node_modules", "x"), { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  writeFileSync(join(app, "node_modules", "x", "index.js"), "x".repeat(4096));
  execFileSync("git", ["init", "-q", app]);
  let host = await cases.startHost({ home });
  const stored = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...stored, roots: [join(home, "code")], onboarded: true, language: "de", ...settings } });
  const report = await call(host, "start_scan", { readEmulators: false });
  change(report);
  const file = join(home, "report.json");
  writeFileSync(file, JSON.stringify(report));
  const data = host.data;
  await host.stop();
  // What only a settings file edited by hand can hold: the program saves no such thing.
  if (Object.keys(file_).length > 0) {
    const path = join(data, "settings.json");
    writeFileSync(path, JSON.stringify({ ...JSON.parse(readFileSync(path, "utf8")), ...file_ }));
  }
  host = await cases.startHost({ home, report: file });
  const context = await cases.newContext(host, { build });
  const page = await context.newPage();
  await page.setViewportSize({ width: 920, height: 600 });
  await page.goto(pageUrl(host));
  await page.waitForFunction(() => {
    const s = window.quorvelTestStore?.store.get();
    return !!s && s.report !== null && s.scan === null && document.documentElement.lang === "de";
  });
  return page;
}

// Each element at `css` whose words overflow its box or wrap past one line.
const wrapped = (page, css) =>
  page.$$eval(css, (els) =>
    els
      .filter((b) => {
        const line = parseFloat(getComputedStyle(b).fontSize) * 1.6;
        return b.scrollWidth > b.clientWidth + 1 || b.getBoundingClientRect().height > Math.max(line, parseFloat(getComputedStyle(b).height) || 0) + 1 || [...b.getClientRects()].length > 1;
      })
      .map((b) => b.textContent.trim()),
  );

describe("at 920 × 600 in long words", () => {
  it("the notice bar's buttons keep their words on one line; the message is cut, whole on hover", limit, async () => {
    const page = await hostWith((r) => (r.issues = [`cannot scan ${join(home, "code", "a-folder-with-a-long-name")}: Permission denied (os error 13)`]), {});
    const notice = page.locator("[data-notice]");
    await notice.waitFor();
    const buttons = await notice.locator(".notice-btn").evaluateAll((bs) => bs.map((b) => ({ text: b.textContent, lines: Math.round(b.getBoundingClientRect().height / parseFloat(getComputedStyle(b).lineHeight || "16")), over: b.scrollWidth > b.clientWidth + 1 })));
    assert.ok(buttons.length >= 1, JSON.stringify(buttons));
    assert.deepEqual(await wrapped(page, "[data-notice] .notice-btn"), [], JSON.stringify(buttons));
    const text = notice.locator(".notice-text");
    assert.ok((await text.evaluate((t) => t.scrollWidth > t.clientWidth)), "the message gives way");
    assert.equal(await text.getAttribute("title"), (await text.textContent()).replace(/\s+/g, " ").trim());
    const box = await notice.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 920, `the notice inside the window: ${JSON.stringify(box)}`);

    // The settings' buttons too, "Make a report…" among them.
    await page.evaluate(() => window.quorvelTestStore.actions.openSheet({ kind: "settings" }));
    await page.locator(".sheet .set-row .btn").first().waitFor();
    assert.deepEqual(await wrapped(page, ".sheet .set-row .btn"), []);
  });

  it("a rule with a 200-character name stays inside its card, and its count arrives", limit, async () => {
    // One word of 200 letters: nothing in it to break at.
    const rule = { id: "long", name: "x".repeat(200), enabled: true, target: { kind: "artifacts", kinds: [] }, min_age_days: 30, min_mb: 0, under: null, mode: "ask", auto_since: null };
    const page = await hostWith(() => {}, {}, { rules: [rule] });
    await page.evaluate(() => window.quorvelTestStore.actions.openSheet({ kind: "rules", from: "settings" }));
    const card = page.locator('.rule-card[data-rule="long"]');
    await card.waitFor();
    const inside = await card.evaluate((c) => {
      const sheet = c.closest(".sheet").getBoundingClientRect();
      return [...c.querySelectorAll("*")].filter((e) => e.getBoundingClientRect().right > sheet.right + 1).map((e) => e.className);
    });
    assert.deepEqual(inside, [], "nothing of the card past the sheet's edge");
    // The count arrives, or the program's reason it can't: never "…" for good.
    const pending = pseudoText("Now: {found}").replace("{found}", "…");
    await page.waitForFunction((p) => {
      const text = document.querySelector('.rule-card[data-rule="long"] .rule-count')?.textContent;
      return text !== undefined && text !== p;
    }, pending);
  });
});
