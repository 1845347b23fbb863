import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { groupHistory } from "../../lib/history";
import type { HistoryEntry } from "../../lib/records";
import { settle } from "../../lib/store/testing/scripted";
import { builtFor } from "../../lib/i18n/testing/system";
import { deleteForGood, loadHistory, openHistory, putBack, ruleBatchesToAcknowledge } from "./actions";
import { endPages, entry, page } from "./testing";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  endPages();
  vi.useRealTimers();
});

const outcome = (target: string, status = "succeeded", fields: Record<string, unknown> = {}) => ({
  target,
  operation: "restore_from_trash",
  operation_id: 99,
  status,
  message: "",
  freed_bytes: 0,
  trashed_to: null,
  recovery_ref: null,
  free_space_change: null,
  failures: [],
  ...fields,
});

describe("loading the history", () => {
  it("runs one load at a time and opens the newest run once", async () => {
    const p = await page({ history: undefined });
    p.actions.togglePopover("history");
    openHistory(p);
    void loadHistory(p);
    await settle();
    expect(p.bridge.waiting("history")).toHaveLength(1);
    expect(p.bridge.argsOf("history")[0]).toEqual({ limit: 500 });
    p.bridge.next("history").resolve([entry(1, { batch: 1 }), entry(2, { batch: 2, at_ms: entry(2).at_ms + 1e6 })]);
    await settle();
    expect(p.store.get().histOpen).toEqual({ b2: true });
    // Another load keeps what the user opened.
    p.store.set({ histOpen: { b1: true } });
    void loadHistory(p);
    await settle();
    p.bridge.next("history").resolve([entry(3, { batch: 3, at_ms: entry(3).at_ms + 2e6 })]);
    await settle();
    expect(p.store.get().histOpen).toEqual({ b1: true });
  });

  it("a failed load shows an empty history", async () => {
    const p = await page({ history: undefined });
    openHistory(p);
    await settle();
    p.bridge.next("history").reject("the journal is locked");
    await settle();
    expect(p.store.get().history).toEqual([]);
    expect(p.store.get().sheet).toMatchObject({ kind: "history", hq: "", hf: "all" });
  });
});

describe("putting back", () => {
  it("restores one row after another, says what came back and how many did not", async () => {
    const rows = [entry(1), entry(2), entry(3)];
    const p = await page({ restore: undefined, history: [] });
    p.store.set({ removed: { [rows[0].target!]: true, [rows[2].target!]: true }, done: { entries: [] } });
    const done = putBack(p, rows);
    await settle();
    // Never two at once.
    expect(p.bridge.waiting("restore")).toHaveLength(1);
    p.bridge.next("restore").resolve(outcome(rows[0].target!));
    await settle();
    expect(p.bridge.waiting("restore")).toHaveLength(1);
    p.bridge.next("restore").reject("it is no longer in the Trash");
    await settle();
    p.bridge.next("restore").resolve(outcome(rows[2].target!, "partially_failed", { message: "it left the Trash but was not found at its place" }));
    await done;
    expect(p.bridge.argsOf("restore").map((a) => a.operationId)).toEqual([1, 2, 3]);
    expect(p.store.get().toast).toMatchObject({ text: "Put back node_modules in app1 · 2 items couldn’t be put back", tone: "fail" });
    expect(p.store.get().removed).toEqual({ [rows[2].target!]: true });
    expect(p.store.get().done).toBeNull();
    expect(p.bridge.sent()).toContain("history");
  });

  const taken = "something new is at the original place; nothing was moved";
  it.each<[string, number, number, string, boolean]>([
    ["all back", 2, 0, "Put back 2 items from the Trash", false],
    // Twenty-one items, one place taken: the toast counts the one left behind, with its reason.
    ["one place taken", 21, 1, `Put back 20 items from the Trash · 1 item couldn’t be put back: ${taken}`, true],
    ["the one item's place taken", 1, 1, `1 item couldn’t be put back: ${taken}`, true],
    ["none back, the same reason", 3, 3, `3 items couldn’t be put back: ${taken}`, true],
  ])("%s: the toast says so", async (_name, n, refused, text, failed) => {
    const rows = Array.from({ length: n }, (_, i) => entry(i + 1));
    const p = await page({
      restore: (a: Record<string, unknown>) => {
        if ((a.operationId as number) > n - refused) throw taken;
        return outcome("/x", "succeeded");
      },
      history: [],
    });
    await putBack(p, rows);
    expect(p.store.get().toast).toMatchObject({ text, tone: failed ? "fail" : "done" });
  });

  it("the open result sheet reads each row back in place, or left in the Trash and why", async () => {
    const rows = [entry(1), entry(2)];
    const p = await page({ restore: (a: Record<string, unknown>) => outcome("/x", a.operationId === 1 ? "succeeded" : "aborted", { message: taken }), history: [] });
    p.actions.openSheet({ kind: "result", entries: rows });
    await putBack(p, rows);
    const entries = p.store.get().sheet?.entries as HistoryEntry[];
    expect(entries.map((e) => [e.restores, e.status])).toEqual([[null, "succeeded"], [null, "succeeded"], [1, "succeeded"], [2, "aborted"]]);
    const [run] = groupHistory(entries);
    expect(run.items.map((i) => [i.state, i.notBack])).toEqual([["restored", null], ["trash", taken]]);
  });
});

describe("deleting for good on the Mac", () => {
  builtFor("macos");
  it("a refusal points to Full Disk Access", async () => {
    const p = await page({ empty_trash: [outcome("/a", "failed", { message: "macOS did not allow deleting it; Full Disk Access may be needed" })], history: [] });
    await deleteForGood(p, [entry(4)]);
    expect(p.store.get().toast).toMatchObject({ text: "macOS did not allow deleting from the Trash", action: { label: "Open Settings" } });
  });
});

describe("deleting for good", () => {
  builtFor("linux");
  // The program's words here: no system asks for Full Disk Access, so the refusal is a missing
  // permission, with no settings to open; a flag on a file is named.
  const refused = "the system did not allow deleting it";
  const flagged = "nothing could be deleted: /h/.local/share/Trash/files/a/f: Operation not permitted (os error 1); it is marked immutable";
  it.each([
    ["a refusal says why", [outcome("/a", "failed", { message: refused })], "Nothing was deleted: no permission to change it", undefined],
    ["a flag on a file says so", [outcome("/a", "failed", { message: flagged })], "Nothing was deleted: it is marked immutable", undefined],
    ["what went sums the freed bytes", [outcome("/a", "succeeded", { freed_bytes: 2_000_000 }), outcome("/b", "failed")], "2 MB deleted for good from the Trash", undefined],
    ["nothing went", [outcome("/a", "failed")], "Nothing was deleted. It may be gone from the Trash already.", undefined],
  ])("%s", async (_name, reply, text, action) => {
    const p = await page({ empty_trash: reply, history: [] });
    await deleteForGood(p, [entry(4), entry(5)]);
    expect(p.bridge.argsOf("empty_trash")).toEqual([{ operationIds: [4, 5] }]);
    expect(p.store.get().toast?.text).toBe(text);
    expect(p.store.get().toast?.action?.label).toBe(action);
    expect(p.bridge.sent().filter((n) => n === "history").length).toBe(1);
  });
});

it("acknowledges each unseen rule batch once", () => {
  const rows = [
    entry(1, { source: "rule:old", seen: false, batch: 7 }),
    entry(2, { source: "rule:old", seen: false, batch: 7 }),
    entry(3, { source: "rule:old", seen: true, batch: 8 }),
    entry(4, { source: "manual", seen: false, batch: 9 }),
    entry(5, { source: "rule:x", seen: false, batch: null }),
    // Put-back rows carry no source.
    entry(6, { kind: "restore_from_trash", source: null as never, seen: false, batch: 10 }),
  ];
  expect(ruleBatchesToAcknowledge(rows)).toEqual([7]);
});
