// Every language on every screen at the smallest window, 920 x 600, in Chromium against the test
// host on a real scan of a temporary home: no button, tab, segment, chip or dock label is wider
// than its box, no button's or tab's words break onto a second line, and one screenshot per language and screen is kept for a person to look through
// ($QUORVEL_SCREENSHOTS, else a temporary folder, named in the run's output). Then the switch: a
// language chosen in the settings changes every text at once, `lang` follows, and the toast names
// the language in its own words, in that language.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { clippedInk, missingGlyphs } from "./glyphs.mjs";
import { age, call, CASE_LIMIT_MS, gitProject, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const here = dirname(fileURLToPath(import.meta.url));
const catalogues = resolve(here, "../../src/lib/i18n/catalogues");
const SIZE = { width: 920, height: 600 };
const DAY = 86_400_000;

// The languages with a catalogue, by their files; English (the keys) is toured first: what
// overflows there is the layout's fault, not a translation's.
const CODES = readdirSync(catalogues).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5)).sort();
const texts = Object.fromEntries(CODES.map((c) => [c, JSON.parse(readFileSync(join(catalogues, `${c}.json`), "utf8"))]));
const tr = (code, key, values = {}) => {
  const text = code === "en" ? key : texts[code][key];
  assert.ok(text !== undefined, `${code} has no text for ${key}`);
  return text.replace(/\{(\w+)\}/g, (_, name) => values[name] ?? `{${name}}`);
};

const shots = process.env.QUORVEL_SCREENSHOTS || mkdtempSync(join(tmpdir(), "quorvel-screens-"));

const cases = useCases({ stop: true });
let host;

// A virtual device as Android Studio leaves it, for the Devices tab: "<name>.ini" beside "<name>.avd".
function avd(home, name, files) {
  const root = join(home, ".android", "avd");
  const folder = join(root, `${name}.avd`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "config.ini"), `avd.ini.displayname=${name.replace(/_/g, " ")}\nimage.sysdir.1=system-images/android-34/google_apis/x86_64/\n`);
  writeFileSync(join(root, `${name}.ini`), `avd.ini.encoding=UTF-8\npath=${folder}\npath.rel=avd/${name}.avd\ntarget=android-34\n`);
  for (const [rel, bytes] of Object.entries(files)) {
    mkdirSync(join(folder, rel, ".."), { recursive: true });
    writeFileSync(join(folder, rel), Buffer.alloc(bytes, 7));
  }
}

before(async () => {
  host = await cases.startHost();
  // Old dependencies in five projects, a build folder and two virtual devices: Ready and Review
  // piles, a cart of five (counted texts at 5, 3 and 1), worktree cards, a devices list.
  const code = join(host.home, "code");
  const old = new Date(Date.now() - 200 * DAY);
  for (const name of ["alpha", "beta", "iota", "zeta", "eta"]) {
    const dir = gitProject(code, name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(500) });
    age(join(dir, "node_modules"), old);
  }
  gitProject(code, "gamma", { "build/out.o": "x".repeat(40_000) });
  avd(host.home, "Pixel_8", { "userdata-qemu.img": 300_000 });
  avd(host.home, "Tablet", { "userdata-qemu.img": 200_000, "snapshots/default_boot/ram.bin": 500_000 });
  // Claude Code's history of three folders that are gone, for the Sessions dock's button and its
  // count, and of one that may have moved, for the longest caption beside them.
  mkdirSync(join(code, "new", "moved-app"), { recursive: true });
  for (const name of ["old-api", "old-web", "old-docs", "old/moved-app"]) {
    const folder = join(code, name);
    const history = join(host.home, ".claude/projects", folder.replace(/[^A-Za-z0-9]/g, "-"));
    mkdirSync(history, { recursive: true });
    const line = { type: "user", cwd: folder, sessionId: `${name}-1`, timestamp: new Date().toISOString(), message: { role: "user", content: "hello" } };
    writeFileSync(join(history, "session.jsonl"), JSON.stringify(line) + "\n");
  }
  const leftover = join(host.home, ".config", "Claude");
  mkdirSync(leftover, { recursive: true });
  writeFileSync(join(leftover, "claude_desktop_config.json"), "{}");
  const settings = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...settings, roots: [code], onboarded: true, background: { ...settings.background, auto_scan: "off" } } });
  await call(host, "start_scan", { readEmulators: false });
  console.log(`# screenshots: ${shots}`);
});

// The controls on the page whose text is wider than their box (1 px allowed): a control, or a
// clipping box inside it, whose content runs past its width.
function overflowing() {
  const controls = "button, [role=tab], [role=radio], [role=switch], .seg-opt, .chip, .dock-btn, .dock-caption";
  const shown = (el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true], [hidden]");
  // The nearest ancestor that cuts off what runs past its sides, or shows it only when scrolled
  // sideways (a sheet that scrolls down is not read by scrolling across).
  const clipperOf = (el) => {
    for (let b = el.parentElement; b && b !== document.body; b = b.parentElement) {
      if (getComputedStyle(b).overflowX !== "visible") return b;
    }
    return null;
  };
  // A hidden probe that only measures a text (the running pill's full label) draws nothing: it
  // is taken out while the boxes are read, and put back.
  const probes = [...document.querySelectorAll("[aria-hidden=true]")].filter(
    (p) => p instanceof HTMLElement && getComputedStyle(p).visibility === "hidden" && getComputedStyle(p).position === "absolute",
  );
  const was = probes.map((p) => p.style.display);
  for (const p of probes) p.style.display = "none";
  try {
    return measure();
  } finally {
    probes.forEach((p, i) => (p.style.display = was[i]));
  }

  function measure() {
    const found = [];
    for (const el of document.querySelectorAll(controls)) {
      if (!shown(el)) continue;
      const boxes = [el, ...Array.from(el.querySelectorAll("*")).filter((b) => b instanceof HTMLElement && shown(b) && getComputedStyle(b).overflowX !== "visible")];
      const bad = boxes.find((b) => b.scrollWidth > b.clientWidth + 1);
      const name = `"${(el.innerText || el.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ").slice(0, 70)}"`;
      if (bad) found.push(`${name} (.${el.className || el.tagName}: ${bad.scrollWidth} > ${bad.clientWidth})`);
      // A control pushed past the edge of the box that clips it (a sheet, a card): cut off, though
      // its own text fits it.
      const clip = clipperOf(el);
      if (!bad && clip) {
        const r = el.getBoundingClientRect();
        const c = clip.getBoundingClientRect();
        const left = c.left + clip.clientLeft;
        const right = left + clip.clientWidth;
        if (r.right > right + 1 || r.left < left - 1) found.push(`${name} (.${el.className || el.tagName} reaches ${Math.round(r.left)}..${Math.round(r.right)}, .${clip.className} shows ${Math.round(left)}..${Math.round(right)})`);
      }
    }
    return found;
  }
}

// The controls on the page whose words break onto a second line: a button's or a tab's text,
// each run of it, stands on one line (a label two lines tall, "キーボードショートカ/ット", is a fault
// even where nothing overflows).
function wrappedWords() {
  const controls = "button, [role=tab], [role=radio], .seg-opt, .dock-btn";
  // A row's note beside its label is a sentence, free to take two lines.
  const sentences = ".set-note";
  const shown = (el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true], [hidden]");
  const found = [];
  const range = document.createRange();
  for (const el of document.querySelectorAll(controls)) {
    if (!shown(el)) continue;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || !shown(node.parentElement) || node.parentElement.closest(sentences)) continue;
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
      if (rects.length < 2) continue;
      const first = rects[0];
      const lines = new Set(rects.map((r) => Math.round((r.top - first.top) / (first.height / 2))));
      if (lines.size > 1) {
        const name = `"${(el.innerText || el.getAttribute("aria-label") || "").trim().replace(/\s+/g, " ").slice(0, 70)}"`;
        found.push(`${name} (.${el.className || el.tagName}: "${node.textContent.trim().slice(0, 40)}" on ${lines.size} lines)`);
        break;
      }
    }
  }
  return found;
}

async function settle(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    // Rows and sheets that are still coming in are measured and pictured once they stand.
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 2000))]);
  });
}

// The texts whose letters must stand whole: the hero's and the dock's captions, and the one-line
// texts cut to their line (item rows, panel names, toasts), where a stacked tone mark ("Ễ") or a
// descender meets the box it sits in.
const CAPTIONS = ".hero-cap, .hero-title, .dock-caption, .fr-title, .fr-why, .pname, .psub, .toast-text, .ql-name";

// Looks at the screen now shown: its overflows, clipped letters and characters drawn as empty
// boxes go to `faults`, its picture to the screenshots.
async function look(page, code, screen, faults) {
  await settle(page);
  for (const f of await page.evaluate(overflowing)) faults.push(`${screen}: ${f}`);
  for (const f of await page.evaluate(wrappedWords)) faults.push(`${screen}: wrapped ${f}`);
  for (const f of await page.evaluate(clippedInk, CAPTIONS)) faults.push(`${screen}: clipped ${f}`);
  for (const f of await page.evaluate(missingGlyphs)) faults.push(`${screen}: no font draws ${f}`);
  mkdirSync(join(shots, code), { recursive: true });
  await page.screenshot({ path: join(shots, code, `${screen}.png`) });
}

async function closeSheet(page) {
  await page.keyboard.press("Escape");
  await page.locator("[role=dialog]").first().waitFor({ state: "detached" });
}

// The window's page in `language`, once `ready` is drawn; its context is closed by the caller (or
// after the case).
async function pageIn(language, ready) {
  const settings = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...settings, language } });
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.setViewportSize(SIZE);
  await page.goto(pageUrl(host));
  await page.waitForSelector(ready, { state: "attached" });
  return { context, page };
}

async function tour(code) {
  const { context, page } = await pageIn(code, '[data-view="storage"] .hero');
  const faults = [];
  try {
    assert.equal(await page.evaluate(() => document.documentElement.lang), code);
    const bar = page.locator("[data-part=topbar]");
    const topButton = (key) => bar.getByRole("button", { name: new RegExp(`^${tr(code, key).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`) });
    await look(page, code, "storage", faults);

    await page.locator(".dock-btn").first().click();
    await page.locator('.cl[data-phase="confirm"]').waitFor();
    await look(page, code, "cleanup", faults);
    await closeSheet(page);

    await page.locator(".plabel").first().click();
    await page.locator(".fr .fr-main").first().waitFor();
    await look(page, code, "storage-list", faults);
    await page.locator(".flist-back").click();

    await topButton("History").click();
    await page.locator(".hist-pop").waitFor();
    await look(page, code, "history", faults);
    const all = page.locator(".hist-pop .btn");
    if ((await all.count()) > 0) {
      await all.first().click();
      await page.locator(".hist-sheet").waitFor();
      await look(page, code, "history-sheet", faults);
      await closeSheet(page);
    } else {
      await page.keyboard.press("Escape");
    }

    await topButton("Settings").click();
    const nav = page.locator(".settings-nav li button");
    await nav.first().waitFor();
    const sections = await nav.count();
    for (let i = 0; i < sections; i++) {
      await nav.nth(i).click();
      await page.locator(".settings-body").waitFor();
      await look(page, code, `settings-${i + 1}`, faults);
    }
    await nav.first().click();
    await page.locator(".set-row.link").first().click();
    await page.locator(".lang-list").waitFor();
    await look(page, code, "settings-language", faults);
    await closeSheet(page);

    await page.locator(".dfree").click();
    await page.locator("[role=dialog]").waitFor();
    await look(page, code, "disk", faults);
    await closeSheet(page);

    await topButton("Analytics").click();
    await page.locator('[data-view="analytics"]').waitFor();
    await look(page, code, "analytics", faults);
    await topButton("Analytics").click();

    const tabs = page.locator(".tabs .tab");
    for (const [i, name] of [[1, "worktrees"], [2, "sessions"], [3, "devices"]]) {
      await tabs.nth(i).click();
      await page.waitForFunction((n) => document.querySelector("[data-view]")?.getAttribute("data-view")?.endsWith(n), name);
      await look(page, code, name, faults);
    }
    // The unused devices shown, for their rows and delete buttons.
    await page.locator(".dv-show").click();
    await page.locator(".dv-row").first().waitFor();
    await look(page, code, "devices-list", faults);
    await tabs.first().click();

    const panel = await context.newPage();
    await panel.setViewportSize({ width: 360, height: 600 });
    await panel.goto(pageUrl(host, "menubar"));
    await panel.locator("[data-part=panel]").waitFor();
    await look(panel, code, "panel", faults);
  } finally {
    await context.close();
  }
  return faults;
}

// QUORVEL_LANGUAGE_PART "k/n" runs the k-th of n shares of the languages' tours (the first share
// also the switching and the counted texts), so that CTest can run the file as n tests.
const [share, shares] = (process.env.QUORVEL_LANGUAGE_PART ?? "1/1").split("/").map(Number);
const mine = (i) => i % shares === share - 1;

describe("every language at 920 x 600", () => {
  for (const code of ["en", ...CODES].filter((_, i) => mine(i))) {
    it(`${code}: no control is too narrow for its text, no caption loses a mark, every character has a font`, limit, async () => {
      const faults = await tour(code);
      assert.deepEqual(faults, [], `${code} overflows:\n${faults.join("\n")}`);
    });
  }
});

describe("switching the language in the settings", { skip: share !== 1 }, () => {
  it("changes every text at once, sets lang and says so in the new language with its own name", limit, async () => {
    const { context, page } = await pageIn("en", '[data-view="storage"] .hero');
    try {
      await page.locator("[data-part=topbar]").getByRole("button", { name: /^Settings/ }).click();
      await page.locator(".set-row.link").first().click();
      let from = "en";
      for (const code of [...CODES, "en"]) {
        const row = page.locator(`.lang-list button[data-code="${code}"]`);
        const own = await row.locator(".lang-own").innerText();
        await row.click();
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        const toast = page.getByRole("status").filter({ hasText: tr(code, "Quorvel is now in {language}", { language: own }) });
        await toast.waitFor();
        // Everything drawn is in the new language: the tabs, the language page, the sheet's nav.
        assert.deepEqual(await page.locator(".tabs .tab-label").allInnerTexts(), ["Storage", "Worktrees", "Sessions", "Devices"].map((k) => tr(code, k)));
        assert.equal(await page.locator(".settings-body h2").innerText(), tr(code, "Language"));
        assert.equal(await page.locator(".settings-foot .btn.primary").innerText(), tr(code, "Done"));
        const navTexts = await page.locator(".settings-nav li button").allInnerTexts();
        assert.equal(navTexts[0], tr(code, "General"));
        const before = tr(from, "No account · no telemetry");
        if (before !== tr(code, "No account · no telemetry")) assert.ok(!(await page.evaluate(() => document.body.innerText)).includes(before), `${from} text left after switching to ${code}`);
        from = code;
      }
    } finally {
      await context.close();
    }
  });
});

describe("counted texts in Polish, Russian and Ukrainian", { skip: share !== 1 }, () => {
  // The form of a plural key's value for each count: one, few, many (the order of the forms).
  const FORMS = [
    [5, 2],
    [3, 1],
    [1, 0],
  ];
  const counted = (code, key, n) => {
    const forms = texts[code][key].split(" | ");
    assert.equal(forms.length, 4, `${code} "${key}" holds four forms`);
    return forms[FORMS.find(([count]) => count === n)[1]].replace("{n}", String(n));
  };

  for (const code of ["pl", "ru", "uk"]) {
    it(`${code}: the hero and the clean-up sheet show 5, 3 and 1 item with their own endings`, limit, async () => {
      const { context, page } = await pageIn(code, '.hero[data-variant="cart"]');
      try {
        const caption = page.locator(".hero .hero-cap");
        const shown = [];
        for (const [n] of FORMS) {
          if (n < 5) {
            // Two fewer in the cart: unselected in the Ready list, then back to the hero.
            await page.locator(".plabel").first().click();
            for (let i = 0; i < 2; i++) await page.locator('.fr .sw[aria-checked="true"]').first().click();
            await page.locator(".flist-back").click();
            await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
          }
          const heroKey = n === 5 ? "ready to clean · {n} items" : "selected to clean · {n} items";
          await page.waitForFunction(([el, count]) => new RegExp(`(^|\\D)${count}(\\D|$)`).test(el.innerText), [await caption.elementHandle(), n]);
          assert.equal((await caption.innerText()).trim(), counted(code, heroKey, n));
          mkdirSync(join(shots, code), { recursive: true });
          await page.screenshot({ path: join(shots, code, `counted-${n}-hero.png`) });
          await page.locator(".dock-btn").first().click();
          await page.waitForSelector('.cl[data-phase="confirm"]');
          const title = page.locator(".cl-title");
          assert.equal((await title.innerText()).trim(), counted(code, "Move {n} items to Trash", n));
          shown.push((await caption.innerText()).trim(), (await title.innerText()).trim());
          await page.screenshot({ path: join(shots, code, `counted-${n}-sheet.png`) });
          await closeSheet(page);
        }
        // Three counts, three different endings on each.
        assert.equal(new Set(shown.map((t) => t.replace(/\d+/, "#"))).size, 6, shown.join("\n"));
      } finally {
        await context.close();
      }
    });
  }
});

describe("the drawing checks", { skip: share !== 1 }, () => {
  // A page with the faults the tour looks for: a caption cut to its line height and a character
  // no installed font has (a Tangut letter: no package the project installs draws it), beside the
  // same caption given room and letters every language here needs.
  it("see a tone mark cut by a tight box and a character drawn as an empty box", limit, async () => {
    const page = await cases.browser.newPage();
    try {
      await page.setContent(`<body style="font: 13px -apple-system, system-ui, sans-serif; line-height: 1.4">
        <div class="cap" id="tight" style="line-height: 1; height: 13px; overflow: hidden">Ễ Ỗ Ộ</div>
        <div class="cap" id="roomy" style="line-height: 1.8; overflow: hidden">Ễ Ỗ Ộ</div>
        <p>Thùng rác İı Корзина 日本語 ゴミ箱 휴지통 回收站 垃圾桶 繁體中文 ⌘ ⇧ ⌥ ⌃ ↩ ⌫ \u{17000}</p></body>`);
      const clipped = await page.evaluate(clippedInk, ".cap");
      assert.ok(clipped.length > 0 && clipped.every((f) => f.startsWith('"Ễ Ỗ Ộ"')), clipped.join("\n"));
      assert.deepEqual(await page.evaluate(clippedInk, "#roomy"), []);
      const missing = await page.evaluate(missingGlyphs);
      assert.equal(missing.length, 1, missing.join("\n"));
      assert.match(missing[0], /^\u{17000} \(U\+17000\) in «Thùng rác/u);
    } finally {
      await page.close();
    }
  });
});
