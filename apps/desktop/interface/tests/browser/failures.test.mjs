// Clean-ups and put-backs the system refuses, in Chromium against the test host, as the window
// tells them: a folder the program may not change (in an immutable folder), and a disk with no
// room left (a small tmpfs as the home). The hero, the dock, Details and the toasts say the short
// reason in the window's language, never the system's text, which only Details' "More" shows; a
// failure toast keeps its time before the Trash offer.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import { CASE_LIMIT_MS, age, gitProject, onboard, pageUrl, useCases } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;
const cases = useCases();
// Small disks of this case, unmounted once its host has ended.
const disks = [];
afterEach(() => {
  for (const disk of disks.splice(0)) disk.remove();
});

// Two git projects with old node_modules under `home`/code; gives the two folders.
function projects(home) {
  return ["alpha", "beta"].map((name) => {
    const dir = gitProject(join(home, "code"), name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(800) });
    age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
    return join(dir, "node_modules");
  });
}

// A folder that can't be changed: `chattr +i`; false where the file system has no such flag.
function immutable(path, on) {
  try {
    execFileSync("chattr", [on ? "+i" : "-i", path], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

async function openPage(host) {
  const context = await cases.newContext(host);
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
  return page;
}

// Cleans every ready item to the Trash and waits for the done record (and, unless `early`, for
// the globe to give the dock's button back).
async function cleanAll(page, early = false) {
  await page.locator(".dock-btn").first().click();
  try {
    await page.locator('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])').click({ timeout: 60_000 });
  } catch (e) {
    throw new Error(`no clean-up to confirm: ${await page.locator("body").innerText()}`, { cause: e });
  }
  try {
    await page.waitForSelector('.hero[data-variant="done"], .hero[data-variant="none"]', { state: "attached", timeout: 90_000 });
  } catch (e) {
    throw new Error(`the clean-up did not end: ${await page.locator("body").innerText()}`, { cause: e });
  }
  if (!early) await page.waitForFunction(() => !document.querySelector(".dock .globe"));
}

const heroText = (page) => page.locator(".hero").innerText().then((t) => t.replace(/\s+/g, " ").trim());
const dockCaption = (page) => page.locator(".dock-caption > span:not(.g)").first().innerText();

// Details of the done record: each item's state and note; then the program's words of the first
// item behind its "More".
async function details(page, moreLabel) {
  await page.locator(".dock-caption .dock-link").last().click();
  await page.waitForSelector(".sheet .hist-item");
  const rows = await page.$$eval(".sheet .hist-item", (items) =>
    items.map((i) => [i.querySelector(".hist-state")?.textContent ?? "", i.querySelector(".hist-note")?.firstChild?.textContent ?? ""]),
  );
  const sheet = await page.locator(".sheet").innerText();
  const more = page.locator(".sheet .hist-more").first();
  assert.equal(await more.innerText(), moreLabel);
  await more.click();
  const words = await page.locator(".sheet .hist-words").first().innerText();
  return { rows, sheet, words };
}

const RAW = /os error|No space left|Operation not permitted|Permission denied|partly deleted/;

// A home of its own on a small tmpfs (the journal and the rest of the data folder beside it, on the
// disk that has room): {root, home, data, fill(), remove()}; null where no file system can be
// mounted (not root).
function smallHome() {
  const root = mkdtempSync(join(tmpdir(), "quorvel-full-"));
  const home = join(root, "home");
  mkdirSync(home);
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m,mode=0755", "tmpfs", home], { stdio: "ignore" });
  } catch {
    rmSync(root, { recursive: true, force: true });
    return null;
  }
  return {
    root,
    home,
    data: join(root, "data"),
    // Writes into the home until the disk refuses a single byte more.
    fill() {
      const fd = openSync(join(home, "filler"), "w");
      const block = Buffer.alloc(64 * 1024);
      try {
        for (let size = block.length; size > 0; ) {
          try {
            writeSync(fd, block, 0, size);
          } catch (e) {
            if (e.code !== "ENOSPC") throw e;
            size >>= 1;
          }
        }
      } finally {
        closeSync(fd);
      }
    },
    remove() {
      execFileSync("umount", ["-l", home], { stdio: "ignore" });
      rmSync(root, { recursive: true, force: true });
    },
  };
}

describe("a clean-up the system refuses, in the window's words", () => {
  it("a folder in an immutable folder stays, counted failed with the short reason in German", limit, async () => {
    const host = await cases.startHost();
    const folders = projects(host.home);
    await onboard(host, [join(host.home, "code")], { rescan_after_cleanup: false, language: "de" });
    const page = await openPage(host);
    const project = join(folders[0], "..");
    if (!immutable(project, true)) return;
    try {
      await cleanAll(page);
      assert.ok(existsSync(folders[0]), "the folder that may not change stayed");
      assert.ok(!existsSync(folders[1]), "the other went");
      // The program names the flag that refused it, so the window says so rather than "no
      // permission".
      assert.equal(await dockCaption(page), "1 Element im Papierkorb · 1 fehlgeschlagen, es ist als unveränderlich markiert ·");
      assert.match(await heroText(page), / · 1 fehlgeschlagen, es ist als unveränderlich markiert$/);
      assert.doesNotMatch(await page.locator("body").innerText(), RAW);
      const { rows, words } = await details(page, "Mehr");
      assert.deepEqual(rows.map((r) => r[0]).sort(), ["Fehlgeschlagen", "Im Papierkorb"].sort());
      assert.ok(rows.some((r) => r[1] === "Nichts wurde geändert: es ist als unveränderlich markiert"), JSON.stringify(rows));
      assert.equal(words, "nothing was changed: Operation not permitted (os error 1); the folder it is in is marked immutable");
    } finally {
      immutable(project, false);
    }
  });

  // Each item's move fails on the Trash's record, which a full disk can't take; with the journal on
  // that disk too, the plan can't be written and nothing starts. Either way the window says why in
  // its own words, the dock gives its button back (the clean-up's globe once stayed for good when
  // nothing was cleaned and nothing else changed) and nothing shows a tick.
  for (const [name, language, journalThere, caption, note, words] of [
    ["", "en", false, "Nothing was cleaned · 2 failed, no room left on the disk ·", "Nothing was changed: no room left on the disk", "nothing was changed: No space left on device (os error 28)"],
    [", in German", "de", false, "Nichts wurde bereinigt · 2 fehlgeschlagen, auf dem Datenträger ist kein Platz mehr ·", "Nichts wurde geändert: auf dem Datenträger ist kein Platz mehr", "nothing was changed: No space left on device (os error 28)"],
    [", its journal there too", "en", true, "Nothing was cleaned · 2 skipped, no room left on the disk ·", "It was left alone: no room left on the disk", "could not write the journal, so nothing was done: state database error: database or disk is full"],
  ]) {
    it(`a clean-up on a full disk changes nothing and says so in the window's words${name}`, limit, async () => {
      const disk = smallHome();
      if (!disk) return;
      disks.push(disk);
      const host = await cases.startHost(journalThere ? { home: disk.home } : { home: disk.home, data: disk.data });
      const folders = projects(host.home);
      await onboard(host, [join(host.home, "code")], { rescan_after_cleanup: false, language });
      const page = await openPage(host);
      disk.fill();
      await cleanAll(page);
      for (const folder of folders) assert.ok(existsSync(join(folder, "left-pad/index.js")), `${folder} stayed`);
      assert.equal(await dockCaption(page), caption);
      assert.ok((await heroText(page)).startsWith(caption.split(" · ")[0]), await heroText(page));
      assert.doesNotMatch(await page.locator("body").innerText(), RAW);
      assert.equal(await page.locator(".dock .g-ready, .dock-caption .g-ready").count(), 0, "no tick");
      const { rows, words: shown } = await details(page, language === "de" ? "Mehr" : "More");
      assert.equal(rows.length, 2);
      for (const [, rowNote] of rows) assert.equal(rowNote, note);
      assert.equal(shown, words);
    });
  }

  it("a put-back the system refuses in part says so in its toast, which keeps its time before the Trash offer", limit, async () => {
    const host = await cases.startHost();
    const folders = projects(host.home);
    await onboard(host, [join(host.home, "code")], { rescan_after_cleanup: false });
    const page = await openPage(host);
    // Every toast the page shows, with when it came.
    await page.evaluate(() => {
      const seen = (window.__toasts = []);
      new MutationObserver(() => {
        const toast = document.querySelector(".toast:not(.out)");
        const text = toast?.querySelector(".toast-text")?.textContent ?? null;
        if (text && seen.at(-1)?.text !== text) seen.push({ text, fail: toast.classList.contains("fail"), at: performance.now() });
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    // Put back right away, so that the failure comes before the Trash offer is due.
    await cleanAll(page, true);
    const project = join(folders[0], "..");
    if (!immutable(project, true)) return;
    try {
      await page.getByRole("button", { name: "Put back" }).click();
      const offer = "The Trash still holds it. Empty what Quorvel moved there after 7 days?";
      await page.waitForFunction((text) => window.__toasts.some((t) => t.text === text), offer, { timeout: 30_000 });
      const toasts = await page.evaluate(() => window.__toasts);
      const failure = toasts.findIndex((t) => t.fail);
      assert.ok(failure >= 0, JSON.stringify(toasts));
      assert.match(toasts[failure].text, /1 item couldn’t be put back: it is marked immutable$/);
      assert.equal(toasts[failure + 1]?.text, offer, JSON.stringify(toasts));
      assert.ok(toasts[failure + 1].at - toasts[failure].at >= 2700, `the failure showed ${toasts[failure + 1].at - toasts[failure].at} ms`);
      assert.ok(existsSync(folders[1]), "the other came back");
    } finally {
      immutable(project, false);
    }
  });
});
