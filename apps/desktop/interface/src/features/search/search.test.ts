import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../../lib/store/testing/scripted";
import { endPages, page } from "../history/testing";
import { openSearch, setSearchQuery, stopSessionSearch } from "./actions";
import type { SearchHit } from "./model";

const hit = (matched: string): SearchHit => ({
  agent: "claude_code",
  folder: "/Users/u/app",
  file: "/Users/u/.claude/projects/-Users-u-app/1.jsonl",
  session_id: "1",
  at_ms: 1,
  role: "user",
  before: "",
  matched,
  after: "",
});

describe("the search sheet", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    endPages();
    vi.useRealTimers();
  });

  const sheet = (p: { store: { get(): { sheet: unknown } } }) => p.store.get().sheet as { q: string; req: number; hits: SearchHit[]; running: boolean; done: unknown };

  it("searches 350 ms after the last key, streams the current request's hits and stops on one character", async () => {
    const p = await page({ search_sessions: null, stop_search: null });
    openSearch(p);
    setSearchQuery(p, "ca");
    vi.advanceTimersByTime(300);
    setSearchQuery(p, "cargo");
    vi.advanceTimersByTime(300);
    expect(p.bridge.argsOf("search_sessions")).toEqual([]);
    vi.advanceTimersByTime(50);
    await settle();
    const first = sheet(p).req;
    expect(p.bridge.argsOf("search_sessions")).toEqual([{ query: "cargo", req: first }]);
    expect(sheet(p).running).toBe(true);
    p.bridge.emit("search-hits", { req: first, hits: [hit("cargo")] });
    p.bridge.emit("search-hits", { req: first - 1, hits: [hit("old")] });
    expect(sheet(p).hits.map((h) => h.matched)).toEqual(["cargo"]);
    // A new query: the earlier request's hits add nothing.
    setSearchQuery(p, "cargo build");
    vi.advanceTimersByTime(350);
    await settle();
    p.bridge.emit("search-hits", { req: first, hits: [hit("late")] });
    expect(sheet(p).hits).toEqual([]);
    p.bridge.emit("search-done", { req: first, done: { hits: 1, files: 1, truncated: false, cancelled: false } });
    expect(sheet(p).running).toBe(true);
    setSearchQuery(p, "c");
    vi.advanceTimersByTime(350);
    await settle();
    expect(p.bridge.sent()).toContain("stop_search");
    expect(sheet(p)).toMatchObject({ hits: [], running: false, done: null });
    expect(sheet(p).req).toBeGreaterThan(first + 1);
  });

  it("a search sheet opened with only a query searches for it", async () => {
    const p = await page({ search_sessions: null, stop_search: null });
    p.actions.openSheet({ kind: "search", q: "needle" });
    vi.advanceTimersByTime(350);
    await settle();
    expect(p.bridge.argsOf("search_sessions")).toEqual([{ query: "needle", req: sheet(p).req }]);
    expect(sheet(p)).toMatchObject({ running: true, hits: [] });
  });

  it("a failed search stops the spinner and shows its text", async () => {
    const p = await page({ search_sessions: undefined, stop_search: null });
    openSearch(p, "needle");
    vi.advanceTimersByTime(350);
    await settle();
    p.bridge.next("search_sessions").reject("the search could not start");
    await settle();
    expect(sheet(p).running).toBe(false);
    expect(p.store.get().toast).toMatchObject({ text: "It could not be done", more: "the search could not start", tone: "fail" });
  });

  it.each([
    ["closing the sheet", (p: Awaited<ReturnType<typeof page>>) => p.actions.closeSheet()],
    ["opening another sheet", (p: Awaited<ReturnType<typeof page>>) => p.actions.openSheet({ kind: "settings" })],
    ["the Stop button", (p: Awaited<ReturnType<typeof page>>) => stopSessionSearch(p)],
  ])("%s calls stop_search", async (_name, close) => {
    const p = await page({ search_sessions: null, stop_search: null });
    openSearch(p, "needle");
    vi.advanceTimersByTime(350);
    await settle();
    close(p);
    await settle();
    expect(p.bridge.sent().filter((n) => n === "stop_search")).toHaveLength(1);
  });
});
