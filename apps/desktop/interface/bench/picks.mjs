// bench_picks's browser half (run by bench/bench_picks, once a round): the test host scans the home
// of many small build folders, and headless Chromium (motion on) cleans every ready item from the
// Storage view to the Trash as a user does: the dock's Clean button, the sheet's check, "Move to
// Trash", the sweep, until the done state. The settings say the user never cleaned before, so
// the sheet opens with its list of items, as a first clean-up's does.
//
// Figures, each printed and written (as `name=value` words) to FILE:
// - picks: the items of the clean-up (the plan's actions);
// - preview_ms: the `preview_cleanup` call, sent to answered; sheet_ms: the Clean button pressed
//   to the sheet's confirm button enabled;
// - longest_task_ms and long_tasks_ms: the page's longest task (the browser's long-task entries)
//   and all of them added up, from the Clean button to the done state: the page drew nothing
//   while one ran;
// - done_ms: the last item moved (its "cleanup-item-done" event, taken by a listener of this
//   script beside the page's) to the done state shown.
//
//   node bench/picks.mjs HOME ROOT FILE   (ROOT: the folder to scan)
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, launchBrowser, newContext, pageUrl, startHost } from "../tests/browser/rig.mjs";
import { callUnhurried, verdictCounts } from "./host.mjs";
import { mainThread, startTrace } from "./timeline.mjs";

const [home, root, file] = process.argv.slice(2);
const dist = process.env.QUORVEL_INTERFACE_DIST;
if (!home || !root || !file || !dist) {
  console.error("usage: QUORVEL_INTERFACE_DIST=... node bench/picks.mjs HOME ROOT FILE");
  process.exit(2);
}
const began = Date.now();
const step = (what) => console.error(`[${((Date.now() - began) / 1000).toFixed(1)} s] ${what}`);

const host = await startHost({ home, env: { TMPDIR: join(home, "tmp") } });
const settings = await call(host, "get_settings");
await call(host, "save_settings", { settings: { ...settings, roots: [root], onboarded: true, cleaned_before: false } });
step("scanning");
const report = await callUnhurried(host, "start_scan", { readEmulators: false });
const counts = verdictCounts(report);
step(`scanned: ready ${counts.ready}, review ${counts.review}, blocked ${counts.blocked}`);

// The events as they leave the program, read beside the page: the time of the last item done.
const events = { done: 0, last: 0 };
const stream = new AbortController();
const listening = (async () => {
  const response = await fetch(`${host.origin}/events/main?token=${encodeURIComponent(host.token)}`, { signal: stream.signal });
  const decoder = new TextDecoder();
  let text = "";
  for await (const chunk of response.body) {
    text += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = text.indexOf("\n\n")) >= 0) {
      const block = text.slice(0, end);
      text = text.slice(end + 2);
      if (block.startsWith("event: cleanup-item-done\n")) {
        events.done += 1;
        events.last = Date.now();
      }
    }
  }
})().catch(() => {});

const browser = await launchBrowser();
const context = await newContext(browser, host, { build: dist });
const page = await context.newPage();
await page.emulateMedia({ reducedMotion: "no-preference" });
// Long tasks, and the moment the done state first shows, kept by the page itself (a poll from
// here would wait for the page as long as it is busy).
await page.addInitScript(() => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ at: performance.timeOrigin + e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: true });
  window.__doneAt = 0;
  new MutationObserver(() => {
    if (window.__doneAt === 0 && document.querySelector('.hero[data-variant="done"]')) window.__doneAt = performance.timeOrigin + performance.now();
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-variant"] });
});
const preview = { sent: 0, answered: 0 };
page.on("request", (r) => {
  if (r.url().endsWith("/ipc/main/preview_cleanup")) preview.sent = Date.now();
});
page.on("requestfinished", (r) => {
  if (r.url().endsWith("/ipc/main/preview_cleanup")) preview.answered = Date.now();
});

// QUORVEL_BENCH_PROFILE=1: the page's functions by their own time, from the Clean button to the
// done state (the sampling profiler costs some script time of its own).
const profiling = process.env.QUORVEL_BENCH_PROFILE === "1";
const cdp = profiling ? await context.newCDPSession(page) : null;

await page.goto(pageUrl(host));
await page.waitForSelector('.hero[data-variant="cart"]', { state: "attached", timeout: 600_000 });
step("the tab shows the cart; pressing Clean");
// QUORVEL_BENCH_TRACE=1: what the page's long tasks were made of, by the browser's own events.
const trace = process.env.QUORVEL_BENCH_TRACE === "1" ? await startTrace(context, page) : null;
if (cdp) {
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Profiler.start");
}
const pressed = Date.now();
await page.locator(".dock-btn").first().click();
await page.waitForSelector('.cl[data-phase="confirm"] .cl-foot .btn.dark:not([disabled])', { timeout: 600_000 });
const sheetMs = Date.now() - pressed;
const title = await page.locator(".cl-title").innerText();
step(`"${title}"; confirming`);
await page.locator(".cl-foot .btn.dark").click();
await page.waitForFunction(() => window.__doneAt > 0 && document.querySelectorAll(".stage [data-ph], .sweep-bits").length === 0, null, {
  polling: 250,
  timeout: 1_800_000,
});
const seen = await page.evaluate(() => ({ doneAt: window.__doneAt, tasks: window.__longTasks }));
if (trace) {
  const thread = mainThread(await trace.stop());
  const tasks = thread.filter((e) => e.ph === "X" && e.name === "RunTask" && e.dur >= 50_000);
  const spans = thread.filter((e) => e.ph === "X" && typeof e.dur === "number" && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const t0 = tasks.length ? tasks[0].ts : 0;
  for (const task of tasks) {
    const stack = [];
    const mine = new Map();
    const add = (x) => {
      if (x.own <= 0) return;
      self.set(x.name, (self.get(x.name) ?? 0) + x.own);
      mine.set(x.name, (mine.get(x.name) ?? 0) + x.own);
    };
    for (const e of spans) {
      if (e.ts < task.ts || e.ts + e.dur > task.ts + task.dur) continue;
      while (stack.length && stack[stack.length - 1].end <= e.ts) add(stack.pop());
      if (stack.length) stack[stack.length - 1].own -= e.dur;
      const d = e.args?.data ?? {};
      const name = e.name === "FunctionCall" ? `FunctionCall(${d.functionName ?? "?"} ${d.url?.split("/").pop() ?? ""}:${d.lineNumber ?? "?"})` : e.name === "EventDispatch" ? `EventDispatch(${d.type})` : e.name;
      stack.push({ name, end: e.ts + e.dur, own: e.dur });
    }
    while (stack.length) add(stack.pop());
    if (task.dur >= 150_000) {
      const top = [...mine].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([n, us]) => `${n} ${(us / 1000).toFixed(0)}`);
      console.error(`  task at ${((task.ts - t0) / 1e6).toFixed(1)} s: ${(task.dur / 1000).toFixed(0)} ms: ${top.join(", ")}`);
    }
  }
  console.error(`long tasks: ${tasks.length}, ${(tasks.reduce((n, t) => n + t.dur, 0) / 1000).toFixed(0)} ms; by self time:`);
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.error(`  ${(us / 1000).toFixed(0).padStart(7)} ms  ${name}`);
}
if (cdp) {
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const dt = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (node.hitCount ?? 0) * dt);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
  for (const [key, ms] of top) console.error(`  ${ms.toFixed(0).padStart(7)} ms  ${key}`);
}
const caption = await page.locator(".dock-caption > span:not(.g)").first().innerText();
step(`done: "${caption}"`);
const tasks = seen.tasks.filter((t) => t.at >= pressed && t.at <= seen.doneAt);
const figures = {
  picks: Number(/\d[\d,. ]*/.exec(title)?.[0].replace(/[^\d]/g, "") ?? 0),
  preview_ms: preview.answered - preview.sent,
  sheet_ms: sheetMs,
  longest_task_ms: Math.round(Math.max(0, ...tasks.map((t) => t.ms))),
  long_tasks_ms: Math.round(tasks.reduce((s, t) => s + t.ms, 0)),
  done_ms: events.last > 0 ? Math.round(seen.doneAt - events.last) : -1,
  items_done: events.done,
};
console.log(Object.entries(figures).map(([k, v]) => `${k}=${v}`).join(" "));
writeFileSync(file, Object.entries(figures).map(([k, v]) => `${k}=${v}`).join(" ") + "\n");

stream.abort();
await listening;
await context.close();
await browser.close();
await host.kill();
