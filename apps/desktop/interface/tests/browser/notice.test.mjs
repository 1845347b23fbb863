// What the start set aside of a settings file, in Chromium against the test host: the file holds a
// rule whose days are written as a text, one whose target is a kind a newer version knows, and
// more rules than the 20 kept. The rest of the file loads, and the notice's details list what was
// set aside inside the window at its smallest size and at a large one: the rules refused for their
// own reason first, those past the limit summed up in one line, the list wrapping and scrolling
// inside the notice, "Hide" and "OK" in view and clickable.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";
import { call, CASE_LIMIT_MS, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const cases = useCases({ stop: true });
// The smallest window the program allows, the size it opens at, and a large screen's.
const SIZES = [
  { width: 920, height: 600 },
  { width: 1180, height: 780 },
  { width: 2560, height: 1440 },
];
let root;

beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "quorvel-notice-"));
});
afterEach(() => {
  rmSync(root, { recursive: true, force: true });
});

const rule = (id, name, extra = {}) => ({
  id,
  name,
  enabled: true,
  target: { kind: "caches" },
  min_age_days: 30,
  min_mb: 0,
  under: null,
  mode: "ask",
  auto_since: null,
  ...extra,
});

// `count` good rules with `bad` put after the first 30 (past the limit, where a list in file order
// would bury them).
function rulesWith(count, bad) {
  const good = Array.from({ length: count }, (_, i) => rule(`r${i}`, `Old caches ${i}`));
  return [...good.slice(0, 30), ...bad, ...good.slice(30)];
}

// A typed rule and one from a newer version: neither reads.
const unreadable = [
  rule("typed", "Typed days", { min_age_days: "30" }),
  rule("newer", "Newer kind", { target: { kind: "downloads" } }),
];

// Starts a host whose settings.json holds `rules` beside roots and a language, and opens the
// Storage view; gives {host, page, code}.
async function started(rules) {
  const home = join(root, "home");
  const code = join(home, "code");
  mkdirSync(code, { recursive: true });
  const data = join(root, "data");
  mkdirSync(data);
  const settings = { settings_version: 1, roots: [code], protections: [], onboarded: true, language: "en", background: { auto_scan: "off" }, rules };
  writeFileSync(join(data, "settings.json"), JSON.stringify(settings));
  const host = await cases.startHost({ home, data });
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.setViewportSize(SIZES[0]);
  await page.goto(pageUrl(host));
  await page.locator('[data-notice="settings"]').waitFor();
  return { host, page, code };
}

// Where the notice, its buttons and its list stand at the page's size, and whether each button is
// what the pointer meets at its middle.
const layout = (page) =>
  page.locator('[data-notice="settings"]').evaluate((notice) => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const buttons = [...notice.querySelectorAll(".notice-btn")].map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: b.textContent, box: box(b), reached: hit === b || b.contains(hit) };
    });
    const list = notice.querySelector(".notice-list");
    return {
      window: { width: window.innerWidth, height: window.innerHeight },
      notice: box(notice),
      buttons,
      list: list && { box: box(list), lines: [...list.children].map((li) => li.textContent), scrolls: list.scrollHeight > list.clientHeight + 1 },
    };
  });

function assertInside(seen, what) {
  const said = `${what}: ${JSON.stringify(seen)}`;
  const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= seen.window.width + 0.5 && b.bottom <= seen.window.height + 0.5;
  assert.ok(inside(seen.notice), `the notice inside the window, ${said}`);
  assert.deepEqual(
    seen.buttons.map((b) => b.text),
    ["Hide", "OK"],
    said,
  );
  for (const b of seen.buttons) {
    assert.ok(inside(b.box) && b.reached, `"${b.text}" in view and clickable, ${said}`);
  }
  assert.ok(seen.list && inside(seen.list.box), `the list inside the window, ${said}`);
  assert.ok(seen.list.box.right <= seen.notice.right + 0.5 && seen.list.box.bottom <= seen.notice.bottom + 0.5, `the list inside the notice, ${said}`);
}

describe("what the start set aside of the settings", () => {
  for (const [count, setAside] of [
    [43, 25],
    [118, 100],
  ]) {
    it(`${setAside} rules set aside: the ones refused for their own reason first, the rest summed up, in view at every size`, limit, async () => {
      const { host, page, code } = await started(rulesWith(count, unreadable));
      // The rest of the file loaded: its folders, its language and the rules it could keep.
      const held = await call(host, "get_settings");
      assert.deepEqual(held.roots, [code]);
      assert.equal(held.language, "en");
      assert.equal(held.rules.length, 20);
      assert.deepEqual(held.rules.slice(0, 2).map((r) => r.id), ["r0", "r1"]);

      const notice = page.locator('[data-notice="settings"]');
      await notice.getByRole("button", { name: "Details" }).click();
      await notice.getByRole("button", { name: "Hide" }).waitFor();
      const past = setAside - unreadable.length;
      const expected = [
        "Rule “Typed days”: invalid type: string \"30\", expected u32 for `min_age_days`",
        `Rule “Newer kind”: unknown variant "downloads", expected one of "artifacts", "caches", "scratch", "gone_sessions" for \`target.kind\``,
        `${past} rules over the limit of 20 were set aside`,
      ];
      for (const size of SIZES) {
        await page.setViewportSize(size);
        const seen = await layout(page);
        assertInside(seen, `${size.width} × ${size.height}`);
        assert.deepEqual(seen.list.lines, expected);
      }

      // Both buttons work at the smallest size.
      await page.setViewportSize(SIZES[0]);
      await notice.getByRole("button", { name: "Hide" }).click();
      await notice.locator(".notice-list").waitFor({ state: "detached" });
      await notice.getByRole("button", { name: "Details" }).click();
      await notice.getByRole("button", { name: "OK" }).click();
      await notice.waitFor({ state: "detached" });
    });
  }

  it("a hundred rules each refused for its own reason: the list wraps and scrolls inside the notice", limit, async () => {
    // Names of 60 letters with no place to break, the longest a rule keeps.
    const bad = Array.from({ length: 100 }, (_, i) => rule(`bad${i}`, `${i}`.padStart(3, "0") + "x".repeat(57), { min_age_days: 0 }));
    const { page } = await started(bad);
    const notice = page.locator('[data-notice="settings"]');
    await notice.getByRole("button", { name: "Details" }).click();
    await notice.getByRole("button", { name: "Hide" }).waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const seen = await layout(page);
      assertInside(seen, `${size.width} × ${size.height}`);
      assert.equal(seen.list.lines.length, 100);
      assert.equal(seen.list.lines[0], `Rule “000${"x".repeat(57)}”: a rule's days must be 1 to 3650`);
      assert.ok(seen.list.scrolls, `the list scrolls: ${JSON.stringify(seen.list.box)}`);
      const overflowing = await notice.locator(".notice-list li").evaluateAll((lis) => lis.filter((li) => li.scrollWidth > li.clientWidth + 1).length);
      assert.equal(overflowing, 0, "every line wraps inside the list");
    }
    // The last line can be scrolled to, and the buttons stay where they were.
    const before = await layout(page);
    await notice.locator(".notice-list li").last().scrollIntoViewIfNeeded();
    const after = await layout(page);
    assert.deepEqual(after.buttons, before.buttons);
    await notice.getByRole("button", { name: "OK" }).click();
    await notice.waitFor({ state: "detached" });
  });
});
