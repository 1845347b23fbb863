import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useMemo } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, LookInside, Popover, SheetFrame, TopBar, useKeyHandler } from "../../app/frame";
import { buildItems } from "../../lib/items";
import type { ProcessEntry, ScanReport, SessionSummary } from "../../lib/records";
import type { MainStore, State } from "../../lib/store";
import { itemOf, reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { settle } from "../../lib/store/testing/scripted";
import { useStore } from "../../lib/store/use";
import { DISK_POLL_MS } from "./TopBar";
import { RUNNING_REFRESH_MS } from "./Popover";
import { addEscapeLayer, ESCAPE_RANK } from "./escape";
import { diskText, processInitials, processReason, worktreeBadge } from "./model";

disposeAfterEach();
afterEach(cleanup);

const GB = 1e9;

// The frame over a launched store, as the main root draws it.
function Frame({ main }: { main: MainStore }) {
  const state = useStore(main.store);
  const items = useMemo(() => buildItems(state.report), [state.report]);
  useKeyHandler(main);
  const props = { main, state, items };
  return (
    <>
      <TopBar {...props} />
      <Popover {...props} />
      <SheetFrame {...props} />
      <LookInside {...props} />
      <ContextMenu {...props} />
    </>
  );
}

async function drawn(app: Launched) {
  const view = render(<Frame main={app} />);
  await act(settle);
  return view;
}

const flush = () => act(settle);
const disk = (free: number, total: number) => ({ free_bytes: free, total_bytes: total });

describe("the disk-space text", () => {
  it.each([
    // The size text of 494.4 GB carries no decimal from 99.95 GB up.
    [disk(40.2 * GB, 494.4 * GB), "40.2 / 494 GB"],
    [disk(40.2 * GB, 94.4 * GB), "40.2 / 94.4 GB"],
    [disk(800e6, 500 * GB), "800 MB / 500 GB"],
    [disk(1.2e12, 2e12), "1.2 / 2.0 TB"],
  ])("%j reads %s", (space, text) => {
    expect(diskText(space)).toBe(text);
  });
});

describe("the disk-space button", () => {
  it.each([
    ["unset threshold, below 15 GB", undefined, 14.9 * GB, true],
    ["unset threshold, above 15 GB", undefined, 15.1 * GB, false],
    ["5 GB threshold", 5, 10 * GB, false],
    ["25 GB threshold", 25, 20 * GB, true],
  ])("%s: low %s", async (_name, gb, free, low) => {
    const settings = settingsOf();
    const background = { ...settings.background } as Partial<typeof settings.background>;
    if (gb === undefined) delete background.low_disk_gb;
    else background.low_disk_gb = gb;
    const app = await launch({ settings: { ...settings, background } as typeof settings, report: reportOf(1), auto: { disk_space: disk(free, 500 * GB) } });
    const { container } = await drawn(app);
    const b = container.querySelector(".dfree")!;
    expect(b.classList.contains("low")).toBe(low);
  });

  it("is hidden until a total above 0 arrives, keeps its value on failure, and asks again every 30 s and on focus", async () => {
    let answer: unknown = disk(0, 0);
    const app = await launch({
      report: reportOf(1),
      auto: {
        disk_space: () => {
          if (answer instanceof Error) throw answer;
          return answer;
        },
      },
    });
    const { container } = await drawn(app);
    const asked = () => app.bridge.argsOf("disk_space").length;
    expect(container.querySelector(".dfree")).toBeNull();

    answer = new Error("no disk");
    const before = asked();
    act(() => vi.advanceTimersByTime(DISK_POLL_MS));
    await flush();
    expect(asked()).toBe(before + 1);
    expect(container.querySelector(".dfree")).toBeNull();

    answer = disk(40.2 * GB, 494.4 * GB);
    act(() => window.dispatchEvent(new Event("focus")));
    await flush();
    const b = container.querySelector(".dfree")!;
    expect(b.textContent).toBe("40.2 / 494 GB");
    // The name holds what the button shows, then says it in words.
    expect(b.getAttribute("aria-label")).toBe("40.2 / 494 GB · 40.2 GB free of 494 GB on this computer’s disk");
    expect(b.getAttribute("title")).toBe("40.2 GB free of 494 GB on this computer’s disk. Click to see where the space went");

    answer = new Error("no disk");
    act(() => vi.advanceTimersByTime(DISK_POLL_MS));
    await flush();
    expect(container.querySelector(".dfree")!.textContent).toBe("40.2 / 494 GB");
  });

  it("asks again when a scan starts and when the report changes; a click dims it 450 ms and opens the disk sheet", async () => {
    const app = await launch({ report: reportOf(1), auto: { disk_space: disk(40.2 * GB, 494.4 * GB) } });
    const { container } = await drawn(app);
    const asked = () => app.bridge.argsOf("disk_space").length;
    let n = asked();
    act(() => app.store.set({ report: reportOf(2) }));
    await flush();
    expect(asked()).toBe(++n);
    act(() => app.store.set({ sweep: { ids: [] } }));
    await flush();
    expect(asked()).toBe(++n);

    act(() => app.store.set({ sweep: null }));
    await flush();
    n = asked();
    const b = container.querySelector(".dfree") as HTMLButtonElement;
    act(() => b.click());
    await flush();
    expect(asked()).toBe(n + 1);
    expect(b.classList.contains("reading")).toBe(true);
    expect(app.store.get().sheet?.kind).toBe("disk");
    expect(container.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("Where the space went");
    act(() => vi.advanceTimersByTime(450));
    expect(b.classList.contains("reading")).toBe(false);
  });
});

const session = (pid: number, cwd: string | null): SessionSummary => ({
  session: { agent: "claude_code", pid, session_id: null, cwd, started_at_ms: null, alive: true },
  processes: 2,
  resident_bytes: 300e6,
});

function orphan(pid: number, name: string, risk: "safe" | "review" | "blocked", patch: Partial<ProcessEntry> = {}): ProcessEntry {
  return {
    pid,
    name,
    started_at_ms: 0,
    cwd: null,
    executable: null,
    resident_bytes: null,
    agent: null,
    confidence: "high",
    reasons: ["parent gone"],
    seen_before: false,
    near_live_session: false,
    has_terminal: false,
    children: 0,
    ports: [],
    assessment: { target: String(pid), operation: "stop_process", risk, reasons: [], evidence_at_ms: 0 },
    ...patch,
  } as ProcessEntry;
}

describe("the running pill and Running now", () => {
  it("shows sessions before left-behind processes and disappears when neither remains", async () => {
    const app = await launch({ report: reportOf(1, { running_sessions: [session(1, "/Users/u/code/app")], orphans: [orphan(9, "node", "safe")] }), auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    const pill = () => container.querySelector(".runpill");
    expect(pill()!.querySelector(".pill-text")!.textContent).toBe("1 running");
    expect(pill()!.getAttribute("title")).toBe("Agents running now");
    act(() => app.store.set({ report: reportOf(1, { orphans: [orphan(9, "node", "safe")] }) }));
    expect(pill()!.querySelector(".pill-text")!.textContent).toBe("1 left behind");
    expect(pill()!.querySelector(".dot.idle")).not.toBeNull();
    act(() => app.store.set({ report: reportOf(1) }));
    expect(pill()).toBeNull();
  });

  it("refreshes every 4 s while open, never two at once, and stops when closed", async () => {
    const app = await launch({ report: reportOf(1, { running_sessions: [session(1, "/Users/u/code/app")] }), auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    act(() => (container.querySelector(".runpill") as HTMLButtonElement).click());
    await flush();
    const asked = () => app.bridge.argsOf("refresh_running").length;
    expect(asked()).toBe(1);
    expect(container.querySelector(".live.lit")).not.toBeNull();
    // The first answer has not come: the timer's turn does nothing.
    act(() => vi.advanceTimersByTime(RUNNING_REFRESH_MS));
    await flush();
    expect(asked()).toBe(1);
    act(() => app.bridge.next("refresh_running").resolve({ running_sessions: [], orphans: [] }));
    await flush();
    expect(container.querySelector(".live.lit")).toBeNull();
    expect(container.querySelector(".pop-empty")!.textContent).toBe("No agent is running right now.");
    act(() => vi.advanceTimersByTime(RUNNING_REFRESH_MS));
    await flush();
    expect(asked()).toBe(2);
    act(() => app.bridge.next("refresh_running").resolve({ running_sessions: [], orphans: [] }));
    act(() => app.actions.closePopover());
    act(() => vi.advanceTimersByTime(3 * RUNNING_REFRESH_MS));
    await flush();
    expect(asked()).toBe(2);
  });

  it("draws the left-behind rows with their stop buttons and stops all ready ones at once", async () => {
    const node = orphan(11, "node", "safe", { ports: [3000, 5173], cwd: "/Users/u/code/app", resident_bytes: 120e6 });
    const vite = orphan(12, "vite dev-server", "safe");
    const held = orphan(13, "esbuild", "blocked");
    const app = await launch({ report: reportOf(1, { orphans: [node, vite, held] }), auto: { disk_space: disk(0, 0), refresh_running: undefined } });
    const { container } = await drawn(app);
    act(() => app.store.set({ pop: "running" }));
    const rows = Array.from(container.querySelectorAll(".orphan"));
    expect(rows.map((r) => r.querySelector(".initials")!.textContent)).toEqual(["NO", "VD", "ES"]);
    expect(rows[0].querySelector(".psub")!.textContent).toBe(":3000 :5173 · app · parent gone");
    expect(rows[0].querySelector(".pmem")!.textContent).toBe("120 MBmemory");
    expect(rows.map((r) => r.querySelector(".pstop")?.getAttribute("aria-label") ?? null)).toEqual(["Stop node", "Stop vite dev-server", null]);
    const all = Array.from(container.querySelectorAll(".pop-sub button")).find((b) => b.textContent === "Stop all ready · 2") as HTMLButtonElement;
    act(() => all.click());
    expect(app.store.get().sheet).toMatchObject({ kind: "stop", ids: [11, 12] });
  });
});

describe("the left-behind row's words", () => {
  it.each([
    [{ agent: "codex", name: "node" }, "CX"],
    [{ agent: null, name: "next-server" }, "NS"],
    [{ agent: null, name: "postgres" }, "PO"],
  ] as const)("%j starts with %s", (p, initials) => {
    expect(processInitials(p)).toBe(initials);
  });

  it.each([
    ["the first reason that is not info", [{ code: "a", effect: "info", detail: "x" }, { code: "b", effect: "review", detail: "holds port 3000" }], "Holds port 3000"],
    ["else the one coded left_behind", [{ code: "a", effect: "info", detail: "x" }, { code: "left_behind", effect: "info", detail: "no parent" }], "No parent"],
    ["else its own first plain reason", [], "parent gone"],
  ] as const)("%s", (_name, reasons, text) => {
    const p = orphan(1, "node", "review");
    p.assessment.reasons = reasons.map((r) => ({ ...r, unlock: null })) as ProcessEntry["assessment"]["reasons"];
    expect(processReason(p)).toBe(text);
  });
});

describe("the Worktrees badge", () => {
  const wt = (path: string, risk: string) => ({ path, assessment: { risk } });
  it.each([
    [[wt("/a", "safe"), wt("/b", "safe")], {}, { n: 2, tip: "2 can be tidied up" }],
    [[wt("/a", "safe"), wt("/b", "review"), wt("/c", "blocked")], {}, { n: 2, tip: "1 can be tidied up · 1 needs a look" }],
    [[wt("/a", "review"), wt("/b", "review")], { "/a": true }, { n: 1, tip: "1 needs a look" }],
    [[wt("/a", "blocked")], {}, null],
  ])("%j less %j", (worktrees, removed, badge) => {
    expect(worktreeBadge({ worktrees } as unknown as ScanReport, removed)).toEqual(badge);
  });
});

describe("Look inside", () => {
  const report = reportOf(1, { artifacts: [itemOf("/Users/u/code/a/node_modules", 1000), itemOf("/Users/u/code/b/node_modules", 2000)] });

  it("opens only for an item of the list, and drops a late answer for the path shown before", async () => {
    const app = await launch({ report, auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    act(() => app.store.set({ ql: "/Users/u/elsewhere" }));
    await flush();
    expect(container.querySelector(".ql")).toBeNull();
    expect(app.bridge.argsOf("look_inside")).toEqual([]);

    act(() => app.store.set({ ql: "/Users/u/code/a/node_modules" }));
    await flush();
    expect(container.querySelector(".ql-wait")!.textContent).toBe("Looking inside…");
    act(() => app.store.set({ ql: "/Users/u/code/b/node_modules" }));
    await flush();
    const [first, second] = app.bridge.waiting("look_inside");
    act(() => second.resolve({ items: 3, total: 3, complete: false, entries: [{ name: "react", is_dir: true, bytes: 1500 }, { name: "x.js", is_dir: false, bytes: 0 }] }));
    await flush();
    act(() => first.resolve({ items: 1, total: 1, complete: true, entries: [{ name: "stale", is_dir: true, bytes: 1 }] }));
    await flush();
    const names = Array.from(container.querySelectorAll(".ql-name")).map((n) => n.textContent);
    expect(names).toEqual(["react", "x.js"]);
    const bars = Array.from(container.querySelectorAll<HTMLElement>(".ql-bar > span")).map((s) => s.style.width);
    expect(bars).toEqual(["75%", "1.5%"]);
    expect(container.querySelector(".ql-more")!.textContent).toBe("and 1 more · partly measured");
    expect(container.querySelector(".ql-line")!.textContent).toBe("3 items · 2 KB");
    expect(container.querySelector(".ql-foot")!.textContent).toBe("Space closesCtrl+↩ Show in file manager");
  });

  it.each([
    ["Unknown path: /x", "Scan again to look inside"],
    ["Permission denied", "It could not be read"],
  ])("a failure %j reads %s", async (error, text) => {
    const app = await launch({ report, auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    act(() => app.store.set({ ql: "/Users/u/code/a/node_modules" }));
    await flush();
    act(() => app.bridge.next("look_inside").reject(error));
    await flush();
    expect(container.querySelector(".ql-fail")!.textContent).toBe(text);
  });
});

describe("Escape", () => {
  const menu = { x: 20, y: 20, title: "Item", items: [{ label: "Show in file manager", act: () => {} }] };
  const item = "/Users/u/code/a/node_modules";
  const everything: Partial<State> = { cmenu: menu, ql: item, pop: "running", sheet: { kind: "history" }, page: "analytics", noticeOpen: true };

  it("closes the open layers one at a time in their order, then is left alone", async () => {
    const app = await launch({ report: reportOf(1, { artifacts: [itemOf(item, 10)] }), auto: { disk_space: disk(0, 0), refresh_running: undefined, insights: undefined } });
    await drawn(app);
    act(() => app.store.set(everything));
    const open = () => {
      const s = app.store.get();
      return [s.cmenu && "menu", s.ql && "ql", s.pop && "pop", s.sheet && "sheet", s.page && "page", s.noticeOpen && "notice"].filter(Boolean);
    };
    const seen: string[][] = [];
    const prevented: boolean[] = [];
    for (let i = 0; i < 7; i++) {
      const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      act(() => void window.dispatchEvent(e));
      prevented.push(e.defaultPrevented);
      seen.push(open() as string[]);
    }
    expect(seen).toEqual([
      ["ql", "pop", "sheet", "page", "notice"],
      ["pop", "sheet", "page", "notice"],
      ["sheet", "page", "notice"],
      ["page", "notice"],
      ["notice"],
      [],
      [],
    ]);
    expect(prevented).toEqual([true, true, true, true, true, true, false]);
  });

  it("takes the layers other views add at their rank, is ignored while composing, and goes to the recorder while recording", async () => {
    const app = await launch({ report: reportOf(1), auto: { disk_space: disk(0, 0) } });
    await drawn(app);
    const remove = addEscapeLayer({ name: "find", rank: ESCAPE_RANK.findBar, isOpen: (s) => s.find !== null, close: (m) => m.store.set({ find: null }) });
    try {
      act(() => app.store.set({ find: "x", sheet: { kind: "history" } }));
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true })));
      expect(app.store.get().find).toBe("x");
      act(() => app.store.set({ rec: "scan" }));
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
      expect(app.store.get().find).toBe("x");
      act(() => app.store.set({ rec: null }));
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
      expect(app.store.get().find).toBeNull();
      expect(app.store.get().sheet).not.toBeNull();
    } finally {
      remove();
    }
  });
});

describe("the context menu", () => {
  it("opened from the keyboard focuses its first enabled item and gives the focus back; choosing closes it, then acts", async () => {
    const app = await launch({ report: reportOf(1), auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    const before = document.createElement("button");
    document.body.appendChild(before);
    before.focus();
    const order: string[] = [];
    const items = [
      { label: "Gone", disabled: true, act: () => order.push("gone") },
      { sep: true },
      { label: "Show in file manager", icon: "finder", act: () => order.push(`act, menu ${app.store.get().cmenu === null ? "closed" : "open"}`) },
    ];
    act(() => app.actions.openContextMenu({ x: 5, y: 5, title: "Item", items, keyboard: true }));
    const menu = container.querySelector('[role="menu"]')!;
    expect(menu.getAttribute("aria-label")).toBe("Item");
    expect(document.activeElement?.textContent).toBe("Show in file manager");
    act(() => (document.activeElement as HTMLButtonElement).click());
    expect(order).toEqual(["act, menu closed"]);
    expect(document.activeElement).toBe(before);
    before.remove();
  });
});

describe("the sheet frame", () => {
  it.each([
    ["clean", "Clean", "470px", ""],
    ["keys", "Keyboard shortcuts", "920px", "setw"],
    ["result", "Details", "600px", "mid"],
  ])("%s is named %s, %s wide", async (kind, name, width, cls) => {
    const app = await launch({ report: reportOf(1), auto: { disk_space: disk(0, 0) } });
    const { container } = await drawn(app);
    act(() => app.actions.openSheet({ kind }));
    const dialog = container.querySelector<HTMLElement>('.sheet[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe(name);
    expect(dialog.style.width).toBe(width);
    if (cls) expect(dialog.classList.contains(cls)).toBe(true);
    fireEvent.click(container.querySelector(".scrim")!);
    expect(app.store.get().sheet).toBeNull();
    expect(container.querySelector(".sheet.out")).not.toBeNull();
    act(() => vi.advanceTimersByTime(240));
    expect(container.querySelector(".sheet")).toBeNull();
  });
});
