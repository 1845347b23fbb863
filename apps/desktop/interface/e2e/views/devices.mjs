// The Devices tab in the program's window, driven through WebKitWebDriver on an onboarded home
// that holds two Android virtual devices, one of them with a Quick Boot snapshot. The page's scan
// finds both; the tab keeps them (small, no apps read) behind "Show 2 unused simulators", then
// lists them as the program's report has them, with the hero's total, the platform bar and the
// dock's caption; the menu of the one with a snapshot opens the cleanup
// sheet for its Quick Boot state.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM and QUORVEL_E2E_SCREENSHOT (set by webdriver.sh).
// Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { code, createSession, data, home, located, program, screenshot, writeSettings } from "./kit.mjs";


// A virtual device as Android Studio leaves it: "<name>.ini" beside the "<name>.avd" folder.
function avd(name, files) {
  const root = join(home, ".android", "avd");
  const folder = join(root, `${name}.avd`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "config.ini"), `avd.ini.displayname=${name.replace(/_/g, " ")}\nimage.sysdir.1=system-images/android-34/google_apis/x86_64/\n`);
  writeFileSync(join(root, `${name}.ini`), `avd.ini.encoding=UTF-8\npath=${folder}\npath.rel=avd/${name}.avd\ntarget=android-34\n`);
  for (const [rel, bytes] of Object.entries(files)) {
    mkdirSync(join(folder, rel, ".."), { recursive: true });
    writeFileSync(join(folder, rel), Buffer.alloc(bytes, 7));
  }
  return folder;
}

function prepareHome() {
  mkdirSync(code, { recursive: true });
  avd("Pixel_8", { "userdata-qemu.img": 300_000 });
  const tablet = avd("Tablet", { "userdata-qemu.img": 200_000, "snapshots/default_boot/ram.bin": 500_000 });
  writeSettings();
  return tablet;
}



// What the Devices tab shows.
function shown(driver) {
  return driver.executeScript(`
    const text = (s) => document.querySelector(s)?.textContent ?? null;
    return {
      view: document.querySelector(".content")?.getAttribute("data-view") ?? null,
      figure: text(".hero .sr-only"),
      caption: text(".hero-cap"),
      dock: text(".dock-caption"),
      empty: text(".dv-empty"),
      more: text(".dv-show"),
      legend: [...document.querySelectorAll(".dv-legend-name")].map((e) => e.textContent),
      rows: [...document.querySelectorAll(".dv-row")].map((r) => ({
        id: r.getAttribute("data-id"),
        name: r.querySelector(".dv-name")?.textContent ?? null,
        size: r.querySelector(".dv-size")?.textContent ?? null,
        end: r.querySelector(".dv-act, .dv-status")?.textContent ?? null,
      })),
    };`);
}

async function main() {
  const tablet = prepareHome();
  await gone();
  const driver = await createSession();
  try {
    // The page scans at start; its report is the one the program holds afterwards.
    const got = await waitFor(driver, "the report of the first scan", async () => {
      const r = await invoke(driver, "last_report");
      return { done: r.err !== undefined || r.ok != null, ...r };
    });
    assert.equal(got.err, undefined, `last_report failed: ${got.err}`);
    const report = got.ok;
    const devices = report.devices?.devices ?? [];
    const emulators = devices.filter((d) => d.kind === "emulator");
    assert.deepEqual(emulators.map((d) => d.id).sort(), ["emulator:Pixel_8", "emulator:Tablet"], JSON.stringify(devices));
    const quick = `${tablet}/snapshots/default_boot`;
    assert.ok(
      report.device_items.some((i) => i.path === quick),
      JSON.stringify(report.device_items.map((i) => i.path)),
    );

    const tab = await driver.findElement(By.xpath(`//button[contains(@class,"tab")][.//span[text()="Devices"]]`));
    await tab.click();
    // Both are small (under 60 MB, no apps read), so they wait behind the disclosure.
    const closed = await waitFor(driver, "the Devices view with its unused devices folded", async () => {
      const now = await shown(driver);
      return { done: now.view === "devices" && now.more !== null, ...now };
    });
    assert.equal(closed.empty, "Every simulator here is unused.");
    assert.equal(closed.more, "Show 2 unused simulators");
    await (await located(driver, ".dv-show")).click();
    const first = await waitFor(driver, "the Devices view with both emulators", async () => {
      const now = await shown(driver);
      return { done: now.rows.length === devices.length, ...now };
    });
    assert.deepEqual(first.rows.map((r) => r.id).sort(), devices.map((d) => d.id).sort());
    assert.equal(first.more, "Show less");
    const total = devices.reduce((n, d) => n + d.bytes, 0) + (report.devices.runtimes ?? []).reduce((n, r) => n + r.bytes, 0);
    assert.equal(first.figure, `${Math.round(total / 1e6)} MB`);
    assert.equal(first.caption, "on simulators, emulators and their runtimes");
    assert.equal(first.dock, "Simulators are read from their folders, emulators while they run");
    assert.deepEqual(first.legend, ["Android"]);
    for (const d of emulators) {
      const r = first.rows.find((x) => x.id === d.id);
      assert.equal(r.name, d.name);
      if (d.apps_read?.kind === "never") assert.equal(r.end, "Read apps");
    }
    console.log("the emulators, the hero and the dock agree with the report");

    // The menu of the emulator with a snapshot offers its Quick Boot state to the cleanup sheet.
    const tabletName = emulators.find((d) => d.id === "emulator:Tablet").name;
    await (await located(driver, `.dv-row[data-id="emulator:Tablet"] .dv-more`)).click();
    const menu = await located(driver, `.cmenu[aria-label="${tabletName}"]`);
    const items = await menu.findElements(By.css("[role=menuitem]"));
    const labels = await Promise.all(items.map((i) => i.getText()));
    assert.deepEqual(labels.slice(0, 2), ["Show in file manager", "Copy path"]);
    assert.ok(labels.includes("Delete Quick Boot state…"), JSON.stringify(labels));
    assert.ok(labels.includes("Delete emulator…"), JSON.stringify(labels));
    await items[labels.indexOf("Delete Quick Boot state…")].click();
    await located(driver, "[role=dialog][aria-modal=true]");
    console.log("Delete Quick Boot state… opens the cleanup sheet");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css("[role=dialog][aria-modal=true]"))).length === 0, WAIT_MS, "the sheet never closed");

    // The screenshot shows the window once its entrance animations have played.
    await driver.sleep(1500);
    await savePicture(driver, screenshot);
  } finally {
    await endSession(driver);
  }
  await gone();
}

runScript(main);
