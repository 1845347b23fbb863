// @vitest-environment node
// The table against the program's own sentences: a generated developer home, with a few cases
// planted in it, scanned by the test host. Every reason the scan gives must find a row; a sentence
// changed in the program and not here fails this test instead of showing raw on screen.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Reason, ScanReport, Settings } from "../records";
import { startHost, type RunningHost } from "../store/testing/host";
import { hostProgram, skipWithout } from "../store/testing/process.mjs";
import { exists, generateHome, generatorProgram, git, joinPath as join, sleepIn, writeFile, type Manifest } from "./testing/devhome.mjs";
import { longReasonText, matchMessage, shortReasonText } from "./match";

const program = hostProgram();
const generator = generatorProgram();
const KEPT = "kept-lib";
let generated: { remove(): void } | undefined;
let manifest: Manifest;
let host: RunningHost | undefined;
let sleeper: { kill(): void } | undefined;
let report: ScanReport;

// A linked worktree of the generated home that git still knows, other than `but`.
function linkedWorktree(but?: string): string {
  const found = manifest.worktrees.find(
    (w) => w.link_state === "healthy" && w.path !== but && exists(join(w.path, ".git")) && !exists(join(w.path, ".git", "HEAD")),
  );
  if (!found) throw new Error("the generated home has no second linked worktree");
  return found.path;
}

// The cases the generated home does not make on its own: a program running in a build folder, a
// build folder inside a folder whose name the user keeps, a locked worktree and a worktree with a
// commit on no remote.
function plant(): void {
  sleeper = sleepIn(manifest.artifacts[0].path);
  const kept = join(manifest.repositories[0].path, "packages", KEPT);
  writeFile(join(kept, "package.json"), "{}\n");
  writeFile(join(kept, "node_modules", "left-pad", "index.js"), "module.exports = 1;\n".repeat(200));
  const locked = linkedWorktree();
  git(locked, "worktree", "lock", "--reason", "kept for a demo", locked);
  const unpushed = linkedWorktree(locked);
  writeFile(join(unpushed, "unpushed.txt"), "work in progress\n");
  git(unpushed, "add", "unpushed.txt");
  git(unpushed, "commit", "-q", "-m", "work that is nowhere else");
}

// Every reason anywhere in the report, with where it stands.
function reasons(value: unknown, out: (Reason & { where: string })[] = [], where = ""): typeof out {
  if (Array.isArray(value)) value.forEach((v, i) => reasons(v, out, `${where}[${i}]`));
  else if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    if (typeof o.detail === "string" && typeof o.code === "string" && typeof o.effect === "string") {
      out.push({ ...(o as unknown as Reason), where });
    }
    for (const [k, v] of Object.entries(o)) reasons(v, out, `${where}.${k}`);
  }
  return out;
}

beforeAll(async () => {
  if (!program || !generator) return;
  manifest = generated = await generateHome(generator, { seed: 7, scale: 0.01 });
  plant();
  host = await startHost({ program, home: manifest.home });
  const bridge = host.bridge();
  try {
    const settings = (await bridge.invoke("get_settings", {})) as Settings;
    const roots = manifest.roots;
    const protected_names = [...settings.protected_names, KEPT];
    await bridge.invoke("save_settings", { settings: { ...settings, roots, protected_names, dev_caches: true, onboarded: true } });
    report = (await bridge.invoke("start_scan", { readEmulators: false })) as ScanReport;
  } finally {
    bridge.close();
  }
}, 600_000);

afterAll(async () => {
  sleeper?.kill();
  await host?.stop();
  generated?.remove();
});

describe.skipIf(skipWithout(!program || !generator, "the test host or gen_devhome"))("the program's reasons", () => {
  it("all find a row and fill every placeholder, the planted cases among them", () => {
    const all = reasons(report);
    const unknown = all.filter((r) => matchMessage(r, { path: "/" }) === null).map((r) => `${r.where}: ${r.detail}`);
    expect(unknown).toEqual([]);
    const texts = all.map((r) => [shortReasonText(r, { path: manifest.home }), ...longReasonText(r, manifest.home).map((s) => s.text)].join(""));
    expect(texts.filter((t) => /\{\w+\}/.test(t))).toEqual([]);

    const rows = (pattern: RegExp) =>
      all.filter((r) => pattern.test(r.detail)).map((r) => (matchMessage(r, { path: "/" })?.index ?? -1) + 1);
    expect(rows(/^sleep \(\d+\) runs here$/)).toContain(7);
    expect(rows(new RegExp(`^inside a folder named ${KEPT}, a folder name you keep`))).toContain(30);
    expect(rows(/^locked in git: kept for a demo$/)).toEqual([227]);
    expect(rows(/^1 unpushed commit stays on branch/)).toContain(238);
  });
});
