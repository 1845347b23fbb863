// The Analytics page on a journal holding several days of scans, and the disk sheet measuring a
// temporary home, in Chromium against the test host.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, it } from "node:test";
import { call, CASE_LIMIT_MS, holdCommand, pageUrl, useCases, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const here = dirname(fileURLToPath(import.meta.url));
const checkout = resolve(here, "../../../../..");
const DAY = 86_400_000;

// The test-only program that writes scan snapshots into a journal.
function snapshotWriter() {
  const path = process.env.QUORVEL_SNAPSHOT_WRITER || join(checkout, "build/test/apps/desktop/quorvel-snapshot-writer");
  if (!existsSync(path)) throw new Error("no snapshot writer: build quorvel-snapshot-writer or set QUORVEL_SNAPSHOT_WRITER");
  return path;
}

function writeSnapshots(data, snapshots) {
  mkdirSync(data, { recursive: true });
  const run = spawnSync(snapshotWriter(), [join(data, "state.sqlite")], { input: JSON.stringify(snapshots), encoding: "utf8" });
  assert.equal(run.status, 0, run.stdout + run.stderr);
}

const cases = useCases({ stop: true });
let host;
let scratch;

afterEach(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  scratch = undefined;
});

describe("the Analytics page", () => {
  it("charts the growth kept in the journal and lists what grows fastest", limit, async () => {
    scratch = mkdtempSync(join(tmpdir(), "quorvel-analytics-"));
    const data = join(scratch, "data");
    const now = Date.now();
    const GB = 1_000_000_000;
    // Four scans over six days: Claude Code's transcripts and a Codex cache grow, free space shrinks.
    writeSnapshots(
      data,
      [6, 4, 2, 1].map((daysAgo, i) => ({
        at: now - daysAgo * DAY,
        scope: '{"roots":["/code"]}',
        free_bytes: (90 - 10 * i) * GB,
        items: [
          { key: "/home/u/.claude/projects", kind: "agent_transcripts", agent: "claude_code", project: null, bytes: (1 + i) * GB },
          { key: "/home/u/.codex/cache", kind: "agent_cache", agent: "codex", project: null, bytes: (1 + i / 2) * GB },
          { key: "/code/app/node_modules", kind: "node_modules", agent: null, project: "/code/app", bytes: 2 * GB },
        ],
      })),
    );
    // A report held from the start spares the page its start-up scan, whose snapshot would join
    // the journal's.
    const scanner = await cases.startHost();
    await onboard(scanner, [scanner.home]);
    const reportFile = join(scratch, "report.json");
    writeFileSync(reportFile, JSON.stringify(await call(scanner, "start_scan", { readEmulators: false })));
    await scanner.stop();
    host = await cases.startHost({ data, report: reportFile });
    await onboard(host, [host.home]);
    const context = await cases.newContext(host);
    const page = await context.newPage();
    await page.goto(pageUrl(host));
    await page.getByRole("button", { name: "Analytics" }).click();
    await page.waitForSelector(".an-growth");

    const insights = await call(host, "insights");
    assert.equal(insights.snapshots, 4);
    const legend = await page.locator(".an-legend li").allTextContents();
    assert.deepEqual(legend, ["Claude Code3.0 GB", "Codex1.5 GB"]);
    assert.equal(await page.locator(".an-period-total").textContent(), "4.5 GB in this period");
    const tall = await page.locator(".an-col").evaluateAll((cols) => cols.filter((c) => Number(c.dataset.total) > 0).length);
    assert.equal(tall, 3);
    assert.equal(await page.locator(".an-fig").nth(1).locator(".an-fig-value").textContent(), "4.5 GB");
    assert.equal(await page.locator(".an-fig").nth(1).locator(".an-fig-note").textContent(), "Most from Claude Code");

    // The free space of the newest point.
    assert.equal(await page.locator(".an-fig").nth(2).locator(".an-fig-value").textContent(), "60.0 GB");
    assert.equal(await page.locator(".an-foot").textContent(), `4 scans kept · since ${new Date(now - 6 * DAY).getDate()} ${new Date(now - 6 * DAY).toLocaleString("en-GB", { month: "short" }).slice(0, 3)} ${new Date(now - 6 * DAY).getFullYear()}`);

    await page.waitForSelector(".an-growers");
    const growers = await page.locator(".an-growers li strong").allTextContents();
    assert.deepEqual(growers, insights.growers.map((g) => g.key.split("/").pop()));
    assert.ok(growers.includes("projects"), `growers: ${growers}`);

    await page.getByRole("tab", { name: "1 year" }).click();
    assert.equal(await page.locator(".an-col").count(), 12);
  });
});

// Writes `bytes` of real data, so that the walk counts them as allocated.
function fill(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 7));
}

describe("the disk sheet", () => {
  it("measures the home, follows its own runs and shows only the parts in the file manager", limit, async () => {
    host = await cases.startHost();
    const home = host.home;
    fill(join(home, "Library/Caches/big/blob"), 60_000_000);
    fill(join(home, ".tool/store/blob"), 55_000_000);
    mkdirSync(join(home, "Documents"), { recursive: true });
    mkdirSync(join(home, "code"), { recursive: true });
    await onboard(host, [join(home, "code")]);

    const context = await cases.newContext(host);
    // The start-up scan is held, so the first measurement meets no report.
    const scan = await holdCommand(context, "start_scan");
    const page = await context.newPage();
    const sent = [];
    page.on("request", (request) => {
      const m = /\/ipc\/main\/(disk_map|stop_disk_map)$/.exec(new URL(request.url()).pathname);
      if (m) sent.push([m[1], JSON.parse(request.postData() || "{}")]);
    });
    await page.goto(pageUrl(host));
    await scan.asked;
    await page.locator(".tbar [title$='Click to see where the space went']").click();
    await page.waitForSelector(".disk-rows");

    const map = await call(host, "disk_map", { fresh: false, run: 999_999 });
    const rows = await page.locator("li.disk-row").evaluateAll((lis) => lis.map((li) => li.dataset.row));
    assert.deepEqual(rows, ["found", ...map.parts.map((p) => `part:${p.key}`), ...(map.other_bytes > 0 ? ["other"] : []), "free"]);
    assert.ok(!rows.includes("sys"), "no system part on this platform");
    assert.ok(rows.includes("part:library") && rows.includes("part:hidden"), `rows: ${rows}`);
    const found = page.locator("li.disk-row[data-row='found']");
    assert.equal(await found.locator(".disk-name span").textContent(), "Scan to see what Quorvel can clean on this computer");
    assert.equal(await found.getByRole("button", { name: "Scan" }).isDisabled(), true, "a scan runs");
    const segments = await page.locator(".disk-seg").evaluateAll((s) => s.map((e) => e.dataset.row));
    assert.deepEqual(segments, rows.filter((r) => r !== "found"));
    const library = map.parts.find((p) => p.key === "library");
    const sizeText = await page.locator("li.disk-row[data-row='part:library'] > .disk-line > .disk-size").textContent();
    assert.match(sizeText, library.complete ? /^\d+ MB$/ : /^at least \d+ MB$/);
    assert.equal(sizeText.replace(/^at least /, ""), `${Math.round(library.bytes / 1e6)} MB`);
    assert.match(await page.locator("li.disk-row[data-row='other'] .disk-name span").textContent(), /^(.*, )?Documents(, [^(]*)? \(opened only when you choose them\), /);

    // The Library part opens onto its folders; only the part has a file-manager button.
    const part = page.locator("li.disk-row[data-row='part:library']");
    await part.locator(".disk-open").click();
    assert.deepEqual(await part.locator(".disk-folders > li > .disk-folder .disk-folder-name").first().textContent(), "Caches");
    assert.equal(await part.locator(".disk-folders [aria-label='Show in file manager']").count(), 0);
    await part.locator("> .disk-line [aria-label='Show in file manager']").click();
    for (let i = 0; i < 50 && host.recorded().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(host.recorded().map((r) => [r.command, r.path]), [["reveal", join(home, "Library")]]);

    // Closed while measuring: the page stops that run and shows no error on the next opening.
    await page.getByRole("button", { name: "Done" }).click();
    await page.waitForSelector(".disk", { state: "detached" });
    const held = await holdCommand(context, "disk_map");
    await page.locator(".tbar [title$='Click to see where the space went']").click();
    await held.asked;
    // The earlier map shows at once, under the new measurement's progress.
    await page.waitForSelector(".disk-progress");
    assert.equal(await page.locator(".disk-progress span").textContent(), "Measuring… 0%");
    assert.ok((await page.locator("li.disk-row").count()) > 0);
    await page.getByRole("button", { name: "Done" }).click();
    await page.waitForSelector(".disk", { state: "detached" });
    // The stop goes out as the sheet closes; its request event may come a moment later.
    for (let i = 0; i < 100 && !sent.some(([name]) => name === "stop_disk_map"); i++) await new Promise((r) => setTimeout(r, 50));
    const runs = sent.filter(([name]) => name === "disk_map").map(([, args]) => args.run);
    const stops = sent.filter(([name]) => name === "stop_disk_map").map(([, args]) => args.run);
    assert.deepEqual(stops, [runs[runs.length - 1]]);
    held.release();

    // After the scan, the kept map is older than the report.
    scan.release();
    for (let i = 0; i < 600 && !(await call(host, "last_report")); i++) await new Promise((r) => setTimeout(r, 100));
    await page.waitForFunction(() => document.querySelector("[data-view]")?.getAttribute("data-view") === "storage");
    await page.locator(".tbar [title$='Click to see where the space went']").click();
    await page.waitForSelector(".disk-when");
    await page.waitForFunction(() => !document.querySelector(".disk-progress"));
    assert.equal(await page.locator(".disk-error").count(), 0);
    assert.equal(await page.locator(".disk-when").textContent(), "Measured before the last scan");
    assert.equal(await page.locator("li.disk-row[data-row='found']").getByRole("button", { name: "Clean" }).count(), 1);
  });
});
