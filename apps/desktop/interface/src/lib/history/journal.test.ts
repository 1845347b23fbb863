// @vitest-environment node
// The history model on the journal's own rows: real clean-ups, put-backs and emptyings through the
// test host on a generated developer home.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { run } from "../i18n/testing/node.mjs";
import type { ActionOutcome, HistoryEntry, ItemEntry, Preview, ScanReport, Settings } from "../records";
import {
  devhomeProgram,
  generateHome,
  hostProgram,
  makeDir,
  movePath,
  removePath,
  skipWithout,
  startHostProcess,
  writeText,
  type GeneratedHome,
  type HostProcess,
} from "../store/testing/process.mjs";
import { EXECUTOR_MESSAGES, groupHistory, itemDetail, itemStateText, outcomeEntries, putBackWhyText, restoredEntry, whyOf, type Run } from "./index";
import { REASON_KEYS } from "../messages/reasons";

const host = hostProgram();
const generator = devhomeProgram();
let devhome: GeneratedHome;
let running: HostProcess;
let report: ScanReport;

// A committed node project whose ignored node_modules holds one small package.
async function plantProject(dir: string, n: number) {
  makeDir(`${dir}/node_modules/left-pad`);
  writeText(`${dir}/.gitignore`, "node_modules/\n");
  writeText(`${dir}/package.json`, "{}\n");
  writeText(`${dir}/node_modules/left-pad/index.js`, "module.exports = 1;\n".repeat(100 + n));
  const git = ["-c", "user.name=Dev", "-c", "user.email=dev@example.com"];
  for (const args of [["init", "-q"], ["add", "."], [...git, "commit", "-q", "-m", "start"]]) {
    const done = await run("git", args, dir);
    if (done.code !== 0) throw new Error(`git ${args.join(" ")}: ${done.stderr}`);
  }
}

// A command's reply, or its refusal: the program's error text.
async function attempt<T>(command: string, args: Record<string, unknown> = {}): Promise<{ reply: T } | { refused: string }> {
  const res = await fetch(`${running.origin}/ipc/main/${command}`, {
    method: "POST",
    headers: { "X-Quorvel-Token": running.token, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  if (res.status === 200) return { reply: JSON.parse(text) as T };
  if (res.status === 400) return { refused: JSON.parse(text) as string };
  throw new Error(`${command}: ${res.status} ${text}`);
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const done = await attempt<T>(command, args);
  if ("refused" in done) throw new Error(`${command}: ${done.refused}`);
  return done.reply;
}

// Why an action on one item was not done: the message of an outcome that did not succeed, or the
// program's refusal.
async function failure(command: string, args: Record<string, unknown>): Promise<string> {
  const done = await attempt<ActionOutcome | ActionOutcome[]>(command, args);
  if ("refused" in done) return done.refused;
  const outcomes = Array.isArray(done.reply) ? done.reply : [done.reply];
  expect(outcomes).toHaveLength(1);
  expect(outcomes[0].status).not.toBe("succeeded");
  return outcomes[0].message;
}

const history = () => call<HistoryEntry[]>("history", { limit: 500 });

// Cleans `items` with `disposal`; `beforeRun` acts between the preview and the clean-up.
async function clean(items: ItemEntry[], beforeRun: () => void = () => {}): Promise<ActionOutcome[]> {
  const selection = items.map((i) => ({ path: i.path, kind: "artifact", acknowledge_review: false }));
  const preview = await call<Preview>("preview_cleanup", { selection, disposal: "trash", base: null });
  expect(preview.actions.map((a) => a.path).sort()).toEqual(items.map((i) => i.path).sort());
  beforeRun();
  return call<ActionOutcome[]>("execute_plan", { planId: preview.plan_id });
}

// The run of the journal that holds operation `id`.
function runOf(rows: HistoryEntry[], id: number): Run {
  const run = groupHistory(rows).find((r) => r.items.some((i) => i.entry.id === id));
  if (!run) throw new Error(`no run holds operation ${id}`);
  return run;
}

// What the interface shows of a run, without the journal's ids and times.
const shown = (run: Run) => ({
  method: run.method,
  status: run.status,
  items: run.items.map((i) => ({ target: i.entry.target, state: i.state, canPut: i.canPut, trashedTo: i.entry.trashed_to })),
});

// The outcome rows of a clean-up, made as the cleanup sheet makes them.
const rowsOf = (outcomes: ActionOutcome[]) =>
  outcomeEntries(outcomes, {
    disposal: "trash",
    atMs: Date.now(),
    bytes: (o) => report.artifacts.find((a) => a.path === o.target)?.bytes ?? null,
  });

// Ready build outputs not yet used by an earlier case.
const taken = new Set<string>();
function readyOutputs(n: number): ItemEntry[] {
  const ready = report.artifacts.filter((a) => a.assessment.risk === "safe" && !taken.has(a.path)).slice(0, n);
  expect(ready, JSON.stringify(report.artifacts.map((a) => [a.path, a.assessment.risk]))).toHaveLength(n);
  for (const a of ready) taken.add(a.path);
  return ready;
}

// A reason the table of short reasons knows.
function expectKnown(message: string) {
  const why = whyOf(message);
  const known: readonly string[] = [...EXECUTOR_MESSAGES, ...REASON_KEYS];
  expect(why !== null && known.includes(why), `an unknown reason: ${message}`).toBe(true);
}

describe.skipIf(skipWithout(!host || !generator, "the test host or gen_devhome"))("history rows of real clean-ups", () => {
  beforeAll(async () => {
    devhome = await generateHome(generator!, { scale: 0.01 });
    // A few more small projects beside the generated ones, so that every case has build outputs
    // of its own to clean.
    for (let i = 0; i < 8; i++) await plantProject(`${devhome.roots[0]}/extra-${i}`, i);
    running = await startHostProcess(host!, { home: devhome.home });
    const settings = await call<Settings>("get_settings");
    await call("save_settings", { settings: { ...settings, roots: devhome.roots, onboarded: true } });
    report = await call<ScanReport>("start_scan", { readEmulators: false });
  }, 300_000);

  afterAll(async () => {
    await running?.stop();
    devhome?.remove();
  });

  it("moves to the Trash, a put-back and an emptying read as the journal holds them", async () => {
    const items = readyOutputs(3);
    const outcomes = await clean(items);
    expect(outcomes.map((o) => o.status)).toEqual(["succeeded", "succeeded", "succeeded"]);
    const ids = outcomes.map((o) => o.operation_id!);

    // Right after the clean-up, its outcomes make the run the journal makes.
    const fromOutcomes = groupHistory(rowsOf(outcomes));
    expect(fromOutcomes).toHaveLength(1);
    const journalRun = runOf(await history(), ids[0]);
    expect(shown(fromOutcomes[0])).toEqual(shown(journalRun));
    expect(journalRun.items.map((i) => i.state)).toEqual(["trash", "trash", "trash"]);
    expect(journalRun.method).toBe("trash");
    expect(fromOutcomes[0].bytes).toBe(items.reduce((sum, i) => sum + i.bytes, 0));

    // A put-back: the journal's run and the result with its put-back row agree again.
    const back = await call<ActionOutcome>("restore", { operationId: ids[0] });
    expect(back.status).toBe("succeeded");
    const withBack = groupHistory([...rowsOf(outcomes), restoredEntry(ids[0], Date.now())]);
    expect(shown(withBack[0])).toEqual(shown(runOf(await history(), ids[0])));

    // An emptying of the second; the third stays in the Trash.
    const emptied = await call<ActionOutcome[]>("empty_trash", { operationIds: [ids[1]] });
    expect(emptied.map((o) => o.status)).toEqual(["succeeded"]);
    const rows = await history();
    const run = runOf(rows, ids[0]);
    expect(run.items.map((i) => [i.entry.id, i.state, i.canPut])).toEqual([
      [ids[0], "restored", false],
      [ids[1], "emptied", false],
      [ids[2], "trash", true],
    ]);
    expect(run.status).toBe("ok");
    expect([run.inTrash, run.gone]).toEqual([1, 1]);
    // The put-back and the emptying are rows of their own, in no run.
    const inRuns = new Set(groupHistory(rows).flatMap((r) => r.items.map((i) => i.entry.kind)));
    expect(inRuns.has("restore_from_trash") || inRuns.has("empty_from_trash")).toBe(false);
  }, 300_000);

  // Where each item is, as the journal and the disk tell it: one put back outside Quorvel (as
  // trash-restore does, by renaming it home), and two that a put-back left in the Trash with the
  // program's reason: the place taken, the folder it came from gone.
  it("an item put back by other means is back in place; one a put-back left behind says why", async () => {
    const outcomes = await clean(readyOutputs(3));
    expect(outcomes.map((o) => o.status)).toEqual(["succeeded", "succeeded", "succeeded"]);
    const [byHand, taken, homeless] = outcomes;
    movePath(byHand.trashed_to!, byHand.target);
    makeDir(taken.target);
    const project = homeless.target.replace(/\/[^/]+$/, "");
    movePath(project, `${project}.moved`);
    const whys = [await failure("restore", { operationId: taken.operation_id }), await failure("restore", { operationId: homeless.operation_id })];
    movePath(`${project}.moved`, project);
    expect(whys.map(putBackWhyText)).toEqual(["something new is at the original place; nothing was moved", "the folder it came from no longer exists"]);

    const run = runOf(await history(), byHand.operation_id!);
    expect(run.items.map((i) => [i.state, i.canPut, itemStateText(i, run.method), itemDetail(i)])).toEqual([
      ["restored", false, "Back in place", ""],
      ["trash", true, "In the Trash", "Not put back: something new is at the original place; nothing was moved"],
      ["trash", true, "In the Trash", "Not put back: the folder it came from no longer exists"],
    ]);
    expect([run.inTrash, run.gone]).toEqual([2, 0]);
  }, 300_000);

  it("a folder replaced after the preview is left alone, and says it changed", async () => {
    const [kept, replaced] = readyOutputs(2);
    const outcomes = await clean([kept, replaced], () => {
      // Another folder at the same place: same name, new identity and contents.
      movePath(replaced.path, `${replaced.path}.old`);
      makeDir(replaced.path);
      writeText(`${replaced.path}/new.txt`, "new\n");
    });
    const failed = outcomes.find((o) => o.target === replaced.path)!;
    expect(failed.status).not.toBe("succeeded");
    expect(whyOf(failed.message)).toBe("it changed after the check");

    const fromOutcomes = groupHistory(rowsOf(outcomes))[0];
    const journalRun = runOf(await history(), failed.operation_id ?? outcomes.find((o) => o.operation_id)!.operation_id!);
    expect(shown(fromOutcomes)).toEqual(shown(journalRun));
    const item = journalRun.items.find((i) => i.entry.target === replaced.path)!;
    expect(item.state).toBe("skipped");
    expect(itemDetail(item)).toBe("It changed after the check, so it was left alone");
    expect(journalRun.status).toBe("part");
    removePath(`${replaced.path}.old`);
  }, 300_000);

  it("an item already gone from the Trash can neither be put back nor emptied, and says so", async () => {
    const items = readyOutputs(2);
    const outcomes = await clean(items);
    for (const o of outcomes) removePath(o.trashed_to!);

    expectKnown(await failure("restore", { operationId: outcomes[0].operation_id }));
    expectKnown(await failure("empty_trash", { operationIds: [outcomes[1].operation_id] }));

    // Nothing of it can be put back any more.
    const run = runOf(await history(), outcomes[0].operation_id!);
    expect(run.items.map((i) => i.canPut)).toEqual([false, false]);
  }, 300_000);
});
