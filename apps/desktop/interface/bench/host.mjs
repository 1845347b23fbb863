// The benchmarks' test host: started on the generated home in the folder given (its devhome.json
// beside it), with the home's scan folders chosen and scanned once.
import { readFileSync } from "node:fs";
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

// Starts the host and scans; gives { host, report, scanMs }.
export async function hostOnHome(dir) {
  const manifest = JSON.parse(readFileSync(join(dir, "devhome.json"), "utf8"));
  // The generated home keeps its temporary files (and the agents' scratch) in home/tmp.
  const host = await startHost({ home: manifest.home, env: { TMPDIR: join(manifest.home, "tmp") } });
  const settings = await call(host, "get_settings");
  await call(host, "save_settings", { settings: { ...settings, roots: manifest.roots, onboarded: true } });
  const started = performance.now();
  const report = await call(host, "start_scan", { readEmulators: false });
  const scanMs = performance.now() - started;
  const counts = verdictCounts(report);
  console.log(`scanned in ${(scanMs / 1000).toFixed(1)} s: ${VERDICTS.map((v) => `${v} ${counts[v]}`).join(", ")}`);
  return { host, report, counts, manifest };
}
