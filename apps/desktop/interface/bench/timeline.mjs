// The browser's own performance timeline for the benchmarks: a Chromium trace of one page taken
// through the DevTools protocol, and the readings the benchmarks make of it.

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
];

// Starts a trace of `page`; `stop()` ends it and gives its events.
export async function startTrace(context, page) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  await cdp.send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories: CATEGORIES } });
  return {
    async stop() {
      const complete = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
      await cdp.send("Tracing.end");
      await complete;
      await cdp.detach();
      return events;
    },
  };
}

// The renderer main thread the page's scripts ran on: the one with the most script events.
export function mainThread(events) {
  const counts = new Map();
  for (const e of events) {
    if (e.ph !== "X" || !SCRIPT.has(e.name)) continue;
    const key = `${e.pid}:${e.tid}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  let best = null;
  for (const [key, n] of counts) if (best === null || n > counts.get(best)) best = key;
  if (best === null) throw new Error("the trace holds no script");
  const [pid, tid] = best.split(":").map(Number);
  return events.filter((e) => e.pid === pid && e.tid === tid);
}

// Events that run script; they nest (a frame's callbacks hold function calls), so their time is
// read as the union of their spans.
const SCRIPT = new Set([
  "FunctionCall",
  "EvaluateScript",
  "v8.evaluateModule",
  "TimerFire",
  "FireAnimationFrame",
  "EventDispatch",
  "RunMicrotasks",
  "V8.RunMicrotasks",
  "FireIdleCallback",
  "XHRReadyStateChange",
  "XHRLoad",
  "v8.callFunction",
  "v8.run",
]);

// The main thread's frames, each from one BeginMainThreadFrame to the next, with the script time
// (ms) inside it. Only frames between `from` and `to` (trace microseconds) are given.
export function scriptPerFrame(thread, from = -Infinity, to = Infinity) {
  const begins = thread.filter((e) => e.name === "BeginMainThreadFrame").map((e) => e.ts).sort((a, b) => a - b);
  const spans = thread
    .filter((e) => e.ph === "X" && SCRIPT.has(e.name) && typeof e.dur === "number")
    .map((e) => [e.ts, e.ts + e.dur])
    .sort((a, b) => a[0] - b[0]);
  // The union of the script spans.
  const merged = [];
  for (const [s, t] of spans) {
    const last = merged[merged.length - 1];
    if (last && s <= last[1]) last[1] = Math.max(last[1], t);
    else merged.push([s, t]);
  }
  const frames = [];
  let k = 0;
  for (let i = 0; i + 1 < begins.length; i++) {
    const [a, b] = [begins[i], begins[i + 1]];
    if (a < from || b > to) continue;
    while (k < merged.length && merged[k][1] <= a) k++;
    let us = 0;
    for (let j = k; j < merged.length && merged[j][0] < b; j++) us += Math.min(b, merged[j][1]) - Math.max(a, merged[j][0]);
    frames.push(us / 1000);
  }
  return frames;
}

// The same frames read on the main thread's own clock: each frame's script events that run
// inside no other (those starting in it) counted with their thread time, so that a renderer the
// system set aside mid-callback on a busy machine does not read as script. Given beside the
// wall-clock reading, never in its place.
export function threadScriptPerFrame(thread) {
  const begins = thread.filter((e) => e.name === "BeginMainThreadFrame").map((e) => e.ts).sort((a, b) => a - b);
  const spans = thread.filter((e) => e.ph === "X" && SCRIPT.has(e.name) && typeof e.dur === "number").sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const frames = new Array(Math.max(0, begins.length - 1)).fill(0);
  let end = -Infinity;
  let i = 0;
  for (const e of spans) {
    if (e.ts < end) continue;
    end = e.ts + e.dur;
    while (i + 1 < begins.length && begins[i + 1] <= e.ts) i++;
    if (e.ts >= begins[0] && i < frames.length) frames[i] += (e.tdur ?? e.dur) / 1000;
  }
  return frames;
}

// For each hover (a burst of pointer and mouse events on the main thread), the time in ms from
// its first event's dispatch to the end of the next commit of a frame: what a person waits to
// see the hover drawn.
export function hoverLatencies(thread) {
  const kinds = new Set(["pointerover", "pointerout", "pointerenter", "pointerleave", "mouseover", "mouseout", "mouseenter", "mouseleave", "pointermove", "mousemove"]);
  const inputs = thread
    .filter((e) => e.name === "EventDispatch" && kinds.has(e.args?.data?.type))
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const commits = thread.filter((e) => e.name === "Commit" && e.ph === "X").sort((a, b) => a.ts - b.ts);
  const out = [];
  let i = 0;
  while (i < inputs.length) {
    const start = inputs[i];
    const commit = commits.find((c) => c.ts > start);
    if (!commit) break;
    out.push((commit.ts + commit.dur - start) / 1000);
    while (i < inputs.length && inputs[i] < commit.ts) i++;
  }
  return out;
}

export function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
}

export function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.ceil((p / 100) * v.length) - 1)] : NaN;
}

// "M (L..H)" of a series.
export function spread(values, digits = 1) {
  const v = [...values].sort((a, b) => a - b);
  return `${median(v).toFixed(digits)} (${v[0].toFixed(digits)}..${v[v.length - 1].toFixed(digits)})`;
}
