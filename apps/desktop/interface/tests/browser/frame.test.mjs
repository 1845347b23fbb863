// The page in Chromium against the test host: theme before any answer, the panel's commands, and
// what the security policy lets through.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { beforeEach, describe, it } from "node:test";
import { CASE_LIMIT_MS, holdCommand, pageUrl, recordCommands, useCases } from "./rig.mjs";

// A test that waits for what never comes fails instead of hanging the run.
const limit = { timeout: CASE_LIMIT_MS };

const cases = useCases({ stop: true });
let host;

beforeEach(async () => {
  host = await cases.startHost();
});

const look = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute("data-theme"),
    classes: document.documentElement.className,
    background: getComputedStyle(document.body).backgroundColor,
    rendered: document.getElementById("root").childElementCount,
  }));

describe("the theme before any command answers", () => {
  for (const [name, colorScheme, storage, theme, background] of [
    ["a dark system with nothing stored loads dark", "dark", {}, "dark", "rgb(13, 16, 15)"],
    ["a light system with nothing stored loads light", "light", {}, "light", "rgb(244, 245, 244)"],
    ['"light" stored loads light on a dark system', "dark", { "quorvel.theme": "light" }, "light", "rgb(244, 245, 244)"],
    ['"dark" stored loads dark on a light system', "light", { "quorvel.theme": "dark" }, "dark", "rgb(13, 16, 15)"],
  ]) {
    it(name, limit, async () => {
      const context = await cases.newContext(host, { colorScheme, storage });
      const held = await holdCommand(context, "get_settings");
      const page = await context.newPage();
      await page.goto(pageUrl(host));
      await held.asked;
      const before = await look(page);
      assert.equal(before.theme, theme);
      assert.equal(before.background, background);
      assert.match(before.classes, /\bd2\b/);
      assert.equal(before.rendered, 0, "nothing renders before the settings arrive");

      held.release();
      // The default settings follow the system; the first-run view then fills the window.
      await page.waitForSelector("[data-view]", { state: "attached" });
      assert.equal((await look(page)).theme, colorScheme);
      assert.equal(await page.evaluate(() => localStorage.getItem("quorvel.theme")), colorScheme);
    });
  }
});

describe("the menu-bar panel", () => {
  it("reads the scan state and never starts a scan", limit, async () => {
    const context = await cases.newContext(host);
    const page = await context.newPage();
    const called = recordCommands(page);
    const refused = [];
    page.on("response", async (r) => {
      if (r.url().includes("/ipc/") && r.status() !== 200) refused.push(`${r.url()}: ${await r.text()}`);
    });
    await page.goto(pageUrl(host, "menubar"));
    await page.waitForSelector("[data-part=panel]", { state: "attached" });
    await page.waitForLoadState("networkidle");
    assert.ok(called.includes("scan_state"), `called: ${called}`);
    assert.ok(!called.includes("start_scan"), `called: ${called}`);
    assert.deepEqual(refused, [], "every command the panel called is granted to it");
    const panel = await look(page);
    assert.match(panel.classes, /\bmenubar\b/);
    assert.equal(panel.background, "rgba(0, 0, 0, 0)");
  });

  it("is not the main window: the main page reads its start-up commands instead", limit, async () => {
    const context = await cases.newContext(host);
    const page = await context.newPage();
    const called = recordCommands(page);
    await page.goto(pageUrl(host, "other"));
    await page.waitForSelector("[data-view]", { state: "attached" });
    for (const command of ["get_settings", "last_report", "recovery_notices"]) assert.ok(called.includes(command), `called: ${called}`);
    assert.ok(!called.includes("scan_state"), `called: ${called}`);
    assert.doesNotMatch((await look(page)).classes, /\bmenubar\b/);
  });
});

describe("the security policy", () => {
  it("blocks an inline script and a remote image, lets an inline style apply", limit, async () => {
    let imageHits = 0;
    const images = createServer((_req, res) => {
      imageHits++;
      res.writeHead(200, { "Content-Type": "image/svg+xml" }).end("<svg xmlns='http://www.w3.org/2000/svg'/>");
    });
    await new Promise((ok) => images.listen(0, "127.0.0.1", ok));
    try {
      const context = await cases.newContext(host);
      const page = await context.newPage();
      await page.goto(pageUrl(host));
      await page.waitForSelector("[data-view]", { state: "attached" });
      const imageUrl = `http://127.0.0.1:${images.address().port}/remote.svg`;
      const got = await page.evaluate(async (src) => {
        const violations = [];
        document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
        const script = document.createElement("script");
        script.textContent = "window.inlineRan = true;";
        document.body.append(script);
        const img = document.createElement("img");
        const loaded = new Promise((ok) => {
          img.onload = () => ok("loaded");
          img.onerror = () => ok("blocked");
        });
        img.src = src;
        document.body.append(img);
        const styled = document.createElement("div");
        styled.setAttribute("style", "color: rgb(1, 2, 3)");
        document.body.append(styled);
        const sheet = document.createElement("style");
        sheet.textContent = ".inline-sheet { width: 17px; }";
        document.head.append(sheet);
        styled.className = "inline-sheet";
        const image = await loaded;
        await new Promise((ok) => setTimeout(ok, 50));
        return {
          inlineRan: window.inlineRan === true,
          image,
          color: getComputedStyle(styled).color,
          width: getComputedStyle(styled).width,
          violations,
        };
      }, imageUrl);
      assert.equal(got.inlineRan, false);
      assert.equal(got.image, "blocked");
      assert.equal(imageHits, 0, "the remote image was never asked for");
      assert.equal(got.color, "rgb(1, 2, 3)");
      assert.equal(got.width, "17px");
      assert.deepEqual([...got.violations].sort(), ["img-src", "script-src-elem"]);
    } finally {
      images.close();
    }
  });
});
