// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Reason, ScanReport, Unlock } from "../../lib/records";
import { reportOf } from "../../lib/store/testing/fixtures";
import { recreationLabel } from "./recreation";
import { waitingGroups } from "./waiting";

// Wednesday 16 December 2026, 10:00 local time.
const NOW = new Date(2026, 11, 16, 10, 0).getTime();

const held = (unlock: Unlock | null, effect: Reason["effect"] = "block"): Reason => ({ code: "x", effect, detail: "held", unlock });
const session = (pid: number): Unlock => ({ kind: "session_ends", pid, agent: "claude_code" });
const quits = (pid: number, name = "node"): Unlock => ({ kind: "process_exits", pid, name });
const at = (ms: number): Unlock => ({ kind: "time_passes", at_ms: ms });
const item = (id: string, bytes: number, ...reasons: Reason[]) => ({ id, bytes, reasons });

const REPORT: ScanReport = reportOf(1, {
  roots: ["/Users/u/code"],
  running_sessions: [{ session: { agent: "claude_code", pid: 10, session_id: null, cwd: "/Users/u/code/app", started_at_ms: null, alive: true }, processes: 1, resident_bytes: 0 }],
  orphans: [
    { pid: 20, name: "vite", assessment: { risk: "safe" } },
    { pid: 21, name: "postgres", assessment: { risk: "blocked" } },
  ] as unknown as ScanReport["orphans"],
});

const groups = (items: ReturnType<typeof item>[]) => waitingGroups(items, REPORT, NOW).map((g) => [g.text, g.ids, g.bytes, g.stop?.name ?? null]);

describe("waiting groups", () => {
  it("puts items held by one running session in one group named after its place", () => {
    expect(groups([item("/a", 5, held(session(10))), item("/b", 7, held(session(10)), held(null, "info"))])).toEqual([
      ["when the Claude Code session in app ends", ["/a", "/b"], 12, null],
    ]);
  });

  it("leaves out an item that also has a block without an unlock, and groups of nothing", () => {
    expect(groups([item("/a", 5, held(session(10)), held(null)), item("/b", 0, held(quits(20))), item("/c", 3, held(null, "info"))])).toEqual([]);
  });

  it.each([
    ["later today: hours and minutes", new Date(2026, 11, 16, 15, 30).getTime(), "after 15:30"],
    ["another day: the short weekday too", new Date(2026, 11, 17, 9, 5).getTime(), "after Thu 09:05"],
  ])("a time unlock %s", (_, ms, text) => {
    expect(groups([item("/a", 1, held(at(ms)))])).toEqual([[text, ["/a"], 1, null]]);
  });

  it("counts the same hour once, joins several texts and merges groups whose texts agree", () => {
    const hour = new Date(2026, 11, 16, 15, 0).getTime();
    const both = groups([
      item("/a", 1, held(at(hour + 60_000)), held(at(hour + 120_000)), held(quits(30, "make"))),
      item("/b", 2, held(session(11))),
      item("/c", 4, held({ kind: "session_ends", pid: 12, agent: "claude_code" })),
    ]);
    expect(both).toEqual([
      ["when the Claude Code session ends", ["/b", "/c"], 6, null],
      ["when make (30) quits and after 15:01", ["/a"], 1, null],
    ]);
    const three = groups([item("/a", 1, held(session(10)), held(quits(31, "tsc")), held(at(hour)))]);
    expect(three[0][0]).toBe("when tsc (31) quits, when the Claude Code session in app ends and after 15:00");
  });

  it("offers to stop a process the report lists as safe to stop, and only when it is the one unlock", () => {
    expect(groups([item("/a", 9, held(quits(20, "vite"))), item("/b", 3, held(quits(21, "postgres")))])).toEqual([
      ["when vite (20) quits", ["/a"], 9, "vite"],
      ["when postgres (21) quits", ["/b"], 3, null],
    ]);
    expect(groups([item("/a", 9, held(quits(20, "vite")), held(session(10)))])[0][3]).toBeNull();
  });
});

describe("re-creation labels", () => {
  it.each([
    ["artifact", "node_modules", "reinstall"],
    ["artifact", ".venv", "reinstall"],
    ["artifact", "target", "rebuild"],
    ["scratch", "DerivedData", "rebuild"],
    ["leftover", ".cache", null],
    ["cache", "Gradle build cache", "rebuild"],
    ["cache", "Xcode archive", null],
    ["cache", "npm cache", "download"],
    ["cache", "node_modules", "download"],
  ])("%s of kind %s: %s", (selKind, kind, label) => {
    expect(recreationLabel({ selKind, kind })).toBe(label);
  });
});
