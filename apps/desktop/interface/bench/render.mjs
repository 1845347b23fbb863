// bench_render's browser half (run by bench/bench_render): the Storage tab loading a report of
// about 10,000 items, beside a bare React page (same Vite, same host, same report) listing one row
// per item; then hovers over the tab's bubbles.
//
// Loads: a fresh context each (reduced motion), round by round one of each, 10 rounds (or
// QUORVEL_BENCH_ROUNDS); each from
// navigation to the frame in which the page shows what it is for: the tab's hero the cart and its
// piles every bubble they draw, the bare page every row (the time is the browser's own clock at
// that frame's animation callback, from the navigation's start).
// Hovers: 100 moves of the pointer onto another bubble, each timed on the browser's trace from the
// first pointer event's dispatch to the end of the next frame's commit.
// Last line: `ratio render/bare=X.XX hover/frame=Y.YY` (goals at most 1.0 and 1.0).
//
//   node bench/render.mjs DIR   (DIR holds the generated home and its devhome.json)
import { launchBrowser, newContext, pageUrl } from "../tests/browser/rig.mjs";
import { benchInputs, hostOnHome } from "./host.mjs";
import { hoverLatencies, mainThread, median, percentile, spread, startTrace } from "./timeline.mjs";

const ROUNDS = Number(process.env.QUORVEL_BENCH_ROUNDS ?? 10);
const HOVERS = 100;
const FRAME_MS = 16.7;

const { dir, pages, dist } = benchInputs("render.mjs");

const { host, report } = await hostOnHome(dir);
const browser = await launchBrowser();

// The tab is ready when the hero shows the cart and the stage draws `bubbles` bubbles; the bare
// page when it lists `rows` rows. Each gives the browser's clock at that frame.
const tabReady = (bubbles) => {
  const hero = document.querySelector('.hero[data-variant="cart"]');
  return hero !== null && document.querySelectorAll(".stage [data-id]").length === bubbles && performance.now();
};
const bareReady = (rows) => {
  const list = document.querySelector("ul.rows");
  return list !== null && list.childElementCount === rows && performance.now();
};

// Both pages are served the same way (by the rig, from their build folders), so neither pays
// for a path the other does not.
async function load(build, ready, arg) {
  const context = await newContext(browser, host, { build });
  const page = await context.newPage();
  await page.goto(pageUrl(host), { waitUntil: "commit" });
  const at = await (await page.waitForFunction(ready, arg, { polling: "raf" })).jsonValue();
  return { at, page, context };
}

// Untimed first loads: what "every bubble" and "every row" count.
let bubbles;
{
  const context = await newContext(browser, host, { build: dist });
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
  let last = -1;
  for (let same = 0; same < 5; ) {
    await page.waitForTimeout(200);
    const n = await page.locator(".stage [data-id]").count();
    same = n === last ? same + 1 : 0;
    last = n;
  }
  bubbles = last;
  const piles = await page.$$eval(".stage .pile", (els) => els.map((e) => `${e.getAttribute("data-pile")}:${e.className}`));
  console.log(`the tab draws ${bubbles} bubbles; piles ${piles.join(", ")}`);
  await context.close();
}
const rows = await (async () => {
  const context = await newContext(browser, host, { build: pages });
  const page = await context.newPage();
  await page.goto(pageUrl(host));
  const n = Number(await page.locator("ul.rows").getAttribute("data-count"));
  await context.close();
  return n;
})();
console.log(`the bare page lists ${rows} rows (the report: ${["artifacts", "scratch", "caches", "leftovers", "worktrees"].map((l) => `${l} ${report[l]?.length ?? 0}`).join(", ")})`);

const tab = [];
const bare = [];
const ratios = [];
for (let round = 0; round < ROUNDS; round++) {
  // Which goes first alternates, so neither always meets a warmer machine.
  const order = round % 2 === 0 ? ["tab", "bare"] : ["bare", "tab"];
  const times = {};
  for (const which of order) {
    const { at, context } = which === "tab" ? await load(dist, tabReady, bubbles) : await load(pages, bareReady, rows);
    times[which] = at;
    await context.close();
  }
  tab.push(times.tab);
  bare.push(times.bare);
  ratios.push(times.tab / times.bare);
}
console.log(`load to the full stage, ms: ${spread(tab)}`);
console.log(`bare list of ${rows} rows, ms: ${spread(bare)}`);
console.log(`per round render/bare=${spread(ratios, 2)} (goal 1.0 ${median(ratios) <= 1 ? "met" : "missed"})`);

// Hovers, on a tab loaded as above.
const { page, context } = await load(dist, tabReady, bubbles);
const centres = await page.$$eval(".stage .bub[data-id]:not(.hid)", (els) =>
  els.map((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }).filter((p) => p.x > 0 && p.y > 0 && p.x < innerWidth && p.y < innerHeight),
);
if (centres.length < 2) throw new Error(`too few bubbles to hover: ${centres.length}`);
const settle = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 30)))));
await page.mouse.move(1, 1);
await settle();
const trace = await startTrace(context, page);
for (let i = 0; i < HOVERS; i++) {
  const c = centres[(i * 7) % centres.length];
  await page.mouse.move(c.x, c.y);
  await settle();
}
const latencies = hoverLatencies(mainThread(await trace.stop()));
await context.close();
const p95 = percentile(latencies, 95);
console.log(`hover to the next frame over ${latencies.length} hovers, ms: median ${median(latencies).toFixed(1)}, p95 ${p95.toFixed(1)}, most ${Math.max(...latencies).toFixed(1)} (goal p95 ${FRAME_MS})`);

await browser.close();
await host.kill();
console.log(`ratio render/bare=${median(ratios).toFixed(2)} hover/frame=${(p95 / FRAME_MS).toFixed(2)}`);
