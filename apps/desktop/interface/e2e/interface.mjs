// Drives the desktop program through WebKitWebDriver and checks the interface it carries: the
// main window loads the built page from the program's scheme, the page's two module scripts and
// style sheet come from the embedded files and run, the page's own start-up got its settings
// through the real bridge (the main root renders nothing until they come), and `get_settings`
// answers a call made here. Keeps a screenshot.
//
// Needs QUORVEL_E2E_DRIVER (the driver's address), QUORVEL_E2E_PROGRAM (the program to start)
// and QUORVEL_E2E_SCREENSHOT (where the PNG goes). Exits 1 with the failed check on standard
// error.
import assert from "node:assert/strict";
import { WAIT_MS } from "./waits.mjs";
import { endSession, invoke, runScript, savePicture, startSession } from "./program.mjs";

const driverUrl = process.env.QUORVEL_E2E_DRIVER;
const program = process.env.QUORVEL_E2E_PROGRAM;
const screenshot = process.env.QUORVEL_E2E_SCREENSHOT;
assert.ok(driverUrl && program && screenshot, "QUORVEL_E2E_DRIVER, _PROGRAM and _SCREENSHOT are needed");

const origin = "quorvel-app://localhost";

// What the page loaded and ran, as the page itself sees it.
function pageFacts(driver) {
  return driver.executeScript(`
    const html = document.documentElement;
    const scripts = [...document.querySelectorAll('script[type="module"]')].map((s) => s.src);
    const sheets = [...document.styleSheets].map((s) => s.href);
    return {
      href: location.href,
      scripts,
      sheets,
      theme: html.dataset.theme ?? null,
      d2: html.classList.contains("d2"),
      rendered: document.getElementById("root")?.childElementCount ?? 0,
      size: [window.innerWidth, window.innerHeight],
      sheetRules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
    };`);
}

async function main() {
  const driver = await startSession(program, { ready: null });
  try {
    // The main root renders once the page's own get_settings call has come back.
    await driver.wait(
      () => driver.executeScript("return (document.getElementById('root')?.childElementCount ?? 0) > 0;"),
      WAIT_MS,
      "the interface rendered nothing: its start-up never got the settings",
    );
    const facts = await pageFacts(driver);
    assert.equal(facts.href, `${origin}/index.html`);
    assert.equal(await driver.getTitle(), "Quorvel");
    assert.deepEqual(facts.size, [1180, 780]);
    // The first question's script, then the entry.
    assert.equal(facts.scripts.length, 2, facts.scripts.join(" "));
    assert.match(facts.scripts[0], /^quorvel-app:\/\/localhost\/assets\/askFirst-[\w-]+\.js$/);
    assert.match(facts.scripts[1], /^quorvel-app:\/\/localhost\/assets\/index-[\w-]+\.js$/);
    assert.ok(facts.sheets.length > 0, "no style sheet");
    for (const sheet of facts.sheets) assert.match(sheet ?? "", /^quorvel-app:\/\/localhost\/assets\/[\w-]+\.css$/);
    assert.ok(facts.sheetRules > 0, "the style sheet is empty");
    assert.ok(facts.d2, "the page's scope class is missing");
    assert.ok(["light", "dark"].includes(facts.theme), `no theme applied: ${facts.theme}`);

    const settings = await invoke(driver, "get_settings", {});
    assert.equal(settings.err, undefined, `get_settings failed: ${settings.err}`);
    assert.equal(typeof settings.ok, "object");
    assert.ok(Array.isArray(settings.ok.roots), `settings without roots: ${JSON.stringify(settings.ok)}`);
    const refused = await invoke(driver, "scan_state", {});
    assert.match(refused.err ?? "", /not allowed for window `main`/);

    await savePicture(driver, screenshot);
    console.log(`built interface loaded from ${origin}, get_settings answered; screenshot at ${screenshot}`);
  } finally {
    await endSession(driver);
  }
}

runScript(main);
