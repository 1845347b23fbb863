// Nothing cut off, nothing overflowing, at the window's smallest size (920 × 600) in pseudo text
// (every text about 40 % longer than German), in Chromium against the test host on a real scan of
// a temporary home: the notice bar's buttons and the settings' buttons keep their words on one line
// while the message gives way; the dock's button keeps its label whole and lets its count go; a rule with the longest name a rule may have stays inside its card and its
// count arrives; list rows and the history's rows whose places share a long start keep the end
// that tells them apart, whole on hover; the panel of a 300-item interrupted run keeps its counts
// and buttons in view; an emulator's 300 KB complaint stays inside its panel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { age, CASE_LIMIT_MS, call, gitProject, pageUrl, useCases } from "./rig.mjs";
import { pseudoText } from "../../scripts/pseudo.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const project = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const cases = useCases({ stop: true });
let build;
let home;
// Every home a case made: each is removed once the file's hosts have ended.
const homes = [];

before(() => {
  build = mkdtempSync(join(tmpdir(), "quorvel-pseudo-"));
  execFileSync(join(project, "node_modules/.bin/vite"), ["build", "--mode", "pseudo", "--outDir", build, "--emptyOutDir", "--logLevel", "error"], { cwd: project, stdio: "inherit" });
});
after(() => {
  for (const dir of [build, ...homes]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const DAY = 86_400_000;

// A new home whose ~/code holds, for each of `names`, a folder with a package.json and an old
// node_modules: each a repository of its own, or, given `repository`, all in that one. Gives
// {code, modules}.
function homeWith(names, repository = null) {
  home = mkdtempSync(join(tmpdir(), "quorvel-layout-"));
  homes.push(home);
  const code = join(home, "code");
  const content = "x".repeat(4096);
  const shared = repository && gitProject(code, repository, Object.fromEntries(names.map((n) => [`${n}/package.json`, "{}"])));
  const folders = names.map((name) => (shared ? join(shared, name) : gitProject(code, name)));
  for (const dir of folders) {
    mkdirSync(join(dir, "node_modules", "x"), { recursive: true });
    writeFileSync(join(dir, "node_modules", "x", "index.js"), content);
    age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
  }
  return { code, modules: folders.map((dir) => join(dir, "node_modules")) };
}

// Starts a host on `home` (with `options`), chooses ~/code as its scan folder, stores `settings`
// and scans; gives {host, report}.
async function scanned(homeDir, settings = {}, options = {}) {
  const host = await cases.startHost({ home: homeDir, ...options });
  const stored = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...stored, roots: [join(homeDir, "code")], onboarded: true, language: "de", ...settings } });
  const report = await call(host, "start_scan", { readEmulators: false });
  return { host, report };
}

// The page of `host` in the pseudo build at the window's smallest size, once its report is in and
// its texts are the pseudo ones.
async function openSmall(host) {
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

// A host holding a real scan's report of a home with one project, changed by `change`, with the
// settings `settings` (the pseudo language among them); `prepare(home)` adds to the home first.
async function hostWith(change, settings, file_ = {}, prepare = () => {}) {
  homeWith(["app"]);
  prepare(home);
  let { host, report } = await scanned(home, settings);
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
  return openSmall(host);
}

// Moves `paths` (items of the host's last report) to the Trash through the real plan, each
// acknowledged when held for a look; gives the run's outcomes, or "ended" when the host died in it.
async function clean(host, paths) {
  const selection = paths.map((path) => ({ path, kind: "artifact", acknowledge_review: true }));
  const preview = await call(host, "preview_cleanup", { selection, disposal: "trash", base: null });
  assert.equal(preview.actions.length, paths.length, JSON.stringify(preview.excluded));
  return call(host, "execute_plan", { planId: preview.plan_id }).catch(() => "ended");
}

// For each element at `css`: its whole text, the part of it drawn (inside its own box and every
// clipping box around it, less the ellipsis at the side it is cut), whether it is cut, and the
// title the pointer shows over it (its own or the nearest one around it).
const shownParts = (page, css) =>
  page.$$eval(css, async (els) => {
    // Measured once what is coming in (a list, a popover) stands.
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    const canvas = document.createElement("canvas").getContext("2d");
    return els.map((el) => {
      const style = getComputedStyle(el);
      canvas.font = style.font;
      const ellipsis = canvas.measureText("…").width;
      const cut = el.scrollWidth > el.clientWidth + 1;
      const own = el.getBoundingClientRect();
      let left = own.left + (cut && style.direction === "rtl" ? ellipsis : 0);
      let right = own.right - (cut && style.direction !== "rtl" ? ellipsis : 0);
      for (let up = el.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowX === "visible") continue;
        const box = up.getBoundingClientRect();
        left = Math.max(left, box.left);
        right = Math.min(right, box.right);
      }
      let shown = "";
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getBoundingClientRect();
          if (r.width > 0 && r.left >= left - 0.5 && r.right <= right + 0.5) shown += node.data[i];
        }
      }
      return { text: el.textContent, shown, cut, title: el.closest("[title]")?.getAttribute("title") ?? null };
    });
  });

// Each row of `parts` shows the end that tells it from its neighbours (`ends`, in order), and the
// whole text on hover.
function toldApart(parts, ends) {
  const said = JSON.stringify(parts, null, 1);
  assert.equal(parts.length, ends.length, said);
  parts.forEach((p, i) => {
    assert.ok(p.shown.endsWith(ends[i]), `row ${i} keeps ${ends[i]}: ${said}`);
    assert.ok(p.title?.includes(p.text), `row ${i} whole on hover: ${said}`);
  });
  assert.ok(parts.some((p) => p.cut), `the fixture's names are cut at this size: ${said}`);
  assert.equal(new Set(parts.map((p) => p.shown)).size, parts.length, said);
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

  it("the dock's button keeps its words on one line: short of room its count gives way, never its label", limit, async () => {
    const page = await hostWith(() => {}, {});
    const button = page.locator(".dock .dock-btn").first();
    await button.locator(".dock-count").waitFor();
    // Where the label and the count stand: on one line inside the button, or out of its sight.
    const looks = () =>
      button.evaluate((b) => {
        const box = b.getBoundingClientRect();
        const inside = (el) => {
          const r = el.getBoundingClientRect();
          return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        };
        const label = b.querySelector(".dock-label");
        const count = b.querySelector(".dock-count");
        return { label: inside(label) && label.getClientRects().length === 1, count: inside(count), lines: count.getClientRects().length };
      });
    assert.deepEqual(await looks(), { label: true, count: true, lines: 1 });
    // The dock narrowed to less than the button needs: the count goes, the label stays whole.
    await page.evaluate(() => {
      const dock = document.querySelector(".dock");
      const label = dock.querySelector(".dock-btn .dock-label");
      dock.style.width = `${label.getBoundingClientRect().right - dock.getBoundingClientRect().left + 60}px`;
    });
    assert.deepEqual(await looks(), { label: true, count: false, lines: 1 });
  });

  it("a rule with the longest name a rule may have stays inside its card, and its count arrives", limit, async () => {
    // One word of 60 letters, the most the program keeps (a longer name is set aside when the
    // settings load): nothing in it to break at.
    const rule = { id: "long", name: "x".repeat(60), enabled: true, target: { kind: "artifacts", kinds: [] }, min_age_days: 30, min_mb: 0, under: null, mode: "ask", auto_since: null };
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

  it("list rows of one name whose places share a long start keep the end that tells them apart", limit, async () => {
    const start = "the-platform-teams-shared-monorepo-workspace-";
    const { modules } = homeWith(["p001", "p002", "p003"].map((n) => start + n));
    const { host, report } = await scanned(home);
    const page = await openSmall(host);
    const risk = report.artifacts.find((i) => i.path === modules[0])?.assessment.risk;
    await page.evaluate((v) => window.quorvelTestStore.actions.openFocus(v), risk === "safe" ? "ready" : risk);
    const rows = modules.map((m) => `.fr[data-id="${m}"] .fr-ctx`);
    await page.locator(rows[2]).waitFor();
    toldApart(await shownParts(page, rows.join(", ")), ["p001", "p002", "p003"]);
  });

  it("the history popover keeps the end of project names that share a start", limit, async () => {
    const names = ["app-frontend-one", "app-frontend-two", "app-frontend-three"];
    const { modules } = homeWith(names);
    const { host } = await scanned(home);
    assert.notEqual(await clean(host, modules), "ended");
    const page = await openSmall(host);
    await page.getByRole("button", { name: pseudoText("History") }).first().click();
    const run = page.locator(".hist-pop .hist-run").first();
    const open = run.locator(".hist-run-open");
    if ((await open.getAttribute("aria-expanded")) !== "true") await open.click();
    const places = ".hist-pop .hist-item .hist-item-where";
    await page.locator(places).nth(2).waitFor();
    const parts = await shownParts(page, places);
    assert.deepEqual(parts.map((p) => p.text).sort(), [...names].sort());
    toldApart(parts, parts.map((p) => p.text.slice("app-frontend-".length)));
  });

  it("the panel of a 300-item interrupted run scrolls its list and keeps its counts and buttons in view", limit, async () => {
    const names = Array.from({ length: 300 }, (_, i) => `packages/p${String(i + 1).padStart(3, "0")}`);
    const { modules } = homeWith(names, "mono");
    // The host dies right after its third move into the Trash, as a crash would end it.
    const { host, report } = await scanned(home, {}, { env: { QUORVEL_TEST_KILL_AFTER_TRASH_MOVE: "3" } });
    assert.equal(await clean(host, modules), "ended");
    // Started again with the scan's report, so that it does not scan all 300 again.
    const file = join(home, "report.json");
    writeFileSync(file, JSON.stringify(report));
    const page = await openSmall(await cases.startHost({ home, report: file }));
    const notice = page.locator('[data-notice="interrupted"]');
    await notice.locator(".notice-btn").first().click();
    const panel = page.locator(".int-panel");
    await panel.locator(".hist-item").nth(299).waitFor({ state: "attached" });
    await panel.locator(".int-counts").waitFor();
    const seen = await panel.evaluate((p) => {
      const inView = (e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && !!hit && e.contains(hit);
      };
      const list = p.querySelector(".hist-items");
      return {
        panel: p.getBoundingClientRect().bottom <= innerHeight,
        scrolls: list.scrollHeight > list.clientHeight && getComputedStyle(list).overflowY !== "visible",
        shown: [...p.querySelectorAll(".int-counts, .int-foot button")].map((e) => [e.textContent, inView(e)]),
      };
    });
    assert.deepEqual(seen.shown.map(([, v]) => v), [true, true, true], JSON.stringify(seen));
    assert.ok(seen.panel && seen.scrolls, JSON.stringify(seen));
    assert.equal(seen.shown[1][0], pseudoText("Put back {n}").replace("{n}", "3"));
  });

  it("an emulator's complaint of 300 KB in one word stays inside its panel", limit, async () => {
    const complaint = `FATAL | ${"x".repeat(300_000)}`;
    const page = await hostWith(
      (r) => {
        const device = r.devices.devices.find((d) => d.id === "emulator:Pixel_8");
        assert.ok(device, JSON.stringify(r.devices));
        device.read_error = complaint;
      },
      {},
      {},
      (dir) => {
        const avd = join(dir, ".android", "avd");
        mkdirSync(join(avd, "Pixel_8.avd"), { recursive: true });
        writeFileSync(join(avd, "Pixel_8.avd", "config.ini"), "avd.ini.displayname=Pixel 8\nimage.sysdir.1=system-images/android-34/google_apis/x86_64/\n");
        writeFileSync(join(avd, "Pixel_8.ini"), `avd.ini.encoding=UTF-8\npath=${join(avd, "Pixel_8.avd")}\npath.rel=avd/Pixel_8.avd\ntarget=android-34\n`);
      },
    );
    await page.evaluate(() => {
      const { store, actions } = window.quorvelTestStore;
      actions.switchTab("devices");
      store.set({ dMore: true });
    });
    const row = page.locator('.dv-row[data-id="emulator:Pixel_8"]');
    await row.locator(".dv-main").click();
    const failed = row.locator(".dv-panel .dv-failed");
    await failed.waitFor();
    const over = await row.evaluate((r) => {
      const edge = r.querySelector(".dv-panel").getBoundingClientRect().right;
      const past = [...r.querySelectorAll(".dv-panel, .dv-panel *")].filter((e) => e.getBoundingClientRect().right > edge + 1).map((e) => e.className);
      return { past, edge, page: document.documentElement.scrollWidth, failed: r.querySelector(".dv-failed").getBoundingClientRect().height };
    });
    assert.deepEqual(over.past, [], JSON.stringify(over));
    assert.ok(over.edge <= 920 && over.page <= 920, JSON.stringify(over));
    assert.ok(over.failed < 200, `the complaint stops after a few lines: ${JSON.stringify(over)}`);
    assert.ok((await failed.getAttribute("title")).startsWith(complaint.slice(0, 100)));
  });
});
