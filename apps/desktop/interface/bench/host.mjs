// The benchmarks' test host: started on the generated home in the folder given (its devhome.json
// beside it), with the home's scan folders chosen and scanned once.
import { readFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { call, startHost } from "../tests/browser/rig.mjs";

export const VERDICTS = ["ready", "review", "blocked", "unknown"];

// The items of a report by verdict.
export function verdictCounts(report) {
  const counts = Object.fromEntries(VERDICTS.map((v) => [v, 0]));
  for (const list of ["artifacts", "scratch", "caches", "leftovers", "worktrees"]) {
    for (const item of report[list] ?? []) {
      const risk = item.assessment?.risk;
      const v = risk === "safe" ? "ready" : risk;
      if (v in counts) counts[v] += 1;
    }
  }
  return counts;
}

// Calls `command` as the rig's `call` does, but waits as long as the host takes: Node's fetch gives
// up on a reply that has not started after 300 s, and a scan of the largest home on a loaded
// machine can take longer.
export function callUnhurried(host, command, args = {}) {
  return new Promise((done, fail) => {
    const req = request(
      `${host.origin}/ipc/main/${command}`,
      { method: "POST", headers: { "Content-Type": "application/json", "X-Quorvel-Token": host.token } },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => {
          if (response.statusCode !== 200) fail(new Error(`${command}: ${response.statusCode} ${text}`));
          else done(JSON.parse(text));
        });
      },
    );
    req.on("error", fail);
    req.end(JSON.stringify(args));
  });
}

// What a benchmark script is run with: the generated home's folder (its first argument) and the
// two page builds named by the benchmark program; exits with its usage when one is missing.
export function benchInputs(script) {
  const dir = process.argv[2];
  const pages = process.env.QUORVEL_BENCH_PAGES;
  const dist = process.env.QUORVEL_INTERFACE_DIST;
  if (!dir || !pages || !dist) {
    console.error(`usage: QUORVEL_BENCH_PAGES=... QUORVEL_INTERFACE_DIST=... node bench/${script} DIR`);
    process.exit(2);
  }
  return { dir, pages, dist };
}

// Starts the host and scans; gives { host, report, counts, manifest }.
export async function hostOnHome(dir) {
  const manifest = JSON.parse(readFileSync(join(dir, "devhome.json"), "utf8"));
  // The generated home keeps its temporary files (and the agents' scratch) in home/tmp.
  const host = await startHost({ home: manifest.home, env: { TMPDIR: join(manifest.home, "tmp") } });
  const settings = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...settings, roots: manifest.roots, onboarded: true } });
  const started = performance.now();
  const report = await callUnhurried(host, "start_scan", { readEmulators: false });
  const scanMs = performance.now() - started;
  const counts = verdictCounts(report);
  console.log(`scanned in ${(scanMs / 1000).toFixed(1)} s: ${VERDICTS.map((v) => `${v} ${counts[v]}`).join(", ")}`);
  return { host, report, counts, manifest };
}
