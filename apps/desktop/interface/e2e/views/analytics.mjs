// The Analytics page and the disk sheet in the shipped window, driven through WebKitWebDriver:
//   - the journal of the data folder holds three earlier scans of the same folder, in which a
//     project grew; the page's own scan at start is held in its git, and the Analytics
//     button meanwhile shows the empty view with its scan steps;
//   - once the scan ends, the page shows the growth chart, "Growing fastest" with the project
//     that grew and the free space of the newest scan;
//   - the disk sheet measures the temporary home: its rows follow the map, the Library part
//     opens onto its folders, which have no file-manager button.
//
// Needs QUORVEL_E2E_DRIVER, QUORVEL_E2E_PROGRAM, QUORVEL_E2E_SCREENSHOT and QUORVEL_E2E_STANDINS
// (set by webdriver.sh) and a session bus; the snapshot writer beside the program (or named by
// QUORVEL_SNAPSHOT_WRITER). Exits 1 with the failed check on standard error.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { WAIT_MS, waitFor } from "../waits.mjs";
import { endSession, gone, invoke, runScript, savePicture } from "../program.mjs";
import { code, createSession, data, DAY, home, program, screenshot, standins, writeSettings } from "./kit.mjs";

assert.ok(standins, "QUORVEL_E2E_STANDINS is needed");

const MB = 1_000_000;
const gate = join(home, "git-gate");
const app = join(code, "app");

function fill(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 7));
}

function prepareHome() {
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, "package.json"), "{}");
  fill(join(app, "node_modules", "blob", "index.js"), 150 * MB);
  execFileSync("/usr/bin/git", ["init", "-q", app]);
  fill(join(home, "Library", "Caches", "big", "blob"), 60 * MB);
  writeSettings();
  writeFileSync(
    join(standins, "git"),
    `#!/bin/sh\n# Waits while the gate is closed, then is git.\nwhile [ -e '${gate}' ]; do sleep 0.1; done\nexec /usr/bin/git "$@"\n`,
  );
  chmodSync(join(standins, "git"), 0o755);
  // Three earlier scans of the same folders (the scope the program writes), the project growing.
  const writer = process.env.QUORVEL_SNAPSHOT_WRITER || join(dirname(program), "quorvel-snapshot-writer");
  assert.ok(existsSync(writer), `no snapshot writer at ${writer}`);
  const now = Date.now();
  const snapshots = [
    [6, 10],
    [4, 30],
    [2, 60],
  ].map(([daysAgo, mb]) => ({
    at: now - daysAgo * DAY,
    scope: JSON.stringify({ dev_caches: true, roots: [code] }),
    free_bytes: 50_000 * MB,
    items: [{ key: app, kind: "worktree", agent: null, project: app, bytes: mb * MB }],
  }));
  execFileSync(writer, [join(data, "state.sqlite")], { input: JSON.stringify(snapshots), stdio: ["pipe", "inherit", "inherit"] });
}

const view = (driver) => driver.executeScript(`return document.querySelector("[data-view]")?.getAttribute("data-view") ?? null;`);
const texts = (driver, css) => driver.executeScript(`return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent);`, css);

// The size text the page writes for a count of gigabytes and more.
function gigabytes(bytes) {
  if (bytes >= 999.5e9) return `${(bytes / 1e12).toFixed(1)} TB`;
  const gb = bytes / 1e9;
  return gb < 99.95 ? `${gb.toFixed(1)} GB` : `${Math.round(gb).toLocaleString("en")} GB`;
}

async function analytics(driver) {
  // The scan at start waits in git: the Analytics page stands aside for the empty view.
  await waitFor(driver, "the top bar", async () => ({ done: await driver.executeScript(`return !!document.querySelector('button[aria-label="Analytics"]');`) }));
  await driver.findElement(By.css('button[aria-label="Analytics"]')).click();
  await waitFor(driver, "the empty view with its scan steps", async () => {
    const steps = await texts(driver, ".empty-steps li");
    return { done: (await view(driver)) === "empty-storage" && steps.length === 7, steps };
  });
  assert.equal((await texts(driver, ".empty-note"))[0], "Agent session history shows up here after a scan.");
  console.log("during the scan at start, the Analytics button shows the empty view with the scan steps");

  rmSync(gate);
  await waitFor(driver, "the growth chart", async () => {
    const growers = await texts(driver, ".an-growers li strong");
    const kept = (await invoke(driver, "insights")).ok;
    const report = (await invoke(driver, "last_report")).ok;
    return {
      done: (await view(driver)) === "analytics" && growers.length > 0,
      view: await view(driver),
      growers,
      kept: kept && { snapshots: kept.snapshots, growers: kept.growers, intervals: kept.intervals },
      found: report && report.artifacts?.map((a) => [a.path, a.kind, a.bytes]),
    };
  });
  const insights = (await invoke(driver, "insights")).ok;
  assert.equal(insights.snapshots, 4);
  assert.deepEqual(await texts(driver, ".an-growers li strong"), ["app"]);
  const legend = await texts(driver, ".an-legend li");
  assert.equal(legend.length, 1);
  assert.match(legend[0], /^No agent\d/);
  const newest = [...insights.points].reverse().find((p) => typeof p.free_bytes === "number");
  assert.equal((await texts(driver, ".an-fig-value"))[2], gigabytes(newest.free_bytes));
  assert.equal((await texts(driver, ".an-foot"))[0].split(" · ")[0], "4 scans kept");
  console.log("after the scan, the chart, Growing fastest and the newest free space");
}

async function diskSheet(driver) {
  await driver.findElement(By.css(".tbar .dfree")).click();
  await waitFor(driver, "the measured disk", async () => ({
    done: (await texts(driver, "li.disk-row")).length > 0 && (await texts(driver, ".disk-progress")).length === 0,
  }));
  const map = (await invoke(driver, "disk_map", { fresh: false, run: 4_000_000_000 })).ok;
  const rows = await driver.executeScript(`return Array.from(document.querySelectorAll("li.disk-row"), (li) => li.dataset.row);`);
  assert.deepEqual(rows, ["found", ...map.parts.map((p) => `part:${p.key}`), ...(map.other_bytes > 0 ? ["other"] : []), "free"]);
  assert.ok(rows.includes("part:library"), `rows: ${rows}`);
  await driver.findElement(By.css("li.disk-row[data-row='part:library'] .disk-open")).click();
  const folders = await texts(driver, "li.disk-row[data-row='part:library'] .disk-folder-name");
  assert.ok(folders.includes("Caches"), `folders: ${folders}`);
  const finders = await driver.executeScript(
    `const part = document.querySelector("li.disk-row[data-row='part:library']");
     return [part.querySelectorAll(':scope > .disk-line [aria-label="Show in file manager"]').length,
             part.querySelectorAll('.disk-folders [aria-label="Show in file manager"]').length];`,
  );
  assert.deepEqual(finders, [1, 0]);
  assert.equal((await texts(driver, ".disk-when"))[0], "Measured just now");
  console.log("the disk sheet lists the map's parts; the Library part opens onto its folders");
}

async function main() {
  prepareHome();
  await gone();
  writeFileSync(gate, "");
  const driver = await createSession();
  try {
    await analytics(driver);
    await diskSheet(driver);
    await savePicture(driver, screenshot);
  } finally {
    rmSync(gate, { force: true });
    await endSession(driver);
  }
  await gone();
}

runScript(main);
