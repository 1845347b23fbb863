// The clean-up sheet in Chromium against the test host, after a real scan of a temporary home
// with two projects whose node_modules are old enough to be ready.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { CASE_LIMIT_MS, call, pageUrl, useCases, age, gitProject, onboard } from "./rig.mjs";

const limit = { timeout: CASE_LIMIT_MS };
const DAY = 86_400_000;
const EXPIRED = "This preview expired; preview again.";

const cases = useCases();
let host;


// Two git projects with old node_modules under ~/code, chosen as the scan folder.
async function devHome() {
  const code = join(host.home, "code");
  const modules = [];
  for (const name of ["alpha", "beta"]) {
    const dir = gitProject(code, name, { "node_modules/left-pad/index.js": "module.exports = 1;\n".repeat(500) });
    age(join(dir, "node_modules"), new Date(Date.now() - 200 * DAY));
    modules.push(join(dir, "node_modules"));
  }
  await onboard(host, [code]);
  return modules;
}

// The page, scanned, with every preview plan it received recorded in order.
async function openPage() {
  const context = await cases.newContext(host);
  const page = await context.newPage();
  const plans = [];
  page.on("response", async (response) => {
    if (!new URL(response.url()).pathname.endsWith("/preview_cleanup") || !response.ok()) return;
    plans.push((await response.json()).plan_id);
  });
  await page.goto(pageUrl(host));
  await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
  return { page, plans };
}

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`waited in vain for ${what}`);
}

// Opens the clean sheet from the dock and waits for its confirm phase.
async function openSheet(page, plans) {
  const before = plans.length;
  await page.locator(".dock-btn").first().click();
  await page.waitForSelector('.cl[data-phase="confirm"]');
  await until(() => plans.length > before, "the first plan");
}

const expired = (planId) => call(host, "execute_plan", { planId }).then(() => "ran", (e) => e.message);

describe("the clean-up sheet after a real scan", () => {
  it("keeps one plan when the method goes to permanent and back before the new plan comes", limit, async () => {
    host = await cases.startHost();
    const modules = await devHome();
    const { page, plans } = await openPage();
    await openSheet(page, plans);
    assert.equal(await page.locator(".cl-title").innerText(), "Move 2 items to Trash");
    await page.getByRole("radio", { name: "Delete permanently" }).click();
    await page.getByRole("radio", { name: "Move to Trash" }).click();
    await until(() => plans.length === 3, "three plans");
    await page.waitForSelector(".cl-foot .btn.dark:not([disabled])");
    assert.equal(await page.locator(".cl-foot .btn.dark").innerText(), "Move to Trash");
    // Every earlier plan is gone from the program; the newest one is the sheet's.
    for (const id of plans.slice(0, 2)) assert.equal(await expired(id), EXPIRED);

    // Cancelling discards the plan it had.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForSelector(".cl", { state: "detached" });
    await until(async () => (await expired(plans[2])) === EXPIRED, "the last plan discarded");
    for (const dir of modules) assert.ok(existsSync(dir));
  });

  it("a hold released after 1.1 s confirms nothing; held 1.2 s it starts the clean-up", limit, async () => {
    host = await cases.startHost();
    await devHome();
    const { page, plans } = await openPage();
    await openSheet(page, plans);
    await page.getByRole("radio", { name: "Delete permanently" }).click();
    await until(() => plans.length === 2, "the permanent plan");
    const hold = page.locator(".cl-foot .btn.hold");
    await page.waitForSelector(".cl-foot .btn.hold:not([disabled])");
    assert.equal(await hold.innerText(), "Hold to delete");
    // Pressed and released 1.1 s later on the page's own clock: a release sent from here could
    // reach a loaded page after its 1.2 s.
    const during = await hold.evaluate(
      (button) =>
        new Promise((resolve) => {
          button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
          setTimeout(() => {
            const text = button.innerText;
            button.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
            resolve(text);
          }, 1100);
        }),
    );
    assert.equal(during, "Keep holding…");
    await page.waitForTimeout(400);
    assert.equal(await page.locator(".cl").count(), 1);
    assert.equal(await hold.innerText(), "Hold to delete");

    const box = await hold.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(".cl", { state: "detached", timeout: 3000 });
    await page.mouse.up();
    await page.waitForSelector('.hero[data-variant="sweep"]', { state: "attached" });
  });

  it("an Enter held from the dock's Clean does not confirm the sheet when its button takes the focus", limit, async () => {
    host = await cases.startHost();
    const modules = await devHome();
    const { page } = await openPage();
    const executed = [];
    page.on("request", (r) => r.url().endsWith("/execute_plan") && executed.push(r.url()));
    await page.locator(".dock-btn").first().focus();
    // The key goes down once and repeats, as a held key does, until the confirm button has the
    // focus, and a while longer.
    await page.keyboard.down("Enter");
    await page.waitForSelector(".cl");
    const confirm = ".cl-foot .btn.dark:not([disabled]):focus";
    for (const end = Date.now() + CASE_LIMIT_MS / 2; Date.now() < end && !(await page.$(confirm)); ) await page.keyboard.down("Enter");
    assert.ok(await page.$(confirm), "the confirm button took the focus");
    for (let i = 0; i < 10; i++) await page.keyboard.down("Enter");
    await page.keyboard.up("Enter");
    assert.equal(await page.locator('.cl[data-phase="confirm"]').count(), 1, "the sheet is still open");
    assert.deepEqual(executed, []);
    // A press of its own confirms.
    await page.keyboard.press("Enter");
    await page.waitForSelector(".cl", { state: "detached" });
    await until(() => modules.every((dir) => !existsSync(dir)), "the folders moved");
    assert.equal(executed.length, 1);
  });

  it("offers no permanent deletion while the organisation forbids it", limit, async () => {
    const root = join(process.env.TMPDIR ?? "/tmp", `quorvel-policy-${process.pid}-${Date.now()}`);
    const policies = join(root, "etc/quorvel/policies/managed");
    mkdirSync(policies, { recursive: true, mode: 0o755 });
    writeFileSync(join(policies, "org.json"), '{"AllowPermanentDelete": false}', { mode: 0o644 });
    host = await cases.startHost({ systemRoot: root });
    await devHome();
    const { page, plans } = await openPage();
    await openSheet(page, plans);
    const del = page.getByRole("radio", { name: "Delete permanently" });
    assert.equal(await del.isDisabled(), true);
    assert.equal(await del.getAttribute("title"), "Your organization manages this: permanent deletion is off");
  });
});
