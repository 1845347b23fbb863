// The Devices view in Chromium against the test host, on a temporary home with three Android
// virtual devices found by a real scan: "Pixel_8", "Tablet" (with a Quick Boot snapshot) and
// "Wear_OS", which runs from the start with no adb server beside it. The test kit's stand-in plays
// the SDK's `emulator` and `adb` (copied into ~/Android/Sdk) by the rules this file writes, so
// that "Read apps" really starts an emulator process, asks adb for the apps and stops it again.
// The host runs in process-id and mount namespaces of its own: it sees only its own processes, so
// no emulator or adb server of another run on this machine takes part.
//
// The cases share one host and one page and run in order: each starts from what the one before
// left (the read apps, the Trash).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, descendants, pageUrl, recordCommands, standinProgram, useCases, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;
// The console ports a read may choose: even, 5554 to 5682.
const PORTS = Array.from({ length: 65 }, (_, i) => 5554 + 2 * i);

const cases = useCases();
let host;
let page;
let called;
let root;
let home;
let rules;
let stopped; // the file `adb emu kill` leaves, which ends the stand-in emulator
let sdk;
let project;
const avds = {};

// A virtual device as Android Studio leaves it: "<name>.ini" beside the "<name>.avd" folder.
function avd(name, files) {
  const dir = join(home, ".android/avd");
  const folder = join(dir, `${name}.avd`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "config.ini"), `avd.ini.displayname=${name.replace(/_/g, " ")}\nimage.sysdir.1=system-images/android-34/google_apis/x86_64/\n`);
  writeFileSync(join(dir, `${name}.ini`), `avd.ini.encoding=UTF-8\npath=${folder}\npath.rel=avd/${name}.avd\ntarget=android-34\n`);
  for (const [rel, content] of Object.entries(files)) {
    mkdirSync(join(folder, rel, ".."), { recursive: true });
    writeFileSync(join(folder, rel), content);
  }
  return folder;
}

// "YYYY-MM-DD HH:MM:SS" in UTC, as dumpsys prints times on a device whose offset is +0000.
const deviceTime = (ms) => new Date(ms).toISOString().slice(0, 19).replace("T", " ");

// The two apps on every emulator a read starts: one built from ~/code/phone-app, one from nowhere.
const APPS = {
  "com.a.app": { version: "3.1", debug: true, installed: Date.now() - 3 * DAY },
  "com.example.notes": { version: "1.0", debug: false, installed: Date.now() - DAY - 3_600_000 },
};

// Writes the stand-ins' rules for a read of `name`: `boots` false keeps Android from finishing its
// boot; `fails` makes the emulator end at once with a complaint (and adb find no such device).
function writeRules(name, { boots = true, fails = false } = {}) {
  rmSync(stopped, { force: true });
  const lines = [["adb", "devices", "0", "List of devices attached\\n\\n"], ["adb", "kill-server", "0", ""]];
  for (const port of PORTS) {
    const s = `-s emulator-${port}`;
    // Each answer takes a moment, so that every step of the read is drawn.
    // adb finds no device where the emulator has ended.
    if (fails) lines.push(["adb", `${s} shell getprop sys.boot_completed`, "1", "", `adb: device 'emulator-${port}' not found\\n`]);
    else lines.push(["adb", `${s} shell getprop sys.boot_completed`, "0", boots ? "1\\n" : "0\\n", "", "300"]);
    lines.push(["adb", `${s} shell getprop ro.boot.qemu.avd_name`, "0", `${name}\\n`]);
    lines.push(["adb", `${s} shell pm list packages -3`, "0", Object.keys(APPS).map((id) => `package:${id}\\n`).join(""), "", "300"]);
    lines.push(["adb", `${s} shell date +%z`, "0", "+0000\\n"]);
    for (const id of Object.keys(APPS)) lines.push(["adb", `${s} shell dumpsys package ${id}`, "0", `@${join(root, `${id}.txt`)}`]);
    lines.push(["adb", `${s} emu kill`, "0", "OK\\n", "", "", "", `touch=${stopped}`]);
  }
  lines.push(
    fails
      ? ["emulator", "*", "1", "", "FATAL | the system image is gone\\n"]
      : ["emulator", "*", "0", "", "", "120000", "", `until=${stopped}`],
  );
  writeFileSync(rules, lines.map((l) => l.join("\t")).join("\n") + "\n");
}

function git(...args) {
  execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@example.com", ...args], { stdio: "ignore" });
}

function prepareHome() {
  const program = standinProgram();
  assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "quorvel-devices-"));
  home = join(root, "home");
  rules = join(root, "rules.tsv");
  stopped = join(root, "emulator-stopped");
  sdk = join(home, "Android/Sdk");
  for (const rel of ["emulator/emulator", "platform-tools/adb"]) {
    mkdirSync(join(sdk, rel, ".."), { recursive: true });
    copyFileSync(program, join(sdk, rel));
    chmodSync(join(sdk, rel), 0o755);
  }
  for (const [id, app] of Object.entries(APPS)) {
    const flags = app.debug ? "[ HAS_CODE DEBUGGABLE ALLOW_BACKUP ]" : "[ HAS_CODE ALLOW_BACKUP ]";
    writeFileSync(join(root, `${id}.txt`), `Packages:\n  Package [${id}] (1a2b3c):\n    versionName=${app.version}\n    pkgFlags=${flags}\n    firstInstallTime=${deviceTime(app.installed)}\n`);
  }
  // The project com.a.app is built from: a repository in the scan folder.
  const code = join(home, "code");
  project = join(code, "phone-app");
  mkdirSync(join(project, "app"), { recursive: true });
  writeFileSync(join(project, "settings.gradle"), "include ':app'\n");
  writeFileSync(join(project, "app/build.gradle"), 'android {\n  defaultConfig {\n    applicationId "com.a.app"\n  }\n}\n');
  git("init", "-q", "-b", "main", project);
  git("-C", project, "add", ".");
  git("-C", project, "commit", "-q", "-m", "first");

  avds.pixel = avd("Pixel_8", { "userdata-qemu.img": Buffer.alloc(300_000, 7), "emu-launch-params.txt": `${project}\n-avd\nPixel_8\n` });
  avds.tablet = avd("Tablet", { "userdata-qemu.img": Buffer.alloc(200_000, 7), "snapshots/default_boot/ram.bin": Buffer.alloc(500_000, 7) });
  avds.wear = avd("Wear_OS", { "userdata-qemu.img": Buffer.alloc(100_000, 7) });
  writeRules("Pixel_8");
  return code;
}

// The host in namespaces of its own, with Wear_OS's emulator started there first (it ignores the
// rules: it only sleeps, with its output kept off the host's).
function ownProcesses() {
  const script = 'STANDIN_RULES= STANDIN_SLEEP_MS=900000 "$0" -avd Wear_OS -port 5640 >/dev/null 2>&1 & exec "$@"';
  return ["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", script, join(sdk, "emulator/emulator")];
}

// The emulators started for a read that still run: processes of the host's with "-read-only".
function readers() {
  return descendants([host.pid]).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").includes("-read-only");
    } catch {
      return false;
    }
  });
}

// Records, from now on, every text the given row's read status shows and whether it faded.
async function watchRow(id) {
  await page.evaluate((rowId) => {
    const seen = { steps: [], faded: false };
    window.__watched = seen;
    const look = () => {
      const row = document.querySelector(`.dv-row[data-id="${rowId}"]`);
      if (row?.classList.contains("fading")) seen.faded = true;
      const step = row?.querySelector(".dv-reading")?.textContent;
      if (step && seen.steps.at(-1) !== step) seen.steps.push(step);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    look();
  }, id);
}
const watched = () => page.evaluate(() => window.__watched);

const row = (id) => page.locator(`.dv-row[data-id="${id}"]`);

// Waits for a toast reading `text` (a string, or a pattern), shown now or since the page loaded.
async function toast(text) {
  await page.waitForFunction(
    ({ exact, pattern }) => window.__toasts.some((shown) => (pattern ? new RegExp(pattern).test(shown) : shown === exact)),
    typeof text === "string" ? { exact: text, pattern: null } : { exact: null, pattern: text.source },
  );
}

// Keeps every toast's text in `window.__toasts`: a toast leaves after a few seconds.
async function keepToasts() {
  await page.evaluate(() => {
    window.__toasts = [];
    const look = () => {
      for (const e of document.querySelectorAll(".toast-text")) if (window.__toasts.at(-1) !== e.textContent) window.__toasts.push(e.textContent);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function expand(id) {
  if ((await row(id).locator(".dv-main").getAttribute("aria-expanded")) !== "true") await row(id).locator(".dv-main").click();
  await row(id).locator(".dv-panel").waitFor();
}

// The device's context menu: its items as {label, disabled}, and the locator to click them.
async function menu(id, name) {
  await row(id).locator(".dv-more").click();
  const box = page.locator(`.cmenu[aria-label="${name}"]`);
  await box.waitFor();
  const items = box.locator("[role=menuitem]");
  const lines = await items.evaluateAll((all) => all.map((e) => ({ label: e.textContent.trim(), disabled: e.matches(":disabled, [aria-disabled=true]") })));
  return { lines, item: (label) => items.filter({ hasText: label }) };
}

// The open cleanup sheet holds the one item `name` back for a look (its short reason `why`):
// includes it, checks the sheet's note and confirms the move to the Trash.
async function includeAndConfirm(name, why, note) {
  await page.locator(".cl-title", { hasText: "Look at this first" }).waitFor();
  const held = page.locator(".cl-out .cl-row");
  assert.deepEqual([await held.locator(".cl-name").innerText(), await held.locator(".cl-ctx").innerText()], [name, why]);
  await held.locator(".cl-ack").click();
  const button = page.locator('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])');
  await button.waitFor();
  assert.equal(await page.locator(".cl-title").innerText(), `Move ${name} to Trash`);
  assert.equal(await page.locator(".cl-notes").innerText(), note);
  assert.equal(await button.innerText(), "Move to Trash");
  await button.click();
}

// The entry of the home Trash named after `name` (the program adds " (quorvel {time})"): where its
// .trashinfo says it came from and where it lies now; null when there is none.
function trashed(name) {
  const trash = join(home, ".local/share/Trash");
  const entries = existsSync(join(trash, "files")) ? readdirSync(join(trash, "files")).filter((e) => e === name || e.startsWith(`${name} (quorvel `)) : [];
  if (entries.length !== 1) return null;
  const info = readFileSync(join(trash, "info", `${entries[0]}.trashinfo`), "utf8");
  const m = /^\[Trash Info\]\nPath=(.*)\nDeletionDate=/.exec(info);
  return { from: m ? decodeURIComponent(m[1]) : info, at: join(trash, "files", entries[0]) };
}

before(async () => {
  const code = prepareHome();
  host = await cases.startHost({ home, env: { STANDIN_RULES: rules }, wrap: ownProcesses() });
  await onboard(host, [code]);
  const context = await cases.newContext(host);
  page = await context.newPage();
  called = recordCommands(page);
  await page.goto(pageUrl(host));
  await keepToasts();
  await page.click(".tabs button[role=tab]:nth-of-type(4)");
  // The view shows once the page's first scan is over.
  await page.waitForSelector(".content[data-view=devices] .devices");
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

describe("the Devices view on emulators found by a real scan", () => {
  it("lists the running emulator, with the two closed ones behind the disclosure", limit, async () => {
    assert.deepEqual(await page.locator(".dv-row").evaluateAll((all) => all.map((r) => r.getAttribute("data-id"))), ["emulator:Wear_OS"]);
    assert.equal(await page.locator(".dv-show").innerText(), "Show 2 unused simulators");
    await page.locator(".dv-show").click();
    await row("emulator:Tablet").waitFor();
    assert.equal(await page.locator(".dv-show").innerText(), "Show less");
    for (const id of ["emulator:Pixel_8", "emulator:Tablet"]) {
      assert.equal(await row(id).locator(".dv-act").innerText(), "Read apps");
    }
  });

  it("a running emulator with no adb server: \"running\", its reason, nothing to read or delete", limit, async () => {
    const wear = row("emulator:Wear_OS");
    assert.equal(await wear.locator(".dv-status").innerText(), "running");
    assert.equal(await wear.locator(".live").getAttribute("title"), "running");
    await expand("emulator:Wear_OS");
    const status = wear.locator(".dv-read");
    assert.equal(await status.locator(".dv-read-text").innerText(), "adb isn’t running");
    assert.equal(await status.locator(".g-review").count(), 1);
    assert.equal(await status.locator("button").count(), 0);
    assert.equal(await wear.locator(".dv-note").count(), 0);
    const { lines } = await menu("emulator:Wear_OS", "Wear OS");
    assert.deepEqual(
      lines.filter((l) => /Read|Delete/.test(l.label)),
      [
        { label: "Read apps again", disabled: true },
        { label: "Delete emulator…", disabled: true },
      ],
    );
    await page.keyboard.press("Escape");
  });

  it("Read apps starts the emulator, reads its apps, closes it and shows them", limit, async () => {
    writeRules("Pixel_8");
    await watchRow("emulator:Pixel_8");
    await row("emulator:Pixel_8").locator(".dv-act").click();
    await toast("Read 2 apps on Pixel 8");
    assert.deepEqual((await watched()).steps, ["Starting it…", "Reading apps…", "Closing it…"]);
    assert.deepEqual(readers(), [], "no emulator started for the read is left");
    assert.ok(existsSync(stopped), "the emulator was asked to quit with adb");

    // The panel: how it was read, where it was last started from, and the apps as dumpsys gave them.
    await expand("emulator:Pixel_8");
    const panel = row("emulator:Pixel_8").locator(".dv-panel");
    assert.match(await panel.locator(".dv-read-text").innerText(), /^read Today, \d\d:\d\d by starting it for a moment$/);
    assert.equal(await panel.locator(".dv-read button").innerText(), "Read again");
    assert.equal(await panel.locator(".dv-from").innerText(), "Last started from phone-app");
    const apps = await panel.locator(".dv-app").evaluateAll((all) =>
      all.map((a) => ({
        name: a.querySelector(".dv-app-name").textContent,
        chip: a.querySelector(".chip")?.textContent ?? a.querySelector(".dv-loose")?.textContent,
        facts: a.querySelector(".dv-facts")?.textContent,
      })),
    );
    assert.deepEqual(apps, [
      { name: "com.a.app", chip: "phone-app", facts: "v3.1 · debug build · installed 3 days ago" },
      { name: "com.example.notes", chip: "not from a scanned project", facts: "v1.0 · installed yesterday" },
    ]);
    // The row now has its app's project and one other app.
    assert.deepEqual(await row("emulator:Pixel_8").locator(".dv-chips > *").allInnerTexts(), ["phone-app", "1 other app"]);
    assert.match(await row("emulator:Pixel_8").locator(".dv-ctx").innerText(), /2 apps/);

    // The project's chip shows the project's folder.
    await panel.locator(".dv-app .chip").first().click();
    for (let i = 0; i < 100 && !host.recorded().some((r) => r.command === "reveal"); i++) await page.waitForTimeout(50);
    assert.deepEqual(host.recorded().filter((r) => r.command === "reveal").map((r) => r.path), [project]);
  });

  it("Stop during a read sends cancel, reads \"Stopped\" and keeps the apps read before", limit, async () => {
    writeRules("Pixel_8", { boots: false });
    await watchRow("emulator:Pixel_8");
    const panel = row("emulator:Pixel_8").locator(".dv-panel");
    await panel.locator(".dv-read button", { hasText: "Read again" }).click();
    await row("emulator:Pixel_8").locator(".dv-reading", { hasText: "Starting it…" }).waitFor();
    const before = called.length;
    await panel.locator(".dv-read button", { hasText: "Stop" }).click();
    await toast("Stopped");
    assert.ok(called.slice(before).includes("cancel"), JSON.stringify(called.slice(before)));
    assert.deepEqual(readers(), [], "no emulator started for the read is left");
    assert.ok(!(await watched()).steps.includes("Reading apps…"));
    await panel.locator(".dv-read button", { hasText: "Read again" }).waitFor();
    assert.match(await panel.locator(".dv-read-text").innerText(), /^read Today, \d\d:\d\d by starting it for a moment$/);
    assert.equal(await panel.locator(".dv-failed").count(), 0, "a stopped read is no failure");
    assert.equal(await panel.locator(".dv-app").count(), 2);
  });

  it("a read that fails tells why in a toast and in the panel", limit, async () => {
    writeRules("Tablet", { fails: true });
    await row("emulator:Tablet").locator(".dv-act").click();
    const why = /^Couldn’t read the apps on Tablet: the emulator stopped .*FATAL \| the system image is gone$/;
    await toast(why);
    assert.deepEqual(readers(), []);
    await expand("emulator:Tablet");
    const panel = row("emulator:Tablet").locator(".dv-panel");
    assert.equal(await panel.locator(".dv-read-text > span").first().innerText(), "apps not read yet");
    assert.match(await panel.locator(".dv-failed").innerText(), /^The last read failed: the emulator stopped .*FATAL \| the system image is gone$/);
    assert.equal(await panel.locator(".dv-read .g-review").count(), 1);
    assert.equal(await panel.locator(".dv-read button").innerText(), "Read apps");
    assert.equal(await panel.locator(".dv-noapps").innerText(), "Read its apps to see which projects are on it.");
  });

  it("Delete Quick Boot state… moves only snapshots/default_boot to the Trash", limit, async () => {
    const quick = join(avds.tablet, "snapshots/default_boot");
    const { item } = await menu("emulator:Tablet", "Tablet");
    await item("Delete Quick Boot state…").click();
    await includeAndConfirm("Quick Boot state of Tablet", "The next start is a cold boot", "The next start is a cold boot, about a minute. Nothing else is lost.");
    await toast("Moved Quick Boot state of Tablet to the Trash. Put it back from History.");
    assert.ok(!existsSync(quick), "the snapshot left its place");
    const entry = trashed("default_boot");
    assert.equal(entry?.from, quick);
    assert.deepEqual(readdirSync(entry.at), ["ram.bin"]);
    // The rest of the device stays.
    assert.ok(existsSync(join(avds.tablet, "userdata-qemu.img")));
    assert.ok(existsSync(join(avds.tablet, "snapshots")));
    assert.ok(existsSync(join(home, ".android/avd/Tablet.ini")));
    // What is gone is offered no more; the emulator itself still is.
    const { lines } = await menu("emulator:Tablet", "Tablet");
    await page.keyboard.press("Escape");
    assert.deepEqual(lines.map((l) => l.label).filter((l) => l.startsWith("Delete")), ["Delete emulator…"]);
  });

  it("Delete emulator… moves the whole virtual device to the Trash; the row fades, then goes", limit, async () => {
    const { item } = await menu("emulator:Pixel_8", "Pixel 8");
    await watchRow("emulator:Pixel_8");
    await item("Delete emulator…").click();
    await includeAndConfirm("Pixel 8", "Its apps and their data go", "The emulator, its apps and their data go. Android Studio’s Device Manager makes a new one.");
    await toast("Moved Pixel 8 to the Trash. Put it back from History.");
    await row("emulator:Pixel_8").waitFor({ state: "detached" });
    assert.ok((await watched()).faded, "the row faded while its clean-up ran");
    assert.ok(!existsSync(avds.pixel), "the folder left its place");
    assert.ok(!existsSync(join(home, ".android/avd/Pixel_8.ini")), "its definition went with it");
    const entry = trashed("Pixel_8.avd");
    assert.equal(entry?.from, avds.pixel);
    // Its definition file went along, inside it.
    assert.deepEqual(readdirSync(entry.at).sort(), [".quorvel-companion", "config.ini", "emu-launch-params.txt", "userdata-qemu.img"]);
    assert.match(readFileSync(join(entry.at, ".quorvel-companion"), "utf8"), /^avd\.ini\.encoding=UTF-8\npath=/);
    // The other devices stay listed.
    assert.deepEqual((await page.locator(".dv-row").evaluateAll((all) => all.map((r) => r.getAttribute("data-id")))).sort(), ["emulator:Tablet", "emulator:Wear_OS"]);
  });
});
