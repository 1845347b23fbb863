// A user's whole journey through the program, on a generated developer home (webdriver.sh
// with QUORVEL_E2E_GEN_DEVHOME) plus a hand-made repository with an unpushed commit, a stash and a
// linked worktree with local changes. Only what a user has is used: the window (through
// WebKitWebDriver), the system's folder dialog (keys typed with xdotool), the tray menu over the
// session bus and the program's exit; the page's bridge is never called.
//   1. first start: welcome, the folder dialog picks the scan folder, the language left to the system;
//   2. the scan shows its progress; the Storage view lists every item of `quorvel scan --json` of
//      the same folder with its verdict and size;
//   3. a pick of ready items (one switched off), the clean-up sheet's preview, Move to Trash: the
//      sweep, the done record and the result sheet show what moved, and `trash-list` lists it;
//   4. the history lists the run; Put back all makes the whole home byte-identical to what it was
//      before the program first started (every file's checksum, mode and link target outside the
//      program's own folder; git fsck, stashes, worktrees and refs), and leaves the Trash empty;
//   5. at the window's smallest size, German in the settings: no English catalogue text left on
//      the settings and the Storage view, plain or composed, and nothing cut or overflowing; then
//      the system's language again, on screen;
//   6. the program ends and starts again: its settings and its history are read back;
//   7. the tray's "Scan now" scans in the window; its "Quit Quorvel" ends the program with 0 and the
//      journal passes `PRAGMA integrity_check`.
// A screenshot of each step lands beside QUORVEL_E2E_SCREENSHOT (journey-1-onboarding.png, ...);
// a failed step names itself and what it expected, with a screenshot of the failure.
//
// Needs QUORVEL_E2E_DRIVER, _SCREENSHOT, _STANDINS and _MANIFEST (webdriver.sh), QUORVEL_E2E_BUILD
// (the build folder, for its `quorvel`), a display, a session bus, xdotool, trash-list and sqlite3.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { By } from "selenium-webdriver";
import { endSession, gone, runScript, startSession } from "./program.mjs";
import { WAIT_MS, sleep, waitFor } from "./waits.mjs";

const env = process.env;
const [driverUrl, screenshot, standins, manifestPath, build, home] = [
  env.QUORVEL_E2E_DRIVER, env.QUORVEL_E2E_SCREENSHOT, env.QUORVEL_E2E_STANDINS, env.QUORVEL_E2E_MANIFEST, env.QUORVEL_E2E_BUILD, env.HOME,
];
assert.ok(driverUrl && env.QUORVEL_E2E_PROGRAM && screenshot && standins && manifestPath && build && home,
  "QUORVEL_E2E_DRIVER, _SCREENSHOT, _STANDINS, _MANIFEST, _BUILD and HOME are needed");
const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
const root = manifest.roots[0];
const dataHome = env.XDG_DATA_HOME ?? join(home, ".local/share");
const settingsFile = join(dataHome, "quorvel", "settings.json");
const exitFile = join(standins, "exit-code");
const repo = join(root, "journey-app");
const DAY = 86_400_000;
const LISTS = ["artifacts", "scratch", "caches", "leftovers"];
const VERDICT = { safe: "ready", review: "review", blocked: "blocked", unknown: "unknown" };
const german = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../src/lib/i18n/catalogues/de.json"), "utf8"));

// ---- the home and the program

const git = (cwd, ...args) =>
  execFileSync("/usr/bin/git", ["-C", cwd, "-c", "user.name=t", "-c", "user.email=t@example.com", ...args], { encoding: "utf8" });

// The hand-made repository: an unpushed commit, a stash, a linked worktree with local changes
// and an old node_modules beside them.
function makeRepository() {
  const remote = join(home, "remotes", "journey-app.git");
  mkdirSync(dirname(remote), { recursive: true });
  execFileSync("/usr/bin/git", ["init", "-q", "--bare", "-b", "main", remote]);
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "package.json"), "{}\n");
  writeFileSync(join(repo, ".gitignore"), "node_modules\n");
  writeFileSync(join(repo, "run.sh"), "#!/bin/sh\necho run\n");
  chmodSync(join(repo, "run.sh"), 0o755);
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "first");
  git(repo, "remote", "add", "origin", remote);
  git(repo, "push", "-q", "-u", "origin", "main");
  writeFileSync(join(repo, "notes.txt"), "not pushed yet\n");
  git(repo, "add", "notes.txt");
  git(repo, "commit", "-q", "-m", "unpushed");
  writeFileSync(join(repo, "package.json"), '{ "stashed": true }\n');
  git(repo, "stash", "push", "-q", "-m", "half done");
  git(repo, "worktree", "add", "-q", "-b", "feature", join(root, "journey-app-feature"));
  writeFileSync(join(root, "journey-app-feature", "notes.txt"), "changed in the worktree\n");
  mkdirSync(join(repo, "node_modules", "left-pad"), { recursive: true });
  writeFileSync(join(repo, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(4000));
  writeFileSync(join(repo, "node_modules", "left-pad", "cli.js"), "#!/usr/bin/env node\n");
  chmodSync(join(repo, "node_modules", "left-pad", "cli.js"), 0o755);
  execFileSync("ln", ["-s", "left-pad/index.js", join(repo, "node_modules", "pad-link")]);
  const old = new Date(Date.now() - 200 * DAY);
  execFileSync("touch", ["-h", "-d", old.toISOString(), ...walk(join(repo, "node_modules")).map(([p]) => p)]);
}

// The program the driver starts: the desktop program of the build, its exit code kept in
// `exitFile`. (The install into a prefix is the run command's test: a sanitized build is too large
// to copy for every run.)
function programWithExitCode() {
  const wrapper = join(standins, "journey-program");
  writeFileSync(wrapper, `#!/bin/sh\n'${env.QUORVEL_E2E_PROGRAM}' "$@"\necho $? > '${exitFile}'\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

// Every entry under `path` (and `path`), deepest last: [path, lstat].
function walk(path, out = []) {
  let stat;
  try {
    stat = lstatSync(path);
  } catch {
    return out;
  }
  out.push([path, stat]);
  if (stat.isDirectory()) for (const name of readdirSync(path).sort()) walk(join(path, name), out);
  return out;
}

// What must come back unchanged: every file's checksum, mode and link target under the scan
// folder and the report's items, and the repository's git state.
function fingerprint(paths) {
  const files = {};
  for (const top of paths) {
    for (const [p, stat] of walk(top)) {
      const mode = (stat.mode & 0o7777).toString(8);
      if (stat.isSymbolicLink()) files[p] = `link ${mode} -> ${readlinkSync(p)}`;
      else if (stat.isFile()) files[p] = `file ${mode} ${createHash("sha256").update(readFileSync(p)).digest("hex")}`;
      else files[p] = `${stat.isDirectory() ? "dir" : "other"} ${mode}`;
    }
  }
  const gitState = {
    fsck: git(repo, "fsck", "--full", "--strict"),
    stashes: git(repo, "stash", "list", "--format=%H %s"),
    worktrees: git(repo, "worktree", "list", "--porcelain"),
    refs: git(repo, "show-ref"),
    status: git(join(root, "journey-app-feature"), "status", "--porcelain"),
    unpushed: git(repo, "log", "--format=%H", "origin/main..main"),
  };
  return { files, gitState };
}

// The whole home as the program first finds it, but what the journey itself writes there: the
// driver's log and the stand-ins' folder.
function homePrint() {
  const skip = [join(home, "driver.log"), standins];
  const files = {};
  for (const [p, stat] of walk(home)) {
    if (skip.some((s) => p === s || p.startsWith(s + "/"))) continue;
    const mode = (stat.mode & 0o7777).toString(8);
    try {
      if (stat.isSymbolicLink()) files[p] = `link ${mode} -> ${readlinkSync(p)}`;
      else if (stat.isFile()) files[p] = `file ${mode} ${createHash("sha256").update(readFileSync(p)).digest("hex")}`;
      else files[p] = `${stat.isDirectory() ? "dir" : "other"} ${mode}`;
    } catch (e) {
      // Gone since it was listed (a library's temporary file): it counts as not there.
      if (e.code !== "ENOENT") throw e;
    }
  }
  return files;
}

// A cache folder that was not in the home before the program first started: one the desktop's
// libraries made for it (fontconfig's, the graphics driver's shader cache), written to whenever
// the window draws.
function libraryCache(p, before) {
  const cache = env.XDG_CACHE_HOME ?? join(home, ".cache");
  return p.startsWith(cache + "/") && before[join(cache, p.slice(cache.length + 1).split("/")[0])] === undefined;
}

// What changed in the home since `before`: every entry that was there and changed or went, and
// every new one, but those of the program's own folder, of the Trash (which must be empty) and
// of what the desktop's libraries keep for a program they serve: a cache folder that was not
// there (such as fontconfig's), and the system's folder dialog's recent files and settings.
function homeChanges(before) {
  const after = homePrint();
  const config = env.XDG_CONFIG_HOME ?? join(home, ".config");
  const own = [join(dataHome, "quorvel"), join(dataHome, "Trash"), join(dataHome, "recently-used.xbel"), join(config, "gtk-3.0")];
  const mine = (p) => own.some((o) => p === o || p.startsWith(o + "/")) || libraryCache(p, before);
  const out = [];
  for (const p of Object.keys({ ...before, ...after }).sort()) {
    if (before[p] === after[p] || (before[p] === undefined && mine(p))) continue;
    out.push(`${p}: ${before[p] ?? "(none)"} -> ${after[p] ?? "(gone)"}`);
  }
  return out;
}

// What the Trash holds: the FreeDesktop Trash's files and records.
function trashHeld() {
  const trash = join(dataHome, "Trash");
  return ["files", "info"].flatMap((d) => (existsSync(join(trash, d)) ? readdirSync(join(trash, d)).map((n) => `${d}/${n}`) : []));
}

// ---- what the user does

const session = (program) =>
  startSession(program, { ready: "return document.readyState === 'complete' && document.querySelector('[data-view]') !== null;" });

const shown = (driver) =>
  driver.executeScript(`return {
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    dock: document.querySelector(".dock .dock-label")?.textContent ?? null,
    hero: document.querySelector(".hero")?.getAttribute("data-variant") ?? null,
    dialog: document.querySelector("[role=dialog][aria-modal=true]")?.getAttribute("aria-label") ?? null,
    caption: document.querySelector(".dock-caption > span:not(.g)")?.textContent ?? null,
    links: [...document.querySelectorAll(".dock-caption .dock-link")].map((b) => b.textContent),
  };`);


// Clicks the first element at `css` once there is one; an element the page redraws between
// finding and clicking is found again.
// Clicks the first element at `css` once it stands still: a click is aimed at the element's
// middle, and one aimed while a sheet or page still slides in lands beside it, or on a neighbour.
async function click(driver, css) {
  await driver.wait(
    async () => {
      const [el] = await driver.findElements(By.css(css));
      if (!el) return false;
      const still = await driver.executeAsyncScript(
        `const [css, done] = arguments;
         const el = document.querySelector(css);
         if (!el) return done(false);
         const box = () => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
         const before = box();
         requestAnimationFrame(() => requestAnimationFrame(() => done(el.isConnected && box() === before)));`,
        css,
      );
      if (!still) return false;
      try {
        await el.click();
        return true;
      } catch (e) {
        if (e?.name === "StaleElementReferenceError") return false;
        throw e;
      }
    },
    WAIT_MS,
    `expected something at ${css}`,
  );
}

const count = (driver, css) => driver.executeScript("return document.querySelectorAll(arguments[0]).length;", css);

// Clicks the visible button whose text (or accessible name) is `name` inside `css`.
async function clickNamed(driver, css, name) {
  const found = await driver.executeScript(
    `const [css, name] = arguments;
     const b = [...document.querySelectorAll(css + " button")].find((b) => b.textContent.trim() === name || b.getAttribute("aria-label") === name);
     if (b) b.click();
     return !!b;`,
    css,
    name,
  );
  assert.ok(found, `expected a button "${name}" in ${css}`);
}

async function keep(driver, name) {
  await sleep(700);
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  const file = screenshot.replace(/\.png$/, `-${name}.png`);
  writeFileSync(file, png);
  return file;
}

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 30_000 }).trim();
const windows = () => {
  try {
    return xdotool("search", "--onlyvisible", "--name", "^Quorvel$").split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

function gdbus(args) {
  return execFileSync("gdbus", ["call", "--session", ...args], { encoding: "utf8", timeout: 30_000, stdio: ["ignore", "pipe", "pipe"] });
}

// Clicks the tray menu's item labelled `label` as a tray host does: a dbusmenu Event.
function clickTray(label) {
  const names = gdbus(["--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  const item = /org\.kde\.StatusNotifierItem-[\d-]+/.exec(names)?.[0];
  assert.ok(item, `expected a tray item on the bus: ${names}`);
  const menu = ["--dest", item, "--object-path", "/StatusNotifierItem/Menu"];
  const layout = gdbus([...menu, "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []"]);
  const id = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(layout)?.[1];
  assert.ok(id, `expected "${label}" in the tray menu: ${layout}`);
  gdbus([...menu, "--method", "com.canonical.dbusmenu.Event", id, "clicked", '<"">', "0"]);
}

// Records what the window shows while work runs: hero variants, scan stages and found sizes.
const WATCH = `
  const seen = (window.__journeySeen = { heroes: [], stages: [], figures: [] });
  const note = (list, v) => v && !list.includes(v) && list.push(v);
  const look = () => {
    const hero = document.querySelector(".hero");
    note(seen.heroes, hero?.getAttribute("data-variant"));
    if (hero?.getAttribute("data-variant") === "scan") {
      note(seen.stages, hero.querySelector("b")?.textContent);
      note(seen.figures, hero.querySelector(".sr-only")?.textContent);
    }
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  look();`;
const seen = (driver) => driver.executeScript("return window.__journeySeen;");

// ---- the steps

async function firstStart(driver) {
  await waitFor(driver, 'the welcome screen with "Get started"', async () => {
    const now = await shown(driver);
    const start = await driver.executeScript(`return document.querySelector(".onb-start")?.textContent ?? null;`);
    return { done: now.view === "onboarding" && start === "Get started", start, ...now };
  });
  await keep(driver, "1-welcome");
  await click(driver, ".onb-start");
  await waitFor(driver, 'the picker with "Choose folder…"', async () => {
    const now = await shown(driver);
    return { done: now.view === "picker" && now.dock === "Choose folder…", ...now };
  });
  // The system's folder dialog: a new window of the program; the path typed in its location
  // field, as a user types it.
  const before = new Set(windows());
  await click(driver, ".pick-choose");
  const dialog = await waitFor(driver, "the folder dialog", async () => {
    const fresh = windows().filter((w) => !before.has(w));
    return { done: fresh.length > 0, id: fresh.at(-1) };
  });
  xdotool("windowfocus", "--sync", dialog.id);
  await sleep(500);
  // "/" opens the dialog's location field with a "/" in it; the rest of the path follows, Delete
  // drops what the field completes on its own, and Return takes the folder.
  xdotool("key", "slash");
  await sleep(700);
  xdotool("type", "--delay", "20", root.slice(1));
  await sleep(500);
  xdotool("key", "Delete");
  xdotool("key", "Return");
  await waitFor(driver, `"${root}" picked and "Scan · 1 folder"`, async () => {
    const now = await shown(driver);
    const picked = await driver.executeScript(`return [...document.querySelectorAll(".pick-list li")].map((l) => l.getAttribute("data-path"));`);
    return { done: now.dock === "Scan · 1 folder" && picked.length === 1 && picked[0] === root && !windows().includes(dialog.id), picked, ...now };
  });
  await keep(driver, "1-onboarding");
  await driver.executeScript(WATCH);
  await click(driver, ".dock .dock-btn");
  const settings = await waitFor(driver, "settings.json with the folder, onboarded, the language the system's", async () => {
    const s = existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null;
    return { done: s?.onboarded === true && JSON.stringify(s.roots) === JSON.stringify([root]), s };
  });
  assert.equal(settings.s.language ?? "system", "system", "the language stays the system's");
}

// What each pile's list shows: {path: {verdict, size}}.
async function listed(driver) {
  const rows = {};
  for (const verdict of ["ready", "review", "blocked", "unknown"]) {
    const opened = await driver.executeScript(
      `const labels = [...document.querySelectorAll(".plabel")];
       const want = arguments[0];
       const l = labels.find((l) => l.querySelector("[class*='" + want + "']") || l.textContent.toLowerCase().startsWith(want));
       if (!l || l.classList.contains("dim")) return false;
       l.click();
       return true;`,
      verdict,
    );
    if (!opened) continue;
    const got = await waitFor(driver, `the list of the ${verdict} pile`, async () => {
      const list = await driver.executeScript(
        `const f = document.querySelector(".flist:not(.out)");
         return f ? { pile: f.getAttribute("data-pile"), rows: [...f.querySelectorAll(".fr")].map((r) => [r.getAttribute("data-id"), r.querySelector(".fr-size")?.textContent]) } : null;`,
      );
      return { done: list?.pile === verdict, list };
    });
    for (const [id, size] of got.list.rows) rows[id] = { verdict, size };
    await click(driver, ".flist:not(.out) .flist-back");
    await waitFor(driver, "the piles again", async () => ({ done: (await count(driver, ".flist")) === 0 }));
  }
  return rows;
}

// Whether the size the window shows ("1.1 MB", "442 KB", "0 bytes") is `bytes` rounded as shown.
function sameSize(text, bytes) {
  const m = /^([\d.,]+)\s*(bytes?|KB|MB|GB|TB)$/.exec(text ?? "");
  if (!m) return false;
  const unit = { byte: 1, bytes: 1, KB: 1e3, MB: 1e6, GB: 1e9, TB: 1e12 }[m[2]];
  const digits = m[1].replace(/,/g, "");
  const step = unit * 10 ** -(digits.split(".")[1]?.length ?? 0);
  return Math.abs(Number(digits) * unit - bytes) <= step / 2 + 1e-9 * bytes;
}

async function scanAndList(driver) {
  await waitFor(driver, "the Storage view over the first scan's report", async () => {
    const now = await shown(driver);
    return { done: now.view === "storage" && now.hero === "cart", ...now };
  });
  const progress = await seen(driver);
  assert.ok(progress.heroes.includes("scan"), `expected the scan's progress in the hero: ${JSON.stringify(progress)}`);
  assert.ok(progress.stages.length > 0, `expected a scan stage shown: ${JSON.stringify(progress)}`);
  await keep(driver, "2-storage");

  const json = execFileSync(join(build, "apps/cli/quorvel"), ["scan", root, "--json"], { encoding: "utf8", maxBuffer: 64 << 20 });
  const report = JSON.parse(json);
  const items = LISTS.flatMap((l) => report[l] ?? []);
  assert.ok(items.some((i) => i.assessment.risk === "safe"), "expected ready items in the home");
  const rows = await listed(driver);
  const wrong = [];
  for (const item of items) {
    const row = rows[item.path];
    const verdict = VERDICT[item.assessment.risk];
    if (!row) wrong.push(`${item.path}: not listed (expected ${verdict})`);
    else if (row.verdict !== verdict || !sameSize(row.size, item.bytes)) wrong.push(`${item.path}: ${row.verdict} ${row.size}, expected ${verdict} ${item.bytes} bytes`);
  }
  const known = new Set(items.map((i) => i.path));
  for (const id of Object.keys(rows)) if (!known.has(id) && id.startsWith("/")) wrong.push(`${id}: listed, not in quorvel scan --json`);
  assert.deepEqual(wrong, [], "expected every item of quorvel scan --json with its verdict and size");
  console.log(`  ${items.length} items, as quorvel scan --json reports them`);
  return items;
}

async function cleanToTrash(driver, items) {
  const ready = items.filter((i) => i.assessment.risk === "safe").sort((a, b) => b.bytes - a.bytes || (a.path < b.path ? -1 : 1));
  const ours = ready.find((i) => i.path === join(repo, "node_modules"));
  assert.ok(ours, `expected ${join(repo, "node_modules")} ready`);
  // The pick: every ready item but one, switched off in the ready pile's list.
  const off = ready.find((i) => i !== ours);
  await click(driver, ".plabel");
  await click(driver, `.fr[data-id="${off.path}"] [role=switch]`);
  await click(driver, ".flist-back");
  const picked = ready.filter((i) => i !== off);
  const n = picked.length;
  await click(driver, ".dock .dock-btn");
  const sheet = await waitFor(driver, `the clean-up sheet's preview "Move ${n} items to Trash"`, async () => {
    const s = await driver.executeScript(`const b = document.querySelector(".cl-foot .btn.dark");
      return { phase: document.querySelector(".cl")?.getAttribute("data-phase"), title: document.querySelector(".cl-title")?.textContent,
               button: b?.textContent, enabled: b ? !b.disabled : false };`);
    return { done: s.phase === "confirm" && s.enabled, ...s };
  });
  assert.equal(sheet.title, `Move ${n} items to Trash`);
  assert.equal(sheet.button, "Move to Trash");
  await keep(driver, "3-preview");
  await driver.executeScript(WATCH);
  await click(driver, ".cl-foot .btn.dark");
  const done = await waitFor(driver, `"${n} items moved to Trash ·" with "Put back" and "Details"`, async () => {
    const now = await shown(driver);
    return { done: now.hero === "done", ...now };
  });
  assert.equal(done.caption, `${n} items moved to Trash ·`);
  assert.deepEqual(done.links, ["Put back", "Details"]);
  const sweep = await seen(driver);
  assert.ok(sweep.heroes.includes("sweep"), `expected the sweep in the hero: ${JSON.stringify(sweep.heroes)}`);
  await keep(driver, "3-swept");
  await clickNamed(driver, ".dock-caption", "Details");
  const result = await waitFor(driver, `the result sheet with ${n} items`, async () => {
    const rows = await driver.executeScript(`return [...document.querySelectorAll(".result-sheet .hist-items > li")].map((l) => l.textContent);`);
    return { done: rows.length === n, rows };
  });
  assert.ok(result.rows.some((r) => r.includes("node_modules")), `expected node_modules among ${JSON.stringify(result.rows)}`);
  // A move to the Trash frees nothing yet: each row shows the size the item had.
  assert.deepEqual(result.rows.filter((r) => /(^|\D)0 B/.test(r)), [], "expected every row of the result with its size");
  await keep(driver, "3-result");
  await driver.actions().sendKeys("\uE00C").perform();
  await waitFor(driver, "the result sheet closed", async () => ({ done: (await shown(driver)).dialog === null }));

  for (const i of picked) assert.ok(!existsSync(i.path), `expected ${i.path} gone from its place`);
  assert.ok(existsSync(off.path), `expected ${off.path}, switched off, still in place`);
  const trash = execFileSync("trash-list", { encoding: "utf8" });
  const missing = picked.filter((i) => !trash.split("\n").some((l) => l.endsWith(` ${i.path}`)));
  assert.deepEqual(missing.map((i) => i.path), [], `expected trash-list to list every moved item:\n${trash}`);
  console.log(`  ${n} items moved to the Trash; trash-list lists them`);
  return picked;
}

async function putBack(driver, picked, before, tops, homeBefore) {
  await clickNamed(driver, "[data-part=topbar]", "History");
  await waitFor(driver, `the run in the history, "${picked.length} items"`, async () => {
    const runs = await driver.executeScript(`return [...document.querySelectorAll(".hist-pop .hist-run .hist-run-title")].map((e) => e.textContent);`);
    return { done: runs.length === 1 && runs[0].endsWith(`${picked.length} items`), runs };
  });
  await keep(driver, "4-history");
  await clickNamed(driver, ".hist-pop-foot", "All history");
  await waitFor(driver, "the history sheet", async () => ({ done: (await shown(driver)).dialog === "History" }));
  await clickNamed(driver, ".hist-sheet .hist-run-line", "Put back all");
  await waitFor(driver, "every moved item back in place", async () => ({ done: picked.every((i) => existsSync(i.path)) }));
  await waitFor(driver, "every row back in place", async () => {
    const states = await driver.executeScript(`return [...document.querySelectorAll(".hist-sheet .hist-state")].map((e) => e.textContent);`);
    return { done: states.length === picked.length && states.every((s) => s === "Back in place"), states };
  });
  await keep(driver, "4-put-back");
  await driver.actions().sendKeys("\uE00C").perform();
  await waitFor(driver, "the history sheet closed", async () => ({ done: (await shown(driver)).dialog === null }));
  const after = fingerprint(tops);
  assert.deepEqual(after.gitState, before.gitState, "expected git fsck, stashes, worktrees and refs as before");
  const changed = Object.keys({ ...before.files, ...after.files }).filter((p) => before.files[p] !== after.files[p]);
  assert.deepEqual(changed.map((p) => `${p}: ${before.files[p]} -> ${after.files[p]}`), [], "expected every file as before");
  assert.deepEqual(trashHeld(), [], "expected the Trash empty after everything was put back");
  assert.equal(execFileSync("trash-list", { encoding: "utf8" }).trim(), "", "expected trash-list to list nothing");
  const home_ = homeChanges(homeBefore);
  assert.deepEqual(home_, [], "expected the whole home as before the program first started, its own folder aside");
  console.log(`  put back: ${Object.keys(after.files).length} entries byte-identical, git state equal, the Trash empty, the whole home as before`);
}

// The texts the page shows inside `css` that are English catalogue texts German translates.
const englishLeft = (driver, css) =>
  driver.executeScript(
    `const [css, english] = arguments;
     const out = [];
     for (const box of document.querySelectorAll(css)) {
       const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         const text = n.textContent.trim();
         const el = n.parentElement;
         if (!text || !el || el.closest("[aria-hidden=true]") || el.getClientRects().length === 0) continue;
         if (english.includes(text) && !out.includes(text)) out.push(text);
       }
       for (const el of box.querySelectorAll("[aria-label], [title], [placeholder]"))
         for (const a of ["aria-label", "title", "placeholder"]) {
           const v = el.getAttribute(a);
           if (v && english.includes(v) && el.getClientRects().length > 0 && !out.includes(v)) out.push(v);
         }
     }
     return out;`,
    css,
    Object.entries(german).filter(([en, de]) => typeof de === "string" && de !== en && !en.includes("{")).map(([en]) => en),
  );

// The English texts made from a catalogue text with placeholders that German writes otherwise,
// as patterns of a whole text ("3 items moved to Trash" for "{n} items moved to Trash"). Texts
// of fewer than six letters beside their placeholders say too little to tell apart.
const composedEnglish = Object.entries(german)
  .filter(([en, de]) => typeof de === "string" && de !== en && en.includes("{") && en.replace(/\{\w+\}/g, "").replace(/[^A-Za-z]/g, "").length >= 6)
  .map(([en]) => "^" + en.split(/\{\w+\}/).map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".+?") + "$");

// The visible texts inside `css` that are an English composed text.
const composedLeft = (driver, css) =>
  driver.executeScript(
    `const [css, sources] = arguments;
     const patterns = sources.map((s) => new RegExp(s, "s"));
     const out = [];
     for (const box of document.querySelectorAll(css)) {
       for (const el of box.querySelectorAll("*")) {
         if (el.closest("[aria-hidden=true]") || el.getClientRects().length === 0) continue;
         const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim();
         const whole = el.textContent.replace(/\s+/g, " ").trim();
         for (const text of new Set([own, whole]))
           if (text && patterns.some((p) => p.test(text)) && !out.includes(text)) out.push(text);
       }
     }
     return out;`,
    css,
    composedEnglish,
  );

// What a window at its smallest size shows cut: a page wider than the window, and buttons whose
// words wrap onto a second line or run past their pill (each of their texts measured alone, so
// that an icon or a glow is no part of it).
const overflowing = (driver) =>
  driver.executeScript(`
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push("the page is " + document.documentElement.scrollWidth + " px wide");
    for (const b of document.querySelectorAll(".btn, .notice-btn, .dock-btn")) {
      const box = b.getBoundingClientRect();
      if (box.width === 0) continue;
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0);
        if (rects.length > 1 || rects.some((r) => r.right > box.right + 1 || r.left < box.left - 1)) {
          out.push("the button " + JSON.stringify(b.textContent.trim()));
          break;
        }
      }
    }
    return out;`);

async function openLanguages(driver) {
  await clickNamed(driver, "[data-part=topbar]", (await driver.executeScript(
    `return [...document.querySelectorAll("[data-part=topbar] button")].map((b) => b.getAttribute("aria-label") ?? "").find((n) => /^(Settings|Einstellungen)/.test(n)) ?? "";`,
  )));
  await waitFor(driver, "the settings sheet", async () => ({ done: (await shown(driver)).dialog !== null }));
  await click(driver, "[role=dialog] .set-row.link");
  await waitFor(driver, "the language list", async () => ({ done: (await count(driver, ".lang-list button[data-code]")) > 1 }));
}

// Picks `code` in the language list, then waits for settings.json to hold it and the language
// page to be titled `title`.
async function chooseLanguage(driver, code, title) {
  await openLanguages(driver);
  await click(driver, `.lang-list button[data-code="${code}"]`);
  await waitFor(driver, `settings.json with "${code}" and the language page titled "${title}"`, async () => {
    const s = JSON.parse(readFileSync(settingsFile, "utf8"));
    const now = await shown(driver);
    return { done: s.language === code && now.dialog === title, language: s.language, ...now };
  });
}

async function language(driver) {
  // The smallest window the program allows.
  await driver.manage().window().setRect({ width: 920, height: 600 });
  await waitFor(driver, "the page at 920 × 600", async () => {
    const size = await driver.executeScript("return [window.innerWidth, window.innerHeight];");
    return { done: size[0] <= 920 && size[1] <= 600, size };
  });
  await chooseLanguage(driver, "de", "Sprache");
  // The switch plays its letters' animation over every text: what the page says is read once the
  // texts have settled, the page's heading among them.
  await waitFor(driver, 'the language page\'s heading settled on "Sprache"', async () => {
    const heading = await driver.executeScript(`return document.querySelector("[role=dialog] .set-pane.lang h2")?.textContent ?? null;`);
    return { done: heading === "Sprache", heading };
  });
  const inSettings = await englishLeft(driver, "[role=dialog][aria-modal=true]");
  const composed = await composedLeft(driver, "[role=dialog][aria-modal=true]");
  const cut = await overflowing(driver);
  await keep(driver, "5-language-german");
  // The settings' first page too, not only the language page.
  await click(driver, "[role=dialog] .set-pane.lang .back-link");
  await waitFor(driver, 'the settings titled "Einstellungen"', async () => ({ done: (await shown(driver)).dialog === "Einstellungen" }));
  inSettings.push(...(await englishLeft(driver, "[role=dialog][aria-modal=true]")).filter((t) => !inSettings.includes(t)));
  composed.push(...(await composedLeft(driver, "[role=dialog][aria-modal=true]")));
  cut.push(...(await overflowing(driver)));
  await keep(driver, "5-settings-german");
  await driver.actions().sendKeys("\uE00C").perform();
  await waitFor(driver, "the settings closed", async () => ({ done: (await shown(driver)).dialog === null }));
  const inStorage = await englishLeft(driver, "body");
  composed.push(...(await composedLeft(driver, "body")));
  cut.push(...(await overflowing(driver)));
  await keep(driver, "5-storage-german");
  assert.deepEqual({ settings: inSettings, storage: inStorage }, { settings: [], storage: [] }, "expected no English catalogue text left in German");
  assert.deepEqual([...new Set(composed)], [], "expected no composed English text left in German");
  assert.deepEqual([...new Set(cut)], [], "expected nothing cut or overflowing at 920 × 600 in German");

  // Back to the system's language, as the window shows it.
  await chooseLanguage(driver, "system", "Language");
  await driver.actions().sendKeys("\uE00C").perform();
  await waitFor(driver, "the settings closed, the window in English", async () => {
    const now = await shown(driver);
    const page = await driver.executeScript(`return { lang: document.documentElement.lang, tabs: [...document.querySelectorAll(".tabs .tab-label")].map((t) => t.textContent) };`);
    return { done: now.dialog === null && page.lang === "en" && page.tabs.join() === "Storage,Worktrees,Sessions,Devices", ...page, ...now };
  });
  const german_ = new Set(Object.values(german).filter((v) => typeof v === "string" && /[A-Za-zÄÖÜäöüß]{4}/.test(v)));
  const leftGerman = await driver.executeScript(
    `const german = new Set(arguments[0]);
     const out = [];
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const text = n.textContent.trim();
       if (text && german.has(text) && n.parentElement?.getClientRects().length && !out.includes(text)) out.push(text);
     }
     return out;`,
    [...german_].filter((v) => !Object.hasOwn(german, v) || german[v] !== v),
  );
  assert.deepEqual(leftGerman, [], "expected no German text left once the system's language is back");
  await driver.manage().window().setRect({ width: 1180, height: 780 });
  console.log("  German at 920 × 600 on the settings and the Storage view, plain and composed, then the system's language on screen");
}

// The program ends with its window and starts again: what it shows comes from what it kept, the
// settings (the scan folder, onboarded, the system's language) and the history of the clean-up.
async function restart(driver, program, picked) {
  await endSession(driver);
  await gone();
  rmSync(exitFile, { force: true });
  const again = await session(program);
  await waitFor(again, "the Storage view in English, no welcome", async () => {
    const now = await shown(again);
    const lang = await again.executeScript("return document.documentElement.lang;");
    return { done: now.view === "storage" && lang === "en", lang, ...now };
  });
  const s = JSON.parse(readFileSync(settingsFile, "utf8"));
  assert.deepEqual([s.onboarded, s.roots, s.language ?? "system"], [true, [root], "system"], "expected the settings read back");
  await clickNamed(again, "[data-part=topbar]", "History");
  await waitFor(again, `the run read back in the history, "${picked.length} items"`, async () => {
    const runs = await again.executeScript(`return [...document.querySelectorAll(".hist-pop .hist-run .hist-run-title")].map((e) => e.textContent);`);
    return { done: runs.length === 1 && runs[0].endsWith(`${picked.length} items`), runs };
  });
  await keep(again, "6-restart");
  await again.actions().sendKeys("\uE00C").perform();
  console.log("  started again: the settings and the history read back");
  return again;
}

async function trayScanAndQuit(driver) {
  await driver.executeScript(WATCH);
  clickTray("Scan now");
  await waitFor(driver, "a scan in the window, then the Storage view over its report", async () => {
    const s = await seen(driver);
    const now = await shown(driver);
    return { done: s.heroes.includes("scan") && now.hero === "cart", heroes: s.heroes, ...now };
  });
  await keep(driver, "6-tray-scan");
  clickTray("Quit Quorvel");
  const code = await waitFor(driver, "the program's exit code", async () => ({ done: existsSync(exitFile), code: existsSync(exitFile) ? readFileSync(exitFile, "utf8").trim() : null }));
  assert.equal(code.code, "0", "expected exit code 0 after the tray's Quit");
  await gone();
  const journal = join(dataHome, "quorvel", "state.sqlite");
  assert.ok(existsSync(journal), `expected the journal at ${journal}`);
  assert.equal(execFileSync("sqlite3", [journal, "PRAGMA integrity_check;"], { encoding: "utf8" }).trim(), "ok");
  console.log("  the tray's Scan now scanned; its Quit ended the program with 0; the journal is whole");
}

const STEPS = ["1 first start", "2 scan", "3 clean to the Trash", "4 put back", "5 language", "6 restart", "7 tray"];

async function main() {
  const started = Date.now();
  // A failure's screenshot from an earlier run would mislead.
  rmSync(screenshot.replace(/\.png$/, "-failed.png"), { force: true });
  makeRepository();
  const program = programWithExitCode();
  await gone();
  const homeBefore = homePrint();
  let driver = await session(program);
  let items;
  let picked;
  let before;
  // The scan may list a cache the window's own libraries keep writing (a shader cache): it is no
  // item of the journey's, and reading it while it changes would race the window.
  const tops = () => [root, ...new Set(items.map((i) => i.path).filter((p) => !libraryCache(p, homeBefore)))];
  const run = {
    "1 first start": () => firstStart(driver),
    "2 scan": async () => {
      items = await scanAndList(driver);
      before = fingerprint(tops());
    },
    "3 clean to the Trash": async () => (picked = await cleanToTrash(driver, items)),
    "4 put back": () => putBack(driver, picked, before, tops(), homeBefore),
    "5 language": () => language(driver),
    "6 restart": async () => (driver = await restart(driver, program, picked)),
    "7 tray": () => trayScanAndQuit(driver),
  };
  try {
    for (const name of STEPS) {
      const t0 = Date.now();
      try {
        await run[name]();
      } catch (e) {
        await keep(driver, "failed").catch(() => {});
        throw new Error(`step ${name} failed: ${e.message || e.name || e}`, { cause: e });
      }
      console.log(`step ${name}: done in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    }
  } finally {
    await driver.quit().catch(() => {});
  }
  console.log(`the journey took ${((Date.now() - started) / 1000).toFixed(1)} s`);
}

runScript(main);
