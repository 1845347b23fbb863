// bench_sweep's browser half (run by bench/bench_sweep): a clean-up to the Trash of every ready
// item and every review item included anyway, played by the sweep with motion on, beside a bare
// page moving as many absolutely placed circles with a plain requestAnimationFrame loop writing
// `transform` for as long as the sweep ran.
//
// Each round: the home scanned, the tab loaded, the review pile's items included, the clean-up
// confirmed and traced until the done state; then the bare page traced; then "Put back" brings
// the items back for the next round. Script time per frame is read from each trace: the script
// that ran on the page's main thread between one frame's start and the next.
// Each round also names what ran in its three frames with the most script: the trace's events by
// their self time and, with QUORVEL_BENCH_PROFILE=1 (the browser's sampling profiler, which costs
// some script time of its own), the functions.
// Last line: `ratio frame/bare=X.XX` (goal at most 2.0, and no frame above 16 ms of script).
//
//   node bench/sweep.mjs DIR   (DIR holds the generated home and its devhome.json)
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, launchBrowser, newContext, pageUrl } from "../tests/browser/rig.mjs";
import { benchInputs, hostOnHome } from "./host.mjs";
import { longestFrames, mainThread, profileSamples, median, percentile, scriptPerFrame, spread, startTrace, threadScriptPerFrame } from "./timeline.mjs";

const ROUNDS = Number(process.env.QUORVEL_BENCH_ROUNDS ?? 3);
const began = Date.now();
// Where the run is, on standard error.
const step = (what) => console.error(`[${((Date.now() - began) / 1000).toFixed(1)} s] ${what}`);
const FRAME_SCRIPT_MS = 16;

const { dir, pages, dist } = benchInputs("sweep.mjs");

const { host, counts, manifest } = await hostOnHome(dir);
for (const v of ["ready", "review"]) {
  if (counts[v] <= 36) throw new Error(`the ${v} pile holds ${counts[v]} items, not more than 36: take a larger scale`);
}
const browser = await launchBrowser();

// A context with motion on (the rig's contexts ask for reduced motion).
async function movingPage(build) {
  const context = await newContext(browser, host, { build });
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion: "no-preference" });
  return { context, page };
}

// One clean-up of every ready item and every review item the list shows, included anyway; gives
// its frames' script times, the flyers and how long it ran.
async function sweepOnce() {
  step("sweep: opening the tab");
  const { context, page } = await movingPage(dist);
  await page.goto(pageUrl(host));
  await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached" });
  await page.locator('.plabel:has-text("Review")').first().click();
  const list = page.locator('.flist[data-pile="review"]');
  await list.waitFor();
  // Every switch still off is clicked in the page (as many clicks at once as a person's, but
  // without the driver's wait for each row to hold still), until none is off.
  let included = 0;
  for (let pass = 0; pass < 10; pass++) {
    const n = await list.locator(".sw-review:not(.on)").evaluateAll((els) => {
      for (const el of els) el.click();
      return els.length;
    });
    if (n === 0) break;
    included += n;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  }
  if ((await list.locator(".sw-review:not(.on)").count()) > 0) throw new Error("a review switch stays off");
  await page.locator(".flist-back").click();
  await page.waitForSelector(".flist", { state: "detached" });
  const flyers = await page.locator(".stage .bub.v-ready:not(.off):not(.hid), .stage .bub.inc:not(.hid)").count();
  await page.locator(".dock-btn").first().click();
  await page.waitForSelector('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])');
  const title = await page.locator(".cl-title").innerText();
  step(`sweep: ${included} included anyway, ${flyers} flyers; confirming`);
  const trace = await startTrace(context, page);
  const started = Date.now();
  await page.locator(".cl-foot .btn.dark").click();
  // The end is looked for every 100 ms with a plain query: the driver's own wait for a selector
  // checks the element's visibility in the page at every frame, and the layout that reads would
  // count as the sweep's script.
  const ended = () => document.querySelector('.hero[data-variant="done"]') !== null && document.querySelectorAll(".stage [data-ph], .sweep-bits").length === 0;
  await page.waitForFunction(ended, null, { polling: 100, timeout: 600_000 });
  const ms = Date.now() - started;
  step("sweep: done");
  const events = await trace.stop();
  keep(events, "sweep");
  const thread = mainThread(events);
  const frames = scriptPerFrame(thread);
  const cpu = threadScriptPerFrame(thread);
  const longest = longestFrames(thread, 3, 6, profileSamples(events, thread));
  step(`sweep: ${events.length} trace events read`);
  const caption = await page.locator(".dock-caption > span:not(.g)").first().innerText();
  // Back for the next round.
  step("sweep: putting back");
  await page.getByRole("button", { name: "Put back" }).click();
  await trashEmptied();
  step("sweep: put back");
  await context.close();
  return { frames, cpu, longest, flyers, ms, title, caption, included };
}

// Resolves once the home's Trash holds nothing: every item put back.
async function trashEmptied(limitMs = 300_000) {
  const files = join(manifest.home, ".local/share/Trash/files");
  const until = Date.now() + limitMs;
  while (existsSync(files) && readdirSync(files).length > 0) {
    if (Date.now() > until) throw new Error(`the Trash still holds ${readdirSync(files).length} items after "Put back"`);
    await new Promise((ok) => setTimeout(ok, 250));
  }
}

async function bareOnce(flyers, ms) {
  step("bare: opening the page");
  const { context, page } = await movingPage(pages);
  step("bare: context made");
  await page.goto(`${host.origin}/circles.html?n=${flyers}&ms=${ms}`);
  const trace = await startTrace(context, page);
  step("bare: tracing");
  await page.waitForSelector("body[data-done]", { state: "attached", timeout: ms + 60_000 });
  const events = await trace.stop();
  keep(events, "bare");
  const thread = mainThread(events);
  await context.close();
  return { frames: scriptPerFrame(thread), cpu: threadScriptPerFrame(thread) };
}

// With QUORVEL_BENCH_TRACES=DIR each trace is kept there (sweep-1.json, bare-1.json, ...), to be
// opened in the browser's performance panel.
let kept = 0;
function keep(events, name) {
  const folder = process.env.QUORVEL_BENCH_TRACES;
  if (folder) writeFileSync(join(folder, `${name}-${Math.ceil(++kept / 2)}.json`), JSON.stringify({ traceEvents: events }));
}

const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
const sweepMeans = [];
const bareMeans = [];
const ratios = [];
const cpuRatios = [];
let worst = 0;
let worstCpu = 0;
const figures = (v) => `mean ${mean(v).toFixed(2)} median ${median(v).toFixed(2)} p95 ${percentile(v, 95).toFixed(2)} most ${Math.max(...v).toFixed(2)} over ${v.length} frames`;
for (let round = 0; round < ROUNDS; round++) {
  if (round > 0) await call(host, "start_scan", { readEmulators: false });
  const s = await sweepOnce();
  const b = await bareOnce(s.flyers, s.ms);
  console.log(
    `round ${round + 1}: "${s.title}" (${s.included} included anyway), ${s.flyers} flyers, ${(s.ms / 1000).toFixed(1)} s, ` +
      `"${s.caption}"; script per frame ms: sweep ${figures(s.frames)}; bare ${figures(b.frames)}`,
  );
  console.log(`round ${round + 1} on the main thread's clock: sweep ${figures(s.cpu)}; bare ${figures(b.cpu)}`);
  for (const f of s.longest) {
    console.log(`  frame at ${(f.at / 1000).toFixed(2)} s: script ${f.script.toFixed(1)} ms; self ms: ${f.items.join(", ")}`);
    if (f.functions.length > 0) console.log(`    functions, self ms: ${f.functions.join(", ")}`);
  }
  sweepMeans.push(mean(s.frames));
  bareMeans.push(mean(b.frames));
  ratios.push(mean(s.frames) / mean(b.frames));
  cpuRatios.push(mean(s.cpu) / mean(b.cpu));
  worst = Math.max(worst, ...s.frames);
  worstCpu = Math.max(worstCpu, ...s.cpu);
}
console.log(`script per frame, ms (mean of each run): sweep ${spread(sweepMeans, 2)}, bare ${spread(bareMeans, 2)}`);
console.log(`on the main thread's clock: frame/bare=${spread(cpuRatios, 2)}, most script in one frame ${worstCpu.toFixed(1)} ms`);
console.log(`per round frame/bare=${spread(ratios, 2)} (goal 2.0 ${median(ratios) <= 2 ? "met" : "missed"}); most script in one frame ${worst.toFixed(1)} ms (goal ${FRAME_SCRIPT_MS} ${worst <= FRAME_SCRIPT_MS ? "met" : "missed"})`);
await browser.close();
await host.kill();
console.log(`ratio frame/bare=${median(ratios).toFixed(2)}`);
