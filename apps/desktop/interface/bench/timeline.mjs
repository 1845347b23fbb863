// The browser's own performance timeline for the benchmarks: a Chromium trace of one page taken
// through the DevTools protocol, and the readings the benchmarks make of it.

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
];

// The sampling profiler's category: the functions that ran, at the cost of some script time, so
// taken only on request (QUORVEL_BENCH_PROFILE=1).
const PROFILER = "disabled-by-default-v8.cpu_profiler";

// Starts a trace of `page`; `stop()` ends it and gives its events.
export async function startTrace(context, page, { profile = process.env.QUORVEL_BENCH_PROFILE === "1" } = {}) {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const includedCategories = profile ? [...CATEGORIES, PROFILER] : CATEGORIES;
  await cdp.send("Tracing.start", { transferMode: "ReportEvents", traceConfig: { includedCategories } });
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

// What ran in the `count` frames with the most script: for each, its start (ms from the first
// frame), its script time and the `top` biggest items by self time on the main thread: trace
// events by name (a function call by the function the browser names, an event by its type), the
// time of the events nested in them not counted twice.
export function longestFrames(thread, count = 3, top = 6, samples = []) {
  const begins = thread.filter((e) => e.name === "BeginMainThreadFrame").map((e) => e.ts).sort((a, b) => a - b);
  const perFrame = scriptPerFrame(thread);
  const order = perFrame.map((ms, i) => [ms, i]).sort((a, b) => b[0] - a[0]).slice(0, count);
  const spans = thread.filter((e) => e.ph === "X" && typeof e.dur === "number" && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  return order.map(([ms, i]) => {
    const [a, b] = [begins[i], begins[i + 1]];
    const self = new Map();
    const stack = [];
    const add = (e, us) => {
      if (us > 0) self.set(label(e), (self.get(label(e)) ?? 0) + us);
    };
    // Self time: each event's part inside the frame less that of the events directly in it.
    const inside = (e) => Math.max(0, Math.min(b, e.ts + e.dur) - Math.max(a, e.ts));
    for (const e of spans) {
      if (e.ts + e.dur <= a || e.ts >= b) continue;
      while (stack.length && stack[stack.length - 1].end <= e.ts) {
        const done = stack.pop();
        add(done.e, done.own);
      }
      const parent = stack[stack.length - 1];
      if (parent) parent.own -= inside(e);
      stack.push({ e, end: e.ts + e.dur, own: inside(e) });
    }
    while (stack.length) {
      const done = stack.pop();
      add(done.e, done.own);
    }
    const items = [...self].sort((x, y) => y[1] - x[1]).slice(0, top).map(([name, us]) => `${name} ${(us / 1000).toFixed(1)}`);
    // With a profile: the functions by self time (samples in the frame times their spacing).
    const fns = new Map();
    for (const s of samples) if (s.ts >= a && s.ts < b && s.fn) fns.set(s.fn, (fns.get(s.fn) ?? 0) + s.us);
    const functions = [...fns].sort((x, y) => y[1] - x[1]).slice(0, top).map(([name, us]) => `${name} ${(us / 1000).toFixed(1)}`);
    return { at: (a - begins[0]) / 1000, script: ms, items, functions };
  });
}

function label(e) {
  const d = e.args?.data ?? {};
  if (e.name === "FunctionCall") {
    const where = d.url ? `${d.url.split("/").pop()}:${d.lineNumber ?? "?"}:${d.columnNumber ?? "?"}` : "";
    return `FunctionCall(${[d.functionName, where].filter(Boolean).join(" ") || "?"})`;
  }
  if (e.name === "EventDispatch") return `EventDispatch(${d.type ?? "?"})`;
  if (e.name === "TimerFire") return `TimerFire(${d.timerId ?? "?"})`;
  return e.name;
}

// The sampling profiler's samples of the thread's profile (its chunks come on the profiler's own
// thread, under the profile's id): each with its time (trace microseconds), the function on top
// of the stack ("name file:line:column"; null for the profiler's own idle, program and garbage
// collector entries) and the time it stands for (until the next sample, at most 10 ms).
export function profileSamples(events, thread) {
  const profile = thread.find((e) => e.name === "Profile");
  if (!profile) return [];
  const out = [];
  const nodes = new Map();
  let t = profile.args?.data?.startTime ?? profile.ts;
  for (const e of events) {
    if (e.name !== "ProfileChunk" || e.pid !== profile.pid || e.id !== profile.id) continue;
    const p = e.args?.data?.cpuProfile ?? {};
    for (const n of p.nodes ?? []) nodes.set(n.id, n.callFrame);
    const deltas = e.args?.data?.timeDeltas ?? [];
    (p.samples ?? []).forEach((id, i) => {
      t += deltas[i] ?? 0;
      const f = nodes.get(id);
      const skip = !f || ["(idle)", "(program)", "(garbage collector)", "(root)"].includes(f.functionName);
      const where = f?.url ? ` ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}` : "";
      out.push({ ts: t, fn: skip ? null : `${f.functionName || "(anonymous)"}${where}`, us: 0 });
    });
  }
  out.sort((x, y) => x.ts - y.ts);
  for (let i = 0; i + 1 < out.length; i++) out[i].us = Math.min(out[i + 1].ts - out[i].ts, 10_000);
  return out;
}
