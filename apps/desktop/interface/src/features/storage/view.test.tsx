import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainRoot } from "../../app/MainRoot";
import { formatSize } from "../../lib/format";
import { selectLanguage } from "../../lib/i18n";
import type { ActionOutcome, ItemEntry, Reason, ScanReport } from "../../lib/records";
import { doneRecord } from "../sweep/finish";
import { outcomeOf, reportOf, settingsOf } from "../../lib/store/testing/fixtures";
import { disposeAfterEach, launch, type Launched } from "../../lib/store/testing/launch";
import { ICONS } from "../../ui/icons";

disposeAfterEach();
afterEach(cleanup);

const GB = 1e9;

function entry(path: string, bytes: number, risk: ItemEntry["assessment"]["risk"] = "safe", patch: Partial<ItemEntry> = {}, reasons: Reason[] = []): ItemEntry {
  return {
    path,
    kind: "node_modules",
    agent: null,
    bytes,
    last_modified_ms: null,
    last_ctime_ms: null,
    assessment: { target: path, operation: "clean_artifact", risk, reasons, evidence_at_ms: 0 },
    ...patch,
  };
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

async function shown(report: ScanReport | null, roots = ["/Users/u/code"]): Promise<Launched> {
  const app = await launch({ report, settings: settingsOf({ roots }), auto: { reveal: null } });
  // No scan: the first one was never answered, and nothing was ever scanned.
  if (report === null) app.store.set({ scan: null });
  render(<MainRoot makeStore={() => app} />);
  await flush();
  return app;
}

// The hero's title or exact figure, then its caption.
const hero = () =>
  [...document.querySelectorAll(".hero-title, .hero .sr-only, .hero-cap")]
    .map((e) => e.textContent!.replace(/\s+/g, " ").trim())
    .join(" ");
const dockButton = () => document.querySelector(".dock-btn")?.textContent ?? null;
const caption = () => document.querySelector(".dock-caption")!.textContent!;

const TWO_READY = reportOf(1, {
  artifacts: [entry("/Users/u/code/a/node_modules", 3 * GB), entry("/Users/u/code/b/node_modules", 2 * GB)],
  scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })],
  leftovers: [entry("/Users/u/code/d/.cache", GB, "blocked", { kind: ".cache" })],
});

describe("the hero and the dock", () => {
  it.each([
    [
      "before any scan",
      null,
      "Nothing scanned yet Quorvel reads ~/code, /opt/src and your agents’ folders. It changes nothing.",
      "Scan now",
      "Usually under a minute",
    ],
    [
      "with only review items",
      reportOf(1, { scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })] }),
      "Nothing ready to clean 1 item is worth a look first Review them",
      "Scan again",
      "Scanning only reads. Nothing changes until you confirm.",
    ],
    [
      "with only blocked items",
      reportOf(1, { leftovers: [entry("/x/a", GB, "blocked"), entry("/x/b", GB, "blocked")] }),
      "Nothing ready to clean 2 items held back for good reasons",
      "Scan again",
      "Scanning only reads. Nothing changes until you confirm.",
    ],
    ["with no items at all", reportOf(1), "All clear Your agents left nothing behind that needs cleaning.", "Scan again", "Scanning only reads. Nothing changes until you confirm."],
    ["with ready items", TWO_READY, `${formatSize(5 * GB)} ready to clean · 2 items`, `Clean${formatSize(5 * GB)}`, "Moves to the Trash, so you can put it back"],
  ])("%s", async (_, report, heroText, button, dockText) => {
    await shown(report, ["/Users/u/code", "/opt/src"]);
    expect(hero()).toContain(heroText);
    expect(dockButton()).toBe(button);
    expect(caption()).toBe(dockText);
  });

  it("before any scan the piles are outlines that say so", async () => {
    await shown(null);
    const labels = [...document.querySelectorAll(".plabel")].map((l) => l.textContent);
    expect(labels).toHaveLength(4);
    for (const label of labels) expect(label).toContain("not scanned yet");
  });

  it("gives screen readers the exact figure while it counts up", async () => {
    await shown(TWO_READY);
    expect(document.querySelector(".hero .sr-only")!.textContent).toBe(formatSize(5 * GB));
    expect(document.querySelector(".hero")!.getAttribute("aria-live")).toBe("polite");
  });

  it("Review them opens the review pile", async () => {
    const app = await shown(reportOf(1, { scratch: [entry("/Users/u/code/c/dist", GB, "review", { kind: "dist" })] }));
    fireEvent.click(screen.getByRole("button", { name: "Review them" }));
    await flush();
    expect(app.store.get().focus).toBe("review");
    expect(caption()).toBe("Switch on Include anyway for anything you’ve checked");
  });

  it("counts a switched-off ready item and an included review item until the selection is reset", async () => {
    const app = await shown(TWO_READY);
    fireEvent.click(document.querySelector(".plabel")!);
    await flush();
    fireEvent.click(screen.getAllByRole("switch", { name: "Clean node_modules" })[0]);
    await flush();
    expect(document.querySelector(".flist-line")!.textContent).toBe(`2 items · ${formatSize(5 * GB)} · 1 selected`);
    expect(screen.getByRole("button", { name: "Select all" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    await flush();
    expect(caption()).toBe("1 of 2 Ready selected ·Reset selection");
    expect(hero()).toBe(`${formatSize(2 * GB)} selected to clean · 1 item`);

    // Switched on again, the default caption is back.
    act(() => app.actions.toggleItem("/Users/u/code/a/node_modules", "ready"));
    await flush();
    expect(caption()).toBe("Moves to the Trash, so you can put it back");

    // An included review item joins the cart after every ready item.
    act(() => app.actions.toggleItem("/Users/u/code/c/dist", "review"));
    await flush();
    expect(caption()).toBe("2 of 2 Ready selected · 1 included anyway ·Reset selection");
    expect(hero()).toBe(`${formatSize(6 * GB)} selected to clean · 3 items`);
    fireEvent.click(screen.getByRole("button", { name: `Clean${formatSize(6 * GB)}` }));
    await flush();
    expect(app.store.get().sheet).toMatchObject({
      kind: "clean",
      ids: ["/Users/u/code/a/node_modules", "/Users/u/code/b/node_modules", "/Users/u/code/c/dist"],
    });

    act(() => app.actions.closeSheet());
    fireEvent.click(screen.getByRole("button", { name: "Reset selection" }));
    await flush();
    expect(app.store.get().sel).toEqual({});
    expect(app.store.get().inc).toEqual({});
  });
});

describe("the find bar", () => {
  const REPORT = reportOf(1, {
    artifacts: [entry("/Users/u/code/alpha/node_modules", 3 * GB), entry("/Users/u/code/beta/node_modules", 2 * GB)],
    scratch: [
      entry("/Users/u/code/alpha/dist", GB, "review", { kind: "dist" }),
      entry("/Users/u/code/gamma/dist", GB, "review", { kind: "dist" }),
      entry("/Users/u/code/alpha/build", GB, "review", { kind: "build" }),
    ],
  });

  async function typed(text: string) {
    const app = await shown(REPORT);
    act(() => app.actions.openFind());
    await flush();
    fireEvent.change(screen.getByRole("textbox", { name: "Find" }), { target: { value: text } });
    await flush();
    return app;
  }

  it.each([
    ["zz", "No matches", true],
    ["z", "No matches", false],
    ["alpha", "3 matches", false],
  ])("typing %j shows %j; Search sessions offered: %s", async (text, count, offered) => {
    await typed(text);
    expect(document.querySelector(".find-count")!.textContent).toBe(count);
    expect(screen.queryByRole("button", { name: "Search sessions" }) !== null).toBe(offered);
  });

  it("Search sessions closes the bar and searches on the Sessions tab", async () => {
    const app = await typed("zz");
    fireEvent.click(screen.getByRole("button", { name: "Search sessions" }));
    await flush();
    expect(app.store.get()).toMatchObject({ find: null, tab: "sessions", sheet: { kind: "search", q: "zz" } });
  });

  it("Select only these keeps matching inclusions and says how many review matches still need Include anyway", async () => {
    const app = await shown(REPORT);
    act(() => {
      app.actions.toggleItem("/Users/u/code/alpha/dist", "review");
      app.actions.toggleItem("/Users/u/code/gamma/dist", "review");
      app.actions.openFind();
      app.actions.setFindText(" Alpha ");
    });
    await flush();
    expect(hero()).toBe(`${formatSize(5 * GB)} 3 items match “Alpha”`);
    fireEvent.click(screen.getByRole("button", { name: "Select only this" }));
    await flush();
    const s = app.store.get();
    expect(s.find).toBeNull();
    expect(s.sel).toEqual({ "/Users/u/code/alpha/node_modules": true, "/Users/u/code/beta/node_modules": false });
    expect(s.inc).toEqual({ "/Users/u/code/alpha/dist": true });
    expect(s.toast?.text).toBe(`Only 1 item is selected · ${formatSize(3 * GB)} · 1 Review match needs Include anyway.`);
  });

  it("quick filters narrow the hits, and Enter goes to the biggest one", async () => {
    const app = await typed("dist");
    fireEvent.click(screen.getByRole("button", { name: "1 GB or more" }));
    await flush();
    expect(hero()).toBe(`${formatSize(2 * GB)} 2 items match “dist” · 1 GB or more`);
    expect(screen.getByRole("button", { name: "Untouched 90+ days" }).className).toContain("none");
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Find" }), { key: "Enter" });
    await flush();
    const s = app.store.get();
    expect(s).toMatchObject({ find: null, fc: { old: false, big: false, agent: null }, focus: "review", hover: "/Users/u/code/alpha/dist" });
    expect(s.exp).toEqual({ "/Users/u/code/alpha/dist": true });
  });
});

describe("the focused pile", () => {
  it("lists the 80 largest of 120 items and says so", async () => {
    const many = Array.from({ length: 120 }, (_, i) => entry(`/Users/u/code/p${String(i).padStart(3, "0")}/node_modules`, (i + 1) * 1e6));
    const app = await shown(reportOf(1, { artifacts: many }));
    act(() => app.actions.openFocus("ready"));
    await flush();
    const rows = document.querySelectorAll(".fr");
    expect(rows).toHaveLength(80);
    expect(rows[0].getAttribute("data-id")).toBe("/Users/u/code/p119/node_modules");
    expect(document.querySelector(".flist-more")!.textContent).toBe("Showing the biggest 80 of 120");
  });

  // The window draws the pointer's place apart from everything else: the hovered bubble, its
  // tooltip and its row must still follow the pointer, wherever it enters.
  it("follows the pointer from bubble to row and back: highlight and tooltip", async () => {
    const app = await shown(TWO_READY);
    const a = "/Users/u/code/a/node_modules";
    const b = "/Users/u/code/b/node_modules";
    const bubble = (id: string) => document.querySelector(`.bub[data-id="${id}"]`)!;
    const lit = () => [...document.querySelectorAll(".bub.hl, .fr.hl")].map((e) => `${e.classList.contains("fr") ? "row" : "bubble"} ${e.getAttribute("data-id")}`);
    const tip = () => document.querySelector(".tip .tip-head")?.textContent ?? null;
    fireEvent.pointerEnter(bubble(a));
    expect(lit()).toEqual([`bubble ${a}`]);
    expect(tip()).toBe(`node_modulesa · ${formatSize(3 * GB)}`);
    fireEvent.pointerLeave(bubble(a));
    fireEvent.pointerEnter(bubble(b));
    expect(lit()).toEqual([`bubble ${b}`]);
    expect(tip()).toBe(`node_modulesb · ${formatSize(2 * GB)}`);
    fireEvent.pointerLeave(bubble(b));
    expect([lit(), tip()]).toEqual([[], null]);

    act(() => app.actions.openFocus("ready"));
    await flush();
    const row = document.querySelector(`.fr[data-id="${b}"]`)!;
    fireEvent.pointerEnter(row);
    expect(lit()).toEqual([`bubble ${b}`, `row ${b}`]);
    fireEvent.pointerLeave(row);
    expect(lit()).toEqual([]);
  });

  const BLOCKED = reportOf(1, {
    artifacts: [entry("/Users/u/code/app/node_modules", GB)],
    leftovers: [
      entry("/Users/u/.old-agent", GB, "blocked", { kind: "Old agent data" }, [
        { code: "in_use", effect: "block", detail: "in use by vite (pid 20)", unlock: { kind: "process_exits", pid: 20, name: "vite" } },
      ]),
    ],
    orphans: [{ pid: 20, name: "vite", assessment: { risk: "safe" } }] as unknown as ScanReport["orphans"],
  });

  it("a blocked item has no switch; its bubble opens its evidence instead of selecting it", async () => {
    const app = await shown(BLOCKED);
    const bubble = () => document.querySelector('.bub[data-id="/Users/u/.old-agent"]')!;
    fireEvent.click(bubble());
    await flush();
    expect(app.store.get()).toMatchObject({ focus: "blocked", exp: { "/Users/u/.old-agent": true } });
    const row = document.querySelector(".fr")!;
    expect(row.querySelector('[role="switch"]')).toBeNull();
    expect(row.querySelector(".fr-lock")!.textContent).toBe("Can’t select");
    fireEvent.click(bubble());
    await flush();
    expect(app.store.get().exp["/Users/u/.old-agent"]).toBe(false);
    expect(app.store.get().sel).toEqual({});
  });

  it("a leftover's evidence offers neither Look inside nor Show in file manager, and both actions send nothing", async () => {
    const app = await shown(BLOCKED);
    act(() => app.actions.openFocus("blocked", "/Users/u/.old-agent"));
    await flush();
    const ev = document.querySelector(".ev")!;
    expect(ev.textContent).toContain("Ready when vite (20) quits");
    expect(screen.queryByRole("button", { name: /Look inside/ })).toBeNull();
    expect(screen.queryByRole("button", { name: /Show in file manager/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Stop vite" })).toBeTruthy();
    await act(async () => {
      app.actions.openLookInside("/Users/u/.old-agent");
      await app.actions.revealInFinder("/Users/u/.old-agent");
    });
    expect(app.store.get().ql).toBeNull();
    expect(app.bridge.sent()).not.toContain("reveal");
    expect(app.bridge.sent()).not.toContain("look_inside");

    // Any other item keeps both.
    act(() => app.actions.openFocus("ready", "/Users/u/code/app/node_modules"));
    await flush();
    expect(screen.getByRole("button", { name: /Show in file manager/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Look inside/ }));
    await flush();
    expect(app.store.get().ql).toBe("/Users/u/code/app/node_modules");
  });

  it("the ready-later pill lists what waits; Escape closes its dialog first, then the pile", async () => {
    const app = await shown(BLOCKED);
    act(() => app.actions.openFocus("blocked"));
    await flush();
    const size = formatSize(GB);
    fireEvent.click(screen.getByRole("button", { name: `${size} ready later` }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: `${size} becomes ready by itself` });
    expect(dialog.querySelector("li")!.textContent).toBe(`when vite (20) quits${size} · 1 itemStop vite`);
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(app.store.get().focus).toBe("blocked");
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(app.store.get().focus).toBeNull();
  });

  it.each([
    ["the last scan found it elsewhere", "Scan again to show it in the file manager"],
    ["no such file", "The file manager couldn’t show it"],
  ])("a reveal that fails with %j says %j", async (error, toast) => {
    const app = await launch({ report: BLOCKED, auto: { reveal: () => { throw new Error(error); } } });
    await act(() => app.actions.revealInFinder("/Users/u/code/app/node_modules"));
    expect(app.bridge.argsOf("reveal")).toEqual([{ path: "/Users/u/code/app/node_modules" }]);
    expect(app.store.get().toast?.text).toBe(toast);
  });

  // A failure once carried the tick of work done.
  it("a failed reveal's toast carries the warning mark and no tick; a finished scan's the tick", async () => {
    const app = await launch({ report: BLOCKED, settings: settingsOf({ roots: ["/Users/u/code"] }), auto: { reveal: () => { throw new Error("no such file"); } } });
    render(<MainRoot makeStore={() => app} />);
    await flush();
    const marks = () => [...document.querySelectorAll(".toast svg path")].map((p) => p.getAttribute("d"));
    await act(() => app.actions.revealInFinder("/Users/u/code/app/node_modules"));
    await flush();
    expect(document.querySelector(".toast")?.classList.contains("fail")).toBe(true);
    expect(marks()).toEqual([ICONS.bang]);
    act(() => app.actions.showToast("Scan finished", null, "done"));
    await flush();
    expect(marks()).toEqual([ICONS.check]);
  });
});

// What the window says after a clean-up the system refused in part or whole: the short reason in
// the window's language in the hero and the dock, each item named as Details names it, the tick
// only for work done, and the program's words only behind the result's "More".
describe("a clean-up's failures in the window's words", () => {
  const A = "/Users/u/code/a/node_modules";
  const B = "/Users/u/code/b/node_modules";
  const outcome = (target: string, status: ActionOutcome["status"], message: string, extra: Partial<ActionOutcome> = {}) =>
    outcomeOf(target, status, message, { operation_id: target === A ? 41 : 42, ...extra });
  const FULL = "nothing was changed: No space left on device (os error 28)";
  const moved = (target: string) => outcome(target, "succeeded", "moved to the Trash; space is freed when the Trash is emptied", { trashed_to: `/Users/u/.local/share/Trash/files/${target.length}` });
  const dockText = () => document.querySelector(".dock-caption > span:not(.g)")!.textContent!;
  const ticks = () => document.querySelectorAll(`.dock-btn svg path[d="${ICONS.check}"], .hero .rcheck, .hero .hero-check`).length;

  afterEach(() => selectLanguage("en"));

  it.each<[string, string, ActionOutcome[], "trash" | "delete", string, string, string, number, string[]]>([
    // [case, language, outcomes, method, hero, dock line, dock button, ticks, Details states]
    ["a full disk refuses both", "en", [outcome(A, "failed", FULL), outcome(B, "failed", FULL)], "trash", "Nothing was cleaned No room left on the disk", "Nothing was cleaned · 2 failed, no room left on the disk ·", "OK", 0, ["Failed", "Failed"]],
    ["a full disk, in German", "de", [outcome(A, "failed", FULL), outcome(B, "failed", FULL)], "trash", "Nichts wurde bereinigt Auf dem Datenträger ist kein Platz mehr", "Nichts wurde bereinigt · 2 fehlgeschlagen, auf dem Datenträger ist kein Platz mehr ·", "OK", 0, ["Fehlgeschlagen", "Fehlgeschlagen"]],
    ["one refused without permission", "en", [moved(A), outcome(B, "failed", "nothing was changed: Permission denied (os error 13)")], "trash", "", "1 item moved to Trash · 1 failed, no permission to change it ·", "Done", 1, ["Failed", "In the Trash"]],
    // What changed after the check was left alone: the dock counts it as Details names it.
    ["one changed after the check", "en", [moved(A), outcome(B, "aborted", "not done: it changed since the plan was made")], "trash", "", "1 item moved to Trash · 1 skipped, it changed after the check ·", "Done", 1, ["Skipped", "In the Trash"]],
    ["a deletion that left part behind", "en", [outcome(A, "partially_failed", "partly deleted; some entries could not be removed", { freed_bytes: 5 })], "delete", "Nothing was cleaned Only part of it could be deleted", "Nothing was cleaned · 1 failed, only part of it could be deleted ·", "OK", 0, ["Failed"]],
  ])("%s", async (_name, language, outcomes, method, heroText, dockLine, button, tickCount, states) => {
    const app = await shown(TWO_READY);
    await act(() => selectLanguage(language));
    act(() => app.store.set({ done: doneRecord(outcomes, method, () => GB, app.store.get(), Date.now() - 60_000) as unknown as Record<string, unknown> }));
    await flush();
    if (heroText) expect(hero()).toBe(heroText);
    else expect(document.querySelector(".hero")?.getAttribute("data-variant")).toBe("done");
    expect(dockText()).toBe(dockLine);
    expect(dockButton()).toBe(button);
    expect(ticks()).toBe(tickCount);
    // No raw text of the system anywhere in the window.
    expect(document.body.textContent).not.toMatch(/os error|No space left|partly deleted|Permission denied/);

    // Details: the same names, the program's words only behind "More".
    await act(async () => fireEvent.click([...document.querySelectorAll(".dock-link")].at(-1)!));
    await flush();
    expect([...document.querySelectorAll(".sheet .hist-item .hist-state")].map((e) => e.textContent)).toEqual(states);
    expect(document.querySelector(".sheet")!.textContent).not.toMatch(/os error|partly deleted/);
    const more = document.querySelector<HTMLButtonElement>(".sheet .hist-more");
    expect(more).not.toBeNull();
    await act(async () => fireEvent.click(more!));
    expect(document.querySelector(".sheet .hist-words")?.textContent).toBe(outcomes.find((o) => o.status !== "succeeded")!.message);
  });
});

describe("a clean-up's failure in the program's words", () => {
  it("draws the commands they mark as code behind More", async () => {
    const target = "/Users/u/code/a/node_modules";
    const message = "nothing was changed: `git worktree remove` refused: the worktree is locked";
    const app = await shown(TWO_READY);
    const failed = outcomeOf(target, "failed", message, { operation_id: 41 });
    act(() => app.store.set({ done: doneRecord([failed], "trash", () => GB, app.store.get(), Date.now() - 60_000) as unknown as Record<string, unknown> }));
    await flush();
    await act(async () => fireEvent.click([...document.querySelectorAll(".dock-link")].at(-1)!));
    await flush();
    await act(async () => fireEvent.click(document.querySelector(".sheet .hist-more")!));
    const words = document.querySelector(".sheet .hist-words")!;
    expect(words.textContent).toBe("nothing was changed: git worktree remove refused: the worktree is locked");
    expect([...words.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["git worktree remove"]);
  });
});

describe("the toast", () => {
  it("says a failure's short reason, keeps the program's words behind More, and stays while they show", async () => {
    vi.useFakeTimers();
    try {
      const app = await launch({ report: TWO_READY });
      render(<MainRoot makeStore={() => app} />);
      act(() => app.actions.showFailure("The file manager couldn’t show it: Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"));
      expect(document.querySelector(".toast-text")?.textContent).toBe("It could not be done");
      expect(document.querySelector(".toast-words")).toBeNull();
      fireEvent.click(document.querySelector(".toast-more")!);
      expect(document.querySelector(".toast-words")?.textContent).toMatch(/^The file manager couldn’t show it: Error: GDBus/);
      act(() => void vi.advanceTimersByTime(10_000));
      expect(app.store.get().toast?.text).toBe("It could not be done");
      fireEvent.click(document.querySelector(".toast-more")!);
      act(() => void vi.advanceTimersByTime(3000));
      expect(app.store.get().toast).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  // A partial put-back's failure was replaced by the Trash offer after 2 s.
  it("an offer waits until a failure has had its time", async () => {
    vi.useFakeTimers();
    try {
      const app = await launch({ report: TWO_READY });
      act(() => app.actions.showToast("1 item couldn’t be put back: no permission to change it", null, "fail"));
      vi.advanceTimersByTime(2000);
      act(() => app.actions.showToast("The Trash still holds it.", { label: "Turn on", act: () => {} }, null, { polite: true }));
      expect(app.store.get().toast?.text).toBe("1 item couldn’t be put back: no permission to change it");
      vi.advanceTimersByTime(799);
      expect(app.store.get().toast?.tone).toBe("fail");
      vi.advanceTimersByTime(2);
      expect(app.store.get().toast?.text).toBe("The Trash still holds it.");
      // Without a failure in the way, it shows at once.
      act(() => app.actions.showToast("The Trash still holds it again.", null, null, { polite: true }));
      expect(app.store.get().toast?.text).toBe("The Trash still holds it again.");
    } finally {
      vi.useRealTimers();
    }
  });
});
