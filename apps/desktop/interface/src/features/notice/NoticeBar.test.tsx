import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { RecoveredOperation } from "../../lib/records";
import type { MainStore } from "../../lib/store";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { endPages, entry, page } from "../history/testing";
import { NoticeBar } from "./NoticeBar";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  endPages();
  vi.useRealTimers();
});

function Bar({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  return <NoticeBar main={main} state={state} />;
}

// A clean-up to the Trash cut short, as recovery settled it: one item moved, one moved just before
// the program was stopped (settled as done, with its place in the Trash), one halted with its
// target gone, one halted in place, one never started in place and one never started whose
// folder is gone since.
const rows = [
  entry(1, { batch: 4 }),
  entry(2, { batch: 4, was: "running" }),
  entry(3, { batch: 4, status: "failed", was: "running", in_trash: false, trashed_to: null }),
  entry(4, { batch: 4, status: "failed", was: "running", in_trash: false, trashed_to: null }),
  entry(5, { batch: 4, status: "aborted", was: "planned", in_trash: false, trashed_to: null }),
  entry(6, { batch: 4, status: "aborted", was: "planned", in_trash: false, trashed_to: null }),
];
const recovered = [
  { operation_id: 2, target_exists: false, status: "succeeded" },
  { operation_id: 3, target_exists: false, status: "failed" },
  { operation_id: 4, target_exists: true, status: "failed" },
  { operation_id: 5, target_exists: true, status: "aborted" },
  { operation_id: 6, target_exists: false, status: "aborted" },
] as RecoveredOperation[];

it("the interrupted notice loads the history, lists the run by the record recovery settled and puts back what is in the Trash", async () => {
  const p = await page({ recovery_notices: recovered, history: undefined, restore: (a: Record<string, unknown>) => ({ status: "succeeded", target: rows[(a.operationId as number) - 1].target }) });
  // The notice waits while a scan the user sees runs; none runs here.
  p.store.set({ scan: null, recovered });
  render(<Bar main={p} />);
  // Until the history comes, the move recovery settled as done does not count as unfinished; the
  // history is asked for at once.
  expect(screen.getByRole("status").textContent).toContain("4 items didn’t finish");
  await act(settle);
  p.bridge.next("history").resolve(rows);
  await act(settle);
  expect(screen.getByRole("status").textContent).toContain("2 of 6 items finished");
  fireEvent.click(screen.getByRole("button", { name: "Show" }));
  await act(settle);
  const panel = screen.getByRole("dialog", { name: "The interrupted cleanup" });
  expect(panel.textContent).toContain("2 in the Trash · 2 still in place");
  const states = Array.from(panel.querySelectorAll(".hist-state"), (e) => e.textContent);
  expect(states).toEqual(["In the Trash", "In the Trash", "Didn’t finish", "Didn’t finish · still in place", "Not started · still in place", "Not started"]);
  expect(panel.textContent).toContain("Each move is all or nothing");
  fireEvent.click(screen.getByRole("button", { name: "Put back 2" }));
  await act(settle);
  expect(p.bridge.argsOf("restore")).toEqual([{ operationId: 1 }, { operationId: 2 }]);
  p.bridge.next("history").resolve(rows);
  await act(settle);
  // OK dismisses the notice for good.
  fireEvent.click(screen.getByRole("button", { name: "OK" }));
  await act(async () => {
    vi.advanceTimersByTime(400);
    await settle();
  });
  expect(screen.queryByRole("status")).toBeNull();
  expect(p.store.get().recovered).toEqual([]);
});

// A put-back cut short: its panel said "Interrupted", as a clean-up's does, though the notice named
// the put-back.
it("the panel of an interrupted put-back names the put-back", async () => {
  const putBack = [{ operation_id: 9, kind: "restore_from_trash", target_exists: true, status: "failed" }] as RecoveredOperation[];
  const history = [...rows.slice(0, 2), entry(9, { kind: "restore_from_trash", restores: 2, status: "failed", was: "running" })];
  const p = await page({ recovery_notices: putBack, history: undefined });
  p.store.set({ scan: null, recovered: putBack });
  render(<Bar main={p} />);
  expect(screen.getByRole("status").textContent).toContain("The last put-back was interrupted.");
  await act(settle);
  p.bridge.next("history").resolve(history);
  await act(settle);
  fireEvent.click(screen.getByRole("button", { name: "Show" }));
  await act(settle);
  const panel = screen.getByRole("dialog", { name: "The interrupted put-back" });
  expect(panel.querySelector(".int-head")?.textContent).toMatch(/^Put-back interrupted · /);
});
