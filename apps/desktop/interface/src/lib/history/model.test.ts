// @vitest-environment node
import { afterAll, describe, expect, it } from "vitest";
import { selectLanguage } from "../i18n";
import { setSystemForTest } from "../i18n/system";
import type { ActionOutcome, HistoryEntry, RecoveredOperation } from "../records";
import {
  entryLabel,
  EXECUTOR_MESSAGES,
  groupHistory,
  itemDetail,
  itemMark,
  itemStateText,
  outcomeEntries,
  putBackWhyText,
  restoredEntry,
  runBadge,
  runStatusText,
  runSummary,
  whyText,
  type Run,
} from "./index";
import { entry, T0 } from "./testing";

const putBack = (id: number, of: number): HistoryEntry =>
  entry(id, { kind: "restore_from_trash", restores: of, batch: null, trashed_to: null, disposal: null });
const emptying = (id: number, of: number, touched: unknown = true): HistoryEntry =>
  entry(id, { kind: "empty_from_trash", empties: of, touched, batch: null, trashed_to: null, disposal: null });
const loose = (id: number, kind: HistoryEntry["kind"], at: number): HistoryEntry =>
  entry(id, { kind, batch: null, at_ms: at, trashed_to: null, disposal: null });

const keys = (runs: Run[]) => runs.map((r) => r.key);
const states = (run: Run) => run.items.map((i) => i.state);

describe("grouping rows into runs", () => {
  it.each<[string, HistoryEntry[], string[]]>([
    ["two rows without batch 59 s apart", [loose(1, "clean_artifact", T0), loose(2, "remove_worktree", T0 + 59_000)], ["o2"]],
    ["two rows without batch 61 s apart", [loose(1, "clean_artifact", T0), loose(2, "remove_worktree", T0 + 61_000)], ["o2", "o1"]],
    ["a session purge beside a folder clean-up", [loose(1, "clean_artifact", T0), loose(2, "delete_session", T0 + 1_000)], ["o2", "o1"]],
    ["a folder clean-up after a session purge", [loose(1, "delete_session", T0), loose(2, "clean_artifact", T0 + 1_000)], ["o2", "o1"]],
    ["two session purges", [loose(1, "delete_session", T0), loose(2, "delete_session", T0 + 1_000)], ["o2"]],
    ["a batch, however long it ran", [entry(1, { at_ms: T0 }), entry(2, { at_ms: T0 + 3_600_000 })], ["b1"]],
    ["two rows without batch 60 s apart", [loose(1, "clean_artifact", T0), loose(2, "clean_artifact", T0 + 60_000)], ["o2", "o1"]],
    ["a row without batch after a batch", [entry(1, { at_ms: T0 }), loose(2, "clean_artifact", T0 + 1_000)], ["o2", "b1"]],
    ["a row without batch before a batch", [loose(1, "clean_artifact", T0), entry(2, { at_ms: T0 + 1_000 })], ["b1", "o1"]],
    ["two batches", [entry(1), entry(2, { batch: 2 }), entry(3, { batch: 2 })], ["b2", "b1"]],
    // The journal hands rows newest first; the grouping goes by id whatever order they came in.
    ["rows in any order", [entry(3, { batch: 2 }), entry(1), entry(2, { batch: 2 })], ["b2", "b1"]],
  ])("%s", (_name, rows, expected) => {
    expect(keys(groupHistory(rows))).toEqual(expected);
  });

  it("leaves stopped processes, put-backs and emptyings out of every run", () => {
    const rows = [
      entry(1),
      entry(2, { kind: "terminate_process", target: "4242", trashed_to: null, disposal: null }),
      loose(3, "terminate_process", T0),
      putBack(4, 1),
      emptying(5, 2),
    ];
    const runs = groupHistory(rows);
    expect(keys(runs)).toEqual(["b1"]);
    expect(runs[0].items.map((i) => i.entry.id)).toEqual([1]);
  });

  it("orders a run's items oldest first and takes its time from the latest", () => {
    const [run] = groupHistory([entry(7, { at_ms: T0 + 5 }), entry(3, { at_ms: T0 + 9 }), entry(5, { at_ms: T0 + 1 })]);
    expect(run.items.map((i) => i.entry.id)).toEqual([3, 5, 7]);
    expect(run.at).toBe(T0 + 9);
  });
});

describe("item states and a run's status", () => {
  it.each<[string, HistoryEntry[], RecoveredOperation[], string[], Run["status"]]>([
    ["three items in the Trash", [entry(1), entry(2), entry(3)], [], ["trash", "trash", "trash"], "ok"],
    [
      "two of three put back and one emptied",
      [entry(1), entry(2), entry(3), putBack(4, 1), putBack(5, 2), emptying(6, 3)],
      [],
      ["restored", "restored", "emptied"],
      "ok",
    ],
    ["all three put back", [entry(1), entry(2), entry(3), putBack(4, 1), putBack(5, 2), putBack(6, 3)], [], ["restored", "restored", "restored"], "back"],
    [
      "a put-back that failed",
      [entry(1), entry(2, { kind: "restore_from_trash", restores: 1, status: "failed", batch: null })],
      [],
      ["trash"],
      "ok",
    ],
    ["an emptying that found nothing to delete", [entry(1), emptying(2, 1, false)], [], ["trash"], "ok"],
    ["a Trash entry gone since", [entry(1, { in_trash: false })], [], ["emptied"], "ok"],
    ["gone, something else at its place", [entry(1, { in_trash: false, back_in_place: false })], [], ["emptied"], "ok"],
    ["put back outside Quorvel", [entry(1), entry(2, { in_trash: false, back_in_place: true })], [], ["trash", "restored"], "ok"],
    ["all put back outside Quorvel", [entry(1, { in_trash: false, back_in_place: true })], [], ["restored"], "back"],
    // Recovery settled the move as done, with its place in the Trash: it is in the Trash like the rest.
    [
      "a move that reached the Trash as the program was stopped",
      [entry(1), entry(2, { was: "running" }), entry(3, { status: "aborted", was: "planned", trashed_to: null, in_trash: false })],
      [{ operation_id: 2, was: "running" }, { operation_id: 3, was: "planned" }],
      ["trash", "trash", "notStarted"],
      "interrupted",
    ],
    ["a row left running by a crash", [entry(1, { status: "failed", was: "running" })], [], ["halt"], "interrupted"],
    ["a row left planned", [entry(1, { status: "aborted", was: "planned" })], [], ["notStarted"], "interrupted"],
    ["a row left verifying", [entry(1, { status: "aborted", was: "verifying" })], [], ["notStarted"], "interrupted"],
    ["a row the program settled at start", [entry(1, { status: "failed" })], [{ operation_id: 1, was: "verifying" }], ["failed"], "interrupted"],
    ["a notice about another row", [entry(1)], [{ operation_id: 9 }], ["trash"], "ok"],
    [
      "a clean-up stopped before its second item",
      [entry(1), entry(2, { status: "aborted", message: "Cancelled before it started" })],
      [],
      ["trash", "notStarted"],
      "abort",
    ],
    ["a clean-up stopped before anything", [entry(1, { status: "aborted", message: "not started" })], [], ["notStarted"], "abort"],
    [
      "stopped part way, with a failure before",
      [entry(1), entry(2, { status: "failed" }), entry(3, { status: "aborted", message: "cancelled before it started" })],
      [],
      ["trash", "failed", "notStarted"],
      "part",
    ],
    [
      "an item left alone",
      [entry(1), entry(2, { status: "aborted", message: "nothing was changed: fingerprint changed" })],
      [],
      ["trash", "skipped"],
      "part",
    ],
    ["a permanent deletion", [entry(1, { disposal: "delete", trashed_to: null })], [], ["deleted"], "ok"],
    ["a purged session", [entry(1, { kind: "delete_session", trashed_to: null, disposal: null })], [], ["purged"], "ok"],
    ["a removed worktree", [entry(1, { kind: "remove_worktree", trashed_to: null, disposal: null })], [], ["git"], "ok"],
    ["an archive of conversations", [entry(1, { kind: "archive_sessions", trashed_to: null })], [], ["archived"], "ok"],
    [
      "an archive put back",
      [entry(1, { kind: "archive_sessions", trashed_to: null }), entry(2, { kind: "restore_archive", restores: 1, batch: null })],
      [],
      ["restored"],
      "back",
    ],
    [
      "an archive made though some conversations stayed",
      [entry(1, { kind: "archive_sessions", status: "partially_failed", archived: true })],
      [],
      ["archived"],
      "ok",
    ],
    [
      "an archive that failed part way without an archive",
      [entry(1, { kind: "archive_sessions", status: "partially_failed", archived: false })],
      [],
      ["failed"],
      "part",
    ],
  ])("%s", (_name, rows, notices, expectedStates, status) => {
    const [run] = groupHistory(rows, notices);
    expect(states(run)).toEqual(expectedStates);
    expect(run.status).toBe(status);
  });

  it("offers to put back only what is still in the Trash, and counts only what was done", () => {
    const [run] = groupHistory([
      entry(1, { bytes: 100 }),
      entry(2, { bytes: null, freed_bytes: 40 }),
      entry(3, { bytes: 7, in_trash: false }),
      entry(4, { bytes: 1_000, status: "failed" }),
      putBack(5, 2),
    ]);
    expect(run.items.map((i) => i.canPut)).toEqual([true, false, false, false]);
    expect(run.bytes).toBe(147);
    expect([run.done, run.failed, run.skipped, run.notStarted, run.inTrash, run.gone]).toEqual([3, 1, 0, 0, 1, 1]);
  });

  it("counts a move the program was stopped after in the Trash, and puts it back with the rest", () => {
    const rows = [entry(1), entry(2, { was: "running" }), entry(3, { status: "aborted", was: "planned", trashed_to: null, in_trash: false })];
    const [run] = groupHistory(rows, [{ operation_id: 2, was: "running" }]);
    expect(run.items.filter((i) => i.canPut).map((i) => i.entry.id)).toEqual([1, 2]);
    expect([run.done, run.inTrash, run.notStarted]).toEqual([2, 2, 1]);
    expect(itemStateText(run.items[1], run.method)).toBe("In the Trash");
  });

  it("keeps the reason of the latest put-back that left an item in the Trash", () => {
    const refused = (id: number, of: number, message: string): HistoryEntry => ({ ...putBack(id, of), status: "aborted", message });
    const place = "something new is at the original place; nothing was moved";
    const rows = [
      entry(1),
      entry(2),
      entry(3),
      refused(4, 1, "it is no longer in the Trash"),
      refused(5, 1, place),
      refused(6, 2, place),
      putBack(7, 2),
      refused(8, 3, "the folder it came from no longer exists: ~/code/app3; nothing was moved"),
      emptying(9, 3),
    ];
    const [run] = groupHistory(rows);
    expect(run.items.map((i) => [i.state, i.notBack])).toEqual([
      ["trash", place],
      ["restored", null],
      ["emptied", null],
    ]);
    expect(itemDetail(run.items[0])).toBe("Not put back: something new is at the original place; nothing was moved");
  });

  it.each<[string, HistoryEntry[], Run["method"]]>([
    ["to the Trash", [entry(1)], "trash"],
    ["deleted", [entry(1, { disposal: "delete", trashed_to: null }), entry(2, { disposal: "delete", trashed_to: null, status: "failed" })], "delete"],
    ["a tool's command", [entry(1, { kind: "run_tool_command", trashed_to: null, disposal: null })], "delete"],
    ["deleted, though one went to the Trash", [entry(1, { disposal: "delete", trashed_to: null }), entry(2)], "trash"],
    ["session purges", [entry(1, { kind: "delete_session", trashed_to: null, disposal: null })], "purge"],
    ["archives", [entry(1, { kind: "archive_sessions", trashed_to: null, disposal: null })], "archive"],
    ["worktrees", [entry(1, { kind: "prune_worktree_metadata", trashed_to: null, disposal: null })], "git"],
  ])("the method of a run %s", (_name, rows, method) => {
    expect(groupHistory(rows)[0].method).toBe(method);
  });

  it("takes the source of the first row that has one", () => {
    expect(groupHistory([entry(1, { source: "" }), entry(2, { source: "rule:r1" })])[0].source).toBe("rule:r1");
    expect(groupHistory([entry(1, { source: "" })])[0].source).toBeNull();
  });
});

describe("why an action was not done", () => {
  it.each([
    ["NOTHING WAS CHANGED: fingerprint differs from the plan", "it changed after the check"],
    ["nothing was changed: a new concern: a session started", "it changed after the check"],
    ["not done: it is no longer in the Trash", "it is no longer in the Trash"],
    ["Not Done:   IT IS NO LONGER IN THE TRASH", "it is no longer in the Trash"],
    ["not done without you: only Ready folders go to the Trash by themselves", "not done without you: only Ready folders go to the Trash by themselves"],
    ["nothing could be deleted", "nothing could be deleted"],
    ["cancelled before it started", "it was not started"],
    ["nothing was changed: a process is running in it", "it is in use"],
    ["nothing was changed:", "it could not be done"],
    ["", "it could not be done"],
    ["nothing was changed: No space left on device (os error 28)", "no room left on the disk"],
    ["nothing was changed: git could not finish", "it could not be done"],
  ])("%j reads %j", (message, expected) => {
    expect(whyText(message)).toBe(expected);
  });

  it.each([
    ["something new is at the original place; nothing was moved", "something new is at the original place; nothing was moved"],
    ["the folder it came from no longer exists: ~/code/app; nothing was moved", "the folder it came from no longer exists"],
    ["the folder it came from is no longer a folder: ~/code/app; nothing was moved", "the folder it came from is no longer a folder"],
    ["the folder it came from can't be opened: ~/code (Permission denied (os error 13)); nothing was moved", "no permission to change it"],
    ["nothing was moved: Operation not permitted (os error 1)", "no permission to change it"],
    ["it is no longer in the Trash", "it is no longer in the Trash"],
    ["another cleanup is running (quorvel clean, process 4242); try again when it is done", "another cleanup is running"],
    ["Another scan or cleanup is still running.", "another cleanup is running"],
    ["part of it was already deleted from the Trash, so it cannot be put back", "it is no longer in the Trash"],
  ])("a put-back refused with %j reads %j", (message, expected) => {
    expect(putBackWhyText(message)).toBe(expected);
  });

  it("every sentence of the executor's table is a text of its own; the Mac's Full Disk Access only on the Mac", () => {
    const before = setSystemForTest("macos");
    try {
      for (const message of EXECUTOR_MESSAGES) expect(whyText(`nothing was changed: ${message.toUpperCase()}`)).toBe(message);
    } finally {
      setSystemForTest(before);
    }
    expect(whyText("macOS did not allow deleting it; Full Disk Access may be needed")).toBe(before === "macos" ? "macOS did not allow deleting it; Full Disk Access may be needed" : "no permission to change it");
  });

  it("shows the table's sentences in the language in use", async () => {
    await selectLanguage("de");
    expect(whyText("not done: it is no longer in the Trash")).toBe("es ist nicht mehr im Papierkorb");
    expect(whyText("nothing was changed: No space left on device (os error 28)")).toBe("auf dem Datenträger ist kein Platz mehr");
    expect(whyText("nothing was changed: disk full")).toBe("es ließ sich nicht erledigen");
  });
  afterAll(() => selectLanguage("en"));
});

describe("rows made from a clean-up's outcomes", () => {
  const outcome = (fields: Partial<ActionOutcome>): ActionOutcome => ({
    target: "/home/dev/code/app/node_modules",
    operation: "clean_artifact",
    operation_id: null,
    status: "succeeded",
    message: "moved to the Trash; space is freed when the Trash is emptied",
    freed_bytes: 0,
    trashed_to: "/home/dev/.Trash/node_modules (Quorvel 1)",
    recovery_ref: null,
    free_space_change: null,
    failures: [],
    ...fields,
  });

  // Items stand lowest id first, so those without an operation come first, the last outcome first.
  it("numbers the outcomes without an operation -1, -2, ... and puts them all in one run", () => {
    const rows = outcomeEntries(
      [
        outcome({ operation_id: null, target: "/a" }),
        outcome({ operation_id: 12, target: "/b" }),
        outcome({ operation_id: null, target: "/c", status: "aborted", message: "nothing was changed: fingerprint", trashed_to: null }),
      ],
      { disposal: "trash", atMs: T0 },
    );
    expect(rows.map((r) => r.id)).toEqual([-1, 12, -2]);
    const runs = groupHistory(rows);
    expect(runs).toHaveLength(1);
    expect(runs[0].items.map((i) => [i.entry.target, i.state])).toEqual([["/c", "skipped"], ["/a", "trash"], ["/b", "trash"]]);
    expect(runs[0].status).toBe("part");
  });

  it("takes sizes, worktrees and labels from the context, the disposal only for folders", () => {
    const [folder, purge, tool, worktree] = outcomeEntries(
      [
        outcome({ target: "/code/app/node_modules", freed_bytes: 0 }),
        outcome({ operation: "delete_session", target: "/code/app", trashed_to: null, freed_bytes: 5 }),
        outcome({ operation: "run_tool_command", target: "docker:prune", trashed_to: null, freed_bytes: 300 }),
        outcome({ operation: "remove_worktree", target: "/code/wt", trashed_to: null, recovery_ref: "refs/quorvel/removed/x" }),
      ],
      {
        disposal: "delete",
        atMs: T0,
        bytes: (o) => ({ "/code/app/node_modules": 2_000, "/code/app": 9_000 })[o.target] ?? null,
        worktree: (path) => (path === "/code/wt" ? { repository: "/code/repo", branch: "feature" } : null),
        label: (o) => (o.operation === "run_tool_command" ? "Docker build cache" : null),
      },
    );
    expect([folder.bytes, purge.bytes, tool.bytes]).toEqual([2_000, 9_000, 300]);
    expect([folder.disposal, purge.disposal, tool.disposal]).toEqual(["delete", null, null]);
    expect([folder.in_trash, purge.in_trash]).toEqual([true, false]);
    expect([worktree.repository, worktree.branch, worktree.recovery_ref]).toEqual(["/code/repo", "feature", "refs/quorvel/removed/x"]);
    expect(entryLabel(tool)).toBe("Docker build cache");
    expect(itemStateText(groupHistory([worktree])[0].items[0], "git")).toBe("Removed · branch kept");
  });

  it("keeps an archive made by a clean-up that failed in part", () => {
    const rows = outcomeEntries(
      [
        outcome({ operation: "archive_sessions", operation_id: 4, status: "partially_failed", trashed_to: null, archive: "/home/dev/.Trash/app.tar.gz" }),
        outcome({ operation: "archive_sessions", operation_id: 5, status: "partially_failed", trashed_to: null }),
      ],
      { disposal: "trash", atMs: T0 },
    );
    expect(rows.map((r) => r.archived)).toEqual([true, false]);
    expect(states(groupHistory(rows)[0])).toEqual(["archived", "failed"]);
  });

  it("a put-back row turns the item it names back into place", () => {
    const rows = outcomeEntries([outcome({ operation_id: 41 }), outcome({ operation_id: 42, target: "/x" })], { disposal: "trash", atMs: T0 });
    const back = restoredEntry(41, T0 + 5);
    expect(back.id).toBe(9_007_199_254_740_991 - 41);
    expect([back.kind, back.status, back.restores, back.at_ms, back.batch, back.target]).toEqual([
      "restore_from_trash", "succeeded", 41, T0 + 5, null, null,
    ]);
    expect(states(groupHistory([...rows, back])[0])).toEqual(["restored", "trash"]);
    const all = groupHistory([...rows, back, restoredEntry(42, T0 + 6)]);
    expect(all).toHaveLength(1);
    expect(all[0].status).toBe("back");
  });
});

describe("texts of runs and items", () => {
  it.each<[Partial<HistoryEntry>, string]>([
    [{ label: "Docker build cache", target: "docker:builder" }, "Docker build cache"],
    [{ target: "/home/dev/.android/avd/Pixel_7_API_34.avd/snapshots/default_boot" }, "Quick Boot state of Pixel 7 API 34"],
    [{ target: "/home/dev/.android/avd/Pixel_7_API_34.avd" }, "Pixel 7 API 34"],
    [{ target: "/home/dev/code/app/node_modules/" }, "node_modules"],
    [{ target: null }, ""],
  ])("an entry %j is called %j", (fields, label) => {
    expect(entryLabel({ label: null, target: null, ...fields })).toBe(label);
  });

  const only = (fields: Partial<HistoryEntry>, method?: Run["method"]) => {
    const [run] = groupHistory([entry(1, fields)]);
    return { item: run.items[0], method: method ?? run.method };
  };
  it.each<[string, Partial<HistoryEntry>, string, string]>([
    ["in the Trash", {}, "In the Trash", "g-ready"],
    ["left running", { status: "failed", was: "running" }, "Didn’t finish", "g-review"],
    ["left running in its place", { status: "aborted", was: "running" }, "Not started", "g-info"],
    ["failed", { status: "failed" }, "Failed", "g-blocked"],
    ["skipped", { status: "aborted", message: "identity changed" }, "Skipped", "g-review"],
    ["not started", { status: "aborted", message: "not started" }, "Not started", "g-info"],
    ["gone from the Trash", { in_trash: false }, "Gone from the Trash", "g-info"],
    ["put back outside Quorvel", { in_trash: false, back_in_place: true }, "Back in place", "g-ready"],
    ["a worktree with a branch", { kind: "remove_worktree", branch: "b", recovery_ref: "r" }, "Removed · branch kept", "g-ready"],
    ["a detached worktree", { kind: "remove_worktree", recovery_ref: "r" }, "Removed · HEAD saved", "g-ready"],
    ["a worktree", { kind: "remove_worktree" }, "Removed", "g-ready"],
    ["pruned", { kind: "prune_worktree_metadata" }, "Pruned", "g-ready"],
    ["repaired", { kind: "repair_worktree" }, "Repaired", "g-ready"],
  ])("an item %s reads its state and mark", (_name, fields, text, mark) => {
    const { item, method } = only(fields);
    expect(itemStateText(item, method)).toBe(text);
    expect(itemMark(item)).toBe(mark);
  });

  it("names no state for an item in the Trash of a run that is not a Trash run", () => {
    expect(itemStateText(only({}).item, "delete")).toBe("");
  });

  it.each<[string, Partial<HistoryEntry>, boolean, string]>([
    ["in the Trash under another name, asked", {}, true, "In the Trash as “node_modules (Quorvel 1)”"],
    ["in the Trash under another name, not asked", {}, false, ""],
    ["in the Trash under its own name", { trashed_to: "/home/dev/.Trash/node_modules" }, true, ""],
    ["failed in part", { status: "partially_failed" }, false, "Part of it was deleted. Scan again to see what is left."],
    ["failed", { status: "failed", message: "nothing was changed: nothing could be deleted" }, false, "Nothing was changed: nothing could be deleted"],
    ["changed after the check", { status: "aborted", message: "NOTHING WAS CHANGED: fingerprint" }, false, "It changed after the check, so it was left alone"],
    ["left alone for another reason", { status: "aborted", message: "not done: on another volume than the Trash; choose permanent deletion" }, false, "It was left alone: on another volume than the Trash; choose permanent deletion"],
    ["deleted", { disposal: "delete", trashed_to: null }, true, ""],
  ])("the note of an item %s", (_name, fields, trashName, text) => {
    expect(itemDetail(only(fields).item, trashName)).toBe(text);
  });

  it.each<[string, HistoryEntry[], string, string, string]>([
    ["in the Trash", [entry(1), entry(2, { bytes: 1_500_000 })], "3 MB · 2 items", "Moved to Trash", "In the Trash"],
    ["all back", [entry(1), putBack(2, 1)], "Back in place · 1 item", "Moved to Trash", "Back in place"],
    // One of many emptied: the rest is still in the Trash, and the run says so.
    ["emptied in part", [entry(1), entry(2), entry(3), emptying(4, 2)], "3 MB · 3 items", "2 in the Trash · 1 gone", "In the Trash"],
    ["put back outside Quorvel", [entry(1), entry(2, { in_trash: false, back_in_place: true })], "2 MB · 2 items", "Moved to Trash", "In the Trash"],
    ["all gone", [entry(1, { in_trash: false }), entry(2), emptying(3, 2)], "2 MB · 2 items", "2 gone", "Gone from the Trash"],
    ["one back, one gone", [entry(1, { in_trash: false, back_in_place: true }), entry(2, { in_trash: false })], "2 MB · 2 items", "1 gone", "Nothing in the Trash"],
    ["with a failure", [entry(1), entry(2, { status: "failed" }), emptying(3, 1)], "1 MB · 1 of 2 items", "1 failed · 1 gone", "Gone from the Trash"],
    ["with a skipped item", [entry(1), entry(2, { status: "aborted", message: "x" })], "1 MB · 1 of 2 items", "1 skipped", "In the Trash"],
    ["interrupted", [entry(1, { status: "failed", was: "running" })], "0 B · 0 of 1 items", "Quorvel closed mid-way", "Nothing in the Trash"],
    [
      "interrupted, one of its moves emptied since",
      [entry(1), entry(2, { was: "running" }), entry(3, { status: "aborted", was: "planned", trashed_to: null, in_trash: false }), emptying(4, 1)],
      "2 MB · 2 of 3 items",
      "Quorvel closed mid-way · 1 in the Trash · 1 gone",
      "In the Trash",
    ],
    ["stopped", [entry(1, { status: "aborted", message: "cancelled before it started" })], "0 B · 0 of 1 items", "you stopped it", "Stopped"],
    ["deleted", [entry(1, { disposal: "delete", trashed_to: null })], "1 MB · 1 item", "Deleted permanently", "Permanent"],
    ["purged", [entry(1, { kind: "delete_session", trashed_to: null, disposal: null })], "1 MB · 1 item", "claude purge", "Permanent"],
    ["tidied", [entry(1, { kind: "remove_worktree", trashed_to: null, disposal: null })], "1 MB · 1 item", "Worktrees tidied", "Done"],
    ["archived", [entry(1, { kind: "archive_sessions", trashed_to: null, disposal: null })], "1 MB · 1 item", "Conversations archived", "Archived"],
  ])("a run %s: summary, status and badge", (_name, rows, summary, status, badge) => {
    const [run] = groupHistory(rows);
    expect([runSummary(run), runStatusText(run), runBadge(run)]).toEqual([summary, status, badge]);
  });
});
