import { describe, expect, it, vi } from "vitest";
import { buildItems } from "../../lib/items";
import type { ActionOutcome, Policy, Preview, PreviewAction } from "../../lib/records";
import { itemOf, reportOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { cleanupExtension, directToast, type CleanupActions } from "./flow";
import { includedRow, pairRows, rowsOf, selectionOf, type CleanupSheet } from "./kinds";
import { sheetModel } from "./model";

disposeAfterEach();

const NM = "/Users/u/code/a/node_modules";
const TREE = "/Users/u/code/a-wt";
const GONE = "/Users/u/gone";
// An emulator whose name is not its folder's, and its Quick Boot state.
const AVD = "/Users/u/.android/avd/Pixel_8.avd";
const QUICK = `${AVD}/snapshots/default_boot`;

const report = reportOf(10, {
  artifacts: [itemOf(NM, 1000)],
  worktrees: [
    {
      path: TREE,
      repository: "/Users/u/code/a",
      branch: "agent/x",
      assessment: { target: TREE, operation: "remove_worktree", risk: "safe", reasons: [], evidence_at_ms: 0 },
    } as never,
  ],
  projects: [{ agent: "claude_code", folder: GONE, folder_exists: false, possibly_moved_to: null, sessions: 2, bytes: 5_000_000 } as never],
  devices: { devices: [{ id: "emulator:Pixel_8", kind: "emulator", platform: "android", name: "Pixel 8", path: AVD, bytes: 3000, apps: [] }], runtimes: [] } as never,
  device_items: [itemOf(AVD, 3000), itemOf(QUICK, 1000)] as never,
  orphans: [{ pid: 4242, name: "vite", ports: [5173], cwd: "/Users/u/code/a", assessment: { target: "/proc/4242", risk: "safe", reasons: [] } } as never],
});

type App = Launched & { actions: Launched["actions"] & CleanupActions };

async function app(options: { policy?: Policy } = {}): Promise<App> {
  const auto = options.policy ? { policy: options.policy } : {};
  const a = (await launch({ report, auto, extensions: [cleanupExtension] })) as App;
  a.setItems(buildItems(report));
  return a;
}

let planSeq = 100;
function plan(actions: Partial<PreviewAction>[], patch: Partial<Preview> = {}): Preview {
  const full = actions.map((x) => ({ path: NM, method: "trash", detail: "", bytes: 1000, risk: "safe", reasons: [], notes: [], ...x }) as PreviewAction);
  return { plan_id: ++planSeq, actions: full, excluded: [], total_bytes: full.reduce((s, x) => s + x.bytes, 0), trash_dir: null, disposal: "trash", ...patch };
}

const sheet = (a: App) => a.store.get().sheet as CleanupSheet | null;
const discarded = (a: App) => a.bridge.argsOf("discard_preview").map((x) => x.planId);

// Opens a sheet and answers its first preview with `first`, then waits out the check.
async function confirmed(a: App, kind: string, ids: string[], first: Preview): Promise<void> {
  a.actions.openCleanupSheet(kind, ids);
  await settle();
  a.bridge.next("preview_cleanup").resolve(first);
  await vi.advanceTimersByTimeAsync(650 + 380);
  expect(sheet(a)?.phase).toBe("confirm");
}

const outcome = (target: string, patch: Partial<ActionOutcome> = {}): ActionOutcome => ({
  target,
  operation: "remove_worktree",
  operation_id: 1,
  status: "succeeded",
  message: "",
  freed_bytes: 0,
  trashed_to: null,
  recovery_ref: null,
  free_space_change: null,
  failures: [],
  ...patch,
});

describe("the preview queue", () => {
  it("shows the check for at least 650 ms, then the plan 380 ms before the confirm phase", async () => {
    const a = await app();
    a.actions.openClean([NM]);
    await settle();
    expect(a.bridge.argsOf("preview_cleanup")[0]).toEqual({
      selection: [{ path: NM, kind: "artifact", acknowledge_review: false }],
      disposal: "trash",
      base: null,
    });
    const p = plan([{}]);
    a.bridge.next("preview_cleanup").resolve(p);
    await vi.advanceTimersByTimeAsync(649);
    expect(sheet(a)?.preview).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(sheet(a)).toMatchObject({ preview: p, phase: "check" });
    await vi.advanceTimersByTimeAsync(379);
    expect(sheet(a)?.phase).toBe("check");
    await vi.advanceTimersByTimeAsync(1);
    expect(sheet(a)?.phase).toBe("confirm");
  });

  it("a reply for an older request never changes the sheet, and its plan is discarded", async () => {
    const a = await app();
    const p1 = plan([{}]);
    await confirmed(a, "clean", [NM], p1);
    a.actions.switchMethod("delete");
    await settle();
    a.actions.switchMethod("trash");
    await settle();
    // Requests run one after the other: the second waits for the first.
    expect(a.bridge.waiting("preview_cleanup")).toHaveLength(1);
    const p2 = plan([{}], { disposal: "delete" });
    a.bridge.next("preview_cleanup").resolve(p2);
    await settle();
    expect(sheet(a)?.preview).toBeNull();
    expect(sheet(a)?.base).toBe(p1);
    expect(discarded(a)).toEqual([p2.plan_id]);
    const args = a.bridge.argsOf("preview_cleanup");
    expect(args.slice(1).map((x) => [x.disposal, x.base])).toEqual([
      ["delete", p1.plan_id],
      ["trash", p1.plan_id],
    ]);
    const p3 = plan([{}]);
    expect(a.bridge.waiting("preview_cleanup")).toHaveLength(1);
    a.bridge.next("preview_cleanup").resolve(p3);
    await settle();
    // One plan is left: the newest.
    expect(sheet(a)).toMatchObject({ preview: p3, base: null, method: "trash" });
    expect(discarded(a)).toEqual([p2.plan_id, p1.plan_id]);
  });

  it("a failed preview shows its text with Check again; without a base it goes back to the check", async () => {
    const a = await app();
    a.actions.openClean([NM]);
    await settle();
    a.bridge.next("preview_cleanup").reject("The scan is out of date.");
    await settle();
    expect(sheet(a)).toMatchObject({ phase: "confirm", error: "The scan is out of date." });
    const m = sheetModel(sheet(a)!, a.store.get(), buildItems(report));
    expect(m.notes).toEqual([{ text: "The scan is out of date.", mark: null, red: true }]);
    expect(m.enabled).toBe(false);
    a.actions.checkAgain();
    expect(sheet(a)).toMatchObject({ phase: "check", error: null });
    await settle();
    a.bridge.next("preview_cleanup").resolve(plan([{}]));
    await vi.advanceTimersByTimeAsync(1100);
    expect(sheet(a)?.phase).toBe("confirm");
  });

  it("a failed new plan keeps the sheet in confirm with its base", async () => {
    const a = await app();
    const p1 = plan([{}]);
    await confirmed(a, "clean", [NM], p1);
    a.actions.switchMethod("delete");
    await settle();
    a.bridge.next("preview_cleanup").reject("boom");
    await settle();
    a.actions.checkAgain();
    expect(sheet(a)).toMatchObject({ phase: "confirm", base: p1, error: null });
  });

  it("cancelling after the plan arrived discards it; a plan arriving after the close is discarded too", async () => {
    const a = await app();
    const p1 = plan([{}]);
    await confirmed(a, "clean", [NM], p1);
    a.actions.closeSheet();
    expect(discarded(a)).toEqual([p1.plan_id]);
    a.actions.openClean([NM]);
    await settle();
    a.actions.closeSheet();
    const late = plan([{}]);
    a.bridge.next("preview_cleanup").resolve(late);
    await settle();
    expect(discarded(a)).toEqual([p1.plan_id, late.plan_id]);
    expect(sheet(a)).toBeNull();
  });

  it("refuses permanent deletion while the organisation forbids it", async () => {
    const a = await app({
      policy: { managed: { protected_paths: [], protected_names: [], allow_permanent_delete: false, allow_command_line_clean: null, allow_agent_requests: null }, settings_error: null },
    });
    await confirmed(a, "clean", [NM], plan([{}]));
    a.actions.switchMethod("delete");
    expect(sheet(a)?.method).toBe("trash");
    expect(sheetModel(sheet(a)!, a.store.get(), buildItems(report)).method).toEqual({ value: "trash", forbidden: true });
  });

  it("an inclusion sends the id acknowledged in acknowledging kinds only", async () => {
    const a = await app();
    const excluded = plan([], { excluded: [{ path: GONE, risk: "review", why: "review item not acknowledged", reasons: [] }] });
    await confirmed(a, "purge", [GONE], excluded);
    const m = sheetModel(sheet(a)!, a.store.get(), []);
    expect(m.title).toBe("Look at this first");
    expect(m.enabled).toBe(false);
    expect(m.leftOut).toMatchObject({ open: true, rows: [{ id: GONE, include: true }] });
    a.actions.toggleAcknowledge(GONE);
    await settle();
    expect(a.bridge.argsOf("preview_cleanup").at(-1)).toMatchObject({
      selection: [{ path: GONE, kind: "claude_project", acknowledge_review: true }],
      base: excluded.plan_id,
    });
  });
});

describe("hold to confirm", () => {
  it("confirms after 1200 ms held, and a release before that does nothing", async () => {
    const a = await app();
    await confirmed(a, "purge", [GONE], plan([{ path: GONE }]));
    a.actions.startHold();
    await vi.advanceTimersByTimeAsync(1100);
    a.actions.cancelHold();
    await vi.advanceTimersByTimeAsync(500);
    expect(a.bridge.argsOf("execute_plan")).toHaveLength(0);
    expect(a.store.get().holding).toBe(false);
    a.actions.startHold();
    expect(a.store.get().holding).toBe(true);
    await vi.advanceTimersByTimeAsync(1199);
    expect(a.bridge.argsOf("execute_plan")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.bridge.argsOf("execute_plan")).toHaveLength(1);
    expect(sheet(a)).toBeNull();
  });

  it("a method switch cancels a hold", async () => {
    const a = await app();
    await confirmed(a, "clean", [NM], plan([{}]));
    a.actions.switchMethod("delete");
    await settle();
    a.bridge.next("preview_cleanup").resolve(plan([{}], { disposal: "delete" }));
    await settle();
    a.actions.startHold();
    a.actions.switchMethod("trash");
    await vi.advanceTimersByTimeAsync(1300);
    expect(a.store.get().holding).toBe(false);
    expect(a.store.get().sweep).toBeNull();
  });
});

describe("runs", () => {
  it("a clean confirmation stores the sweep record and the counters, keeping its plan", async () => {
    const a = await app();
    const p = plan([{}]);
    await confirmed(a, "clean", [NM], p);
    a.actions.confirmCleanup();
    expect(sheet(a)).toBeNull();
    expect(discarded(a)).not.toContain(p.plan_id);
    await vi.advanceTimersByTimeAsync(259);
    expect(a.store.get().sweep).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(a.store.get().sweep).toMatchObject({ ids: [NM], method: "trash", planId: p.plan_id, bytes: 1000 });
    expect(a.counters).toEqual({ left: 1000, k: 0, n: 1 });
    expect(a.bridge.argsOf("execute_plan")).toHaveLength(0);
    a.actions.stopClean();
    a.actions.stopClean();
    expect(a.store.get().sweep).toMatchObject({ stopping: true });
    expect(a.bridge.argsOf("cancel")).toHaveLength(1);
  });

  it.each([
    ["wt", [TREE], [outcome(TREE, { recovery_ref: "refs/quorvel/recovery/1" })], "Removed a-wt. Its HEAD is saved as a recovery ref."],
    ["wt", [TREE], [outcome(TREE, { operation: "prune_worktree_metadata" })], "Pruned a-wt. No files were deleted."],
    [
      "tidy",
      [TREE, "/x/b"],
      [outcome(TREE), outcome("/x/b", { operation: "prune_worktree_metadata" })],
      "Tidied up 2 worktrees. Branches are kept.",
    ],
    ["tidy", [TREE, "/x/b"], [outcome(TREE, { status: "failed" }), outcome("/x/b", { operation: "prune_worktree_metadata" })], "Tidied up 1 worktree. No files were deleted. 1 item could not be done."],
    ["purge", [GONE], [outcome(GONE, { operation: "delete_session" })], "Purged gone · 5 MB freed"],
    ["purge", [GONE], [outcome(GONE, { status: "failed" })], "Nothing was changed. 1 item could not be done."],
    // A reason every failure shares is said; the program's words stay in Details.
    [
      "tidy",
      [TREE, "/x/b"],
      [outcome(TREE, { status: "failed", message: "nothing was changed: Operation not permitted (os error 1); it is marked immutable" }), outcome("/x/b", { status: "aborted", message: "not done: it was gone when its turn came" })],
      "Nothing was changed. 2 items could not be done.",
    ],
    ["purge", [GONE, "/x/b"], [outcome(GONE, { status: "failed", message: "another cleanup is running (quorvel clean, process 7); try again when it is done" }), outcome("/x/b", { status: "failed", message: "another cleanup is running" })], "Nothing was changed. 2 items could not be done: another cleanup is running."],
    ["wt", [TREE], [outcome(TREE, { status: "aborted", message: "not done: it was gone when its turn came" })], "Nothing was changed. 1 item could not be done: it was gone before it started."],
    ["emu", [AVD], [outcome(AVD, { operation: "clean_artifact", trashed_to: "/t/Pixel_8.avd" })], "Moved Pixel 8 to the Trash. Put it back from History."],
    ["emu", [QUICK], [outcome(QUICK, { operation: "clean_artifact" })], "Deleted Quick Boot state of Pixel 8"],
  ])("a direct %s run marks what went and says so", async (kind, ids, outcomes, text) => {
    const a = await app();
    await confirmed(a, kind, ids, plan(ids.map((path) => ({ path }))));
    a.actions.confirmCleanup();
    const gone = kind === "purge" ? "sGone" : "wGone";
    expect(Object.keys(a.store.get()[gone])).toEqual(ids);
    a.bridge.next("execute_plan").resolve(outcomes);
    await vi.advanceTimersByTimeAsync(kind === "purge" ? 520 : 640);
    expect(a.store.get().toast?.text.replace(/\u00a0/g, " ")).toBe(text);
    const won = outcomes.filter((o) => o.status === "succeeded").map((o) => o.target);
    expect(Object.keys(a.store.get().removed)).toEqual(won);
    expect(Object.keys(a.store.get()[gone])).toEqual(won);
    a.store.get().toast?.action?.act();
    expect(a.store.get().sheet?.kind).toBe("result");
  });

  it("names an emulator's items by the device's name, not its folder's", () => {
    expect(rowsOf("emu", [AVD, QUICK], report, []).map((r) => r.name)).toEqual(["Pixel 8", "Quick Boot state of Pixel 8"]);
  });

  it("a branch deleted from the upkeep is marked by its id, not by its repository's path", async () => {
    // Two branches of one repository: the planner reports under the repository, which is also
    // the path of the repository's own worktree.
    const REPO = "/Users/u/code/a";
    const branch = (name: string) => ({ id: `git:branch:${REPO}:${name}`, tool: "git", label: name, path: REPO, bytes: 0, action: {}, fingerprint: "", last_used_ms: null, assessment: { target: REPO, operation: "run_tool_command", risk: "safe", reasons: [], evidence_at_ms: 0 } });
    const withBranches = reportOf(11, { ...report, tools: [branch("claude/old"), branch("claude/done")] } as never);
    const a = (await launch({ report: withBranches, extensions: [cleanupExtension] })) as App;
    const id = `git:branch:${REPO}:claude/done`;
    await confirmed(a, "tool", [id], plan([{ path: REPO, method: "official_command" }]));
    expect(a.bridge.argsOf("preview_cleanup")[0].selection).toEqual([{ path: id, kind: "tool", acknowledge_review: false }]);
    a.actions.confirmCleanup();
    expect(Object.keys(a.store.get().wGone)).toEqual([id]);
    a.bridge.next("execute_plan").resolve([outcome(REPO, { operation: "run_tool_command" })]);
    await vi.advanceTimersByTimeAsync(640);
    expect(a.store.get().toast?.text).toBe("Cleaned claude/done with its tool");
    expect(a.store.get().removed).toEqual({ [id]: "git" });
  });

  it("a failed direct run changes nothing and says why", async () => {
    const a = await app();
    await confirmed(a, "wt", [TREE], plan([{ path: TREE }]));
    a.actions.confirmCleanup();
    a.bridge.next("execute_plan").reject("This preview expired; preview again.");
    await vi.advanceTimersByTimeAsync(640);
    expect(a.store.get().toast).toMatchObject({ text: "Nothing was changed: the check is out of date; check again", more: "This preview expired; preview again." });
    expect(a.store.get().wGone).toEqual({});
    expect(a.store.get().removed).toEqual({});
  });

  it("a stop names the process from the report and scans again quietly", async () => {
    const a = await app();
    await confirmed(a, "stop", ["4242"], plan([{ path: "/proc/4242" }]));
    expect(a.bridge.argsOf("preview_cleanup")[0].selection).toEqual([{ path: "/proc/4242", kind: "process", acknowledge_review: false, pid: 4242 }]);
    a.actions.confirmCleanup();
    a.bridge.next("execute_plan").resolve([outcome("/proc/4242", { operation: "terminate_process" })]);
    await settle();
    expect(a.store.get().toast?.text).toBe("Stopped vite. Scanning again to see what it was holding.");
    expect(a.store.get().scan?.quiet).toBe(true);
  });

  it("putting back says how many did not come back, and why, without the success mark", async () => {
    const a = await app();
    a.store.set({ done: { ids: [NM], method: "trash", opIds: [7], bytes: 1000 }, removed: { [NM]: "trash" } });
    void a.actions.putBackDone();
    await settle();
    a.bridge.next("restore").reject("it is no longer in the Trash");
    await settle();
    expect(a.store.get().toast).toMatchObject({ text: "1 item couldn’t be put back: it is no longer in the Trash", tone: "fail" });
    expect(a.store.get().removed).toEqual({ [NM]: "trash" });
    expect(a.store.get().done).toBeNull();
  });
});


describe("a tool sheet over entries the planner reports under their path", () => {
  // Two merged branches of one repository: the planner is sent their ids and answers with the
  // repository's path for both.
  const REPO = "/Users/u/code/a";
  const id = (b: string) => `git:branch:${REPO}:${b}`;
  const branch = (b: string) => ({
    id: id(b),
    tool: "git",
    label: b,
    path: REPO,
    bytes: 0,
    action: {},
    fingerprint: "f",
    last_used_ms: null,
    assessment: { target: id(b), operation: "run_tool_command", risk: "review", reasons: [], evidence_at_ms: 0 },
  });
  const tools = reportOf(1, { tools: [branch("claude/a"), branch("claude/b")] as never });
  const state = { report: tools, policy: null, holding: false } as never;
  const action = { path: REPO, method: "git", detail: "", bytes: 0, risk: "review", reasons: [], notes: [] } as PreviewAction;
  const out = { path: REPO, risk: "review", why: "review item not acknowledged", reasons: [] };
  const sheet = (ack: string[], actions: PreviewAction[], excluded: (typeof out)[]): CleanupSheet =>
    ({ kind: "tool", ids: [id("claude/a"), id("claude/b")], phase: "confirm", method: "trash", more: true, error: null, ack, base: null, preview: { plan_id: 1, actions, excluded, total_bytes: 0 } }) as never;

  it.each([
    { ack: [], actions: [], excluded: [out, out], listed: [], left: ["claude/a", "claude/b"] },
    { ack: [id("claude/b")], actions: [action], excluded: [out], listed: ["claude/b"], left: ["claude/a"] },
    { ack: [id("claude/a"), id("claude/b")], actions: [action, action], excluded: [], listed: ["claude/a", "claude/b"], left: [] },
  ])("with $ack.length included, rows keep their own branch", ({ ack, actions, excluded, listed, left }) => {
    const s = sheet(ack, actions, excluded);
    const m = sheetModel(s, state, []);
    expect(m.list?.rows.map((r) => [r.id, r.name])).toEqual(listed.map((b) => [id(b), b]));
    expect(m.leftOut?.rows.map((r) => [r.id, r.name]) ?? []).toEqual(left.map((b) => [id(b), b]));
    // "Include anyway" sends that entry's id acknowledged, and only that one.
    const sent = selectionOf({ ...s, ack: [...ack, ...(m.leftOut?.rows.slice(0, 1).map((r) => r.id) ?? [])] }, rowsOf("tool", s.ids, tools, []), {});
    expect(sent.map((x) => [x.path, x.acknowledge_review])).toEqual([
      [id("claude/a"), true],
      [id("claude/b"), ack.includes(id("claude/b")) || left[0] === "claude/b"],
    ]);
  });

  it("the toast names the branch that was cleaned", () => {
    const done = { target: REPO, operation: "run_tool_command", status: "succeeded" } as ActionOutcome;
    const store = { get: () => ({ report: tools }) } as never;
    const s = sheet([id("claude/b")], [action], [out]);
    const paired = pairRows(rowsOf("tool", s.ids, tools, []), [{ path: REPO }], includedRow(s));
    expect(directToast("tool", [done], { store }, () => paired[0]?.name ?? null)).toBe("Cleaned claude/b with its tool");
  });
});
