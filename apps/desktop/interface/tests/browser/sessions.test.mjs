// The Sessions view in Chromium against the test host, after a real scan of a temporary home with
// small Claude Code transcripts: one for a folder that exists, one for a folder that was deleted.
// The test kit's stand-in stands in for `claude` in the home's .local/bin.

import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { CASE_LIMIT_MS, call, launchBrowser, newContext, pageUrl, standinProgram, startHost } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };

let browser;
let host;
let context;

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});
afterEach(async () => {
  await context?.close();
  await host?.kill();
  context = host = undefined;
});

// A transcript of one session Claude Code ran in `folder`.
function transcript(home, folder, id) {
  const dir = join(home, ".claude/projects", folder.replace(/[^A-Za-z0-9]/g, "-"));
  mkdirSync(dir, { recursive: true });
  const line = { type: "user", cwd: folder, sessionId: id, timestamp: new Date().toISOString(), message: { role: "user", content: "hello" } };
  writeFileSync(join(dir, `${id}.jsonl`), JSON.stringify(line) + "\n");
}

async function devHome(log) {
  const program = standinProgram();
  assert.ok(program, "no stand-in program: build quorvel-standin or set QUORVEL_STANDIN");
  host = await startHost({ env: { STANDIN_LOG: log } });
  const bin = join(host.home, ".local/bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(program, join(bin, "claude"));
  chmodSync(join(bin, "claude"), 0o755);
  const code = join(host.home, "code");
  const live = join(code, "live");
  const gone = join(code, "gone");
  mkdirSync(live, { recursive: true });
  transcript(host.home, live, "11111111-1111-4111-8111-111111111111");
  transcript(host.home, gone, "22222222-2222-4222-8222-222222222222");
  const settings = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...settings, roots: [code], onboarded: true } });
  return { live, gone };
}

describe("the Sessions view after a real scan", () => {
  it("lists the gone folder apart and opens its purge from the dock", limit, async () => {
    const log = join(process.env.TMPDIR ?? "/tmp", `quorvel-sessions-${process.pid}.log`);
    const { live, gone } = await devHome(log);
    context = await newContext(browser, host);
    const page = await context.newPage();
    await page.goto(pageUrl(host));
      await page.click(".tabs button[role=tab]:nth-of-type(3)");
    await page.waitForSelector(".content[data-view=sessions] .ss-row");
    const rows = () => page.$$eval(".ss-row", (all) => all.map((r) => r.getAttribute("data-folder")));
    assert.deepEqual(await rows(), [live]);
    await page.click(".ss-which button[role=tab]:nth-of-type(2)");
    await page.waitForSelector(`.ss-row[data-folder="${gone}"]`);
    assert.deepEqual(await rows(), [gone]);
    assert.equal(await page.textContent(".dock-count"), "1 gone folder");

    // The dock's Purge opens the clean-up sheet for the gone folder.
    await page.click(".dock-btn");
    await page.waitForSelector(".cl.cl-purge");
    assert.match(await page.textContent(".cl.cl-purge"), /Checking 1 folder again/);
  });
});
